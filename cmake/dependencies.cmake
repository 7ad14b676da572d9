# Every outside library of the project, found once, before any folder is
# added. The folders link the imported targets named here and find nothing
# themselves. The Debian packages that provide them are in scripts/packages/.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# The libraries (compression/, wire/, client/, server/, console/).
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)           # PkgConfig::ZLIB
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)     # PkgConfig::MINIZIP
pkg_check_modules(LIBMAGIC REQUIRED IMPORTED_TARGET libmagic)   # PkgConfig::LIBMAGIC
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)         # PkgConfig::GIO
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)     # PkgConfig::PUGIXML
pkg_check_modules(INIH REQUIRED IMPORTED_TARGET inih)           # PkgConfig::INIH
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)        # PkgConfig::CURL
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)     # PkgConfig::SQLITE3
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)  # PkgConfig::LIBDEFLATE
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto) # PkgConfig::LIBCRYPTO
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)         # PkgConfig::LIBPQ
find_package(Boost 1.74 REQUIRED)                               # Boost::headers (Beast and Asio)
find_package(Qt6 REQUIRED COMPONENTS Widgets)                   # Qt6::Widgets

# The test helpers, which the benchmarks share, and the console's offscreen driving.
if(QUILL_TESTS OR QUILL_BENCHMARKS)
  find_package(GTest REQUIRED)                                  # GTest::gtest, GTest::gmock, GTest::gtest_main
  find_package(Qt6 REQUIRED COMPONENTS Test)                    # Qt6::Test
endif()
if(QUILL_TESTS)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)  # PkgConfig::HTTPLIB
endif()
# A conforming XML parser that checks written messages (tests, benchmarks, fuzz targets).
if(QUILL_TESTS OR QUILL_BENCHMARKS OR QUILL_FUZZ)
  pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)  # PkgConfig::LIBXML2
endif()
if(QUILL_BENCHMARKS)
  find_package(benchmark REQUIRED)                              # benchmark::benchmark
endif()

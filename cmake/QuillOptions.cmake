# Warnings and sanitizers for every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic -Wno-unused-parameter)
if(QUILL_WERROR)
  add_compile_options(-Werror)
endif()

if(QUILL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(QUILL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUILL_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# quill_check_required(FOLDER): configure stops with a message naming the
# folder when its CMakeLists.txt is missing, whether or not it is built.
function(quill_check_required folder)
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt)
    file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
    message(FATAL_ERROR "The project is incomplete: ${where}/CMakeLists.txt is missing")
  endif()
endfunction()

# quill_add_required(FOLDER): adds a part of the project that must be there.
function(quill_add_required folder)
  quill_check_required(${folder})
  add_subdirectory(${folder})
endfunction()

# quill_test(NAME [POSTGRES] SOURCES... LIBS ...): one GoogleTest executable, its tests registered with ctest.
# POSTGRES: the tests use the run's PostgreSQL test cluster (tests/support/pg_cluster.h).
function(quill_test name)
  cmake_parse_arguments(ARG "POSTGRES" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  set(extra)
  if(ARG_POSTGRES)
    set(extra FIXTURES_REQUIRED quill_pg ENVIRONMENT QUILL_PG_CLUSTER=${QUILL_PG_CLUSTER_STATE})
  endif()
  # NO_PRETTY_VALUES: a parameterised case is named by its name generator
  # alone, never by the bytes of its parameter, so names are the same in every build.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 600 ${extra}
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# quill_fuzz(NAME SOURCES... LIBS ...): one libFuzzer target.
function(quill_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# quill_bench(NAME SOURCES... LIBS ...): one Google Benchmark program, with the
# benchmarks' shared helpers (bench/support).
function(quill_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quill_bench_support benchmark::benchmark Threads::Threads)
endfunction()

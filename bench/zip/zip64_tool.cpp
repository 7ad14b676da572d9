// Drives n_zlib's zip functions on archives past 4 GiB, one step per run, for
// zip64_roundtrip.sh. Each run prints the statuses, then "seconds=<wall time>
// peak_rss_kb=<peak resident size>".
//
//   zip64_tool importfile ARCHIVE PASSWORD FILE NAME [FILE NAME]...
//   zip64_tool importfolder ARCHIVE PASSWORD FOLDER
//   zip64_tool importblob ARCHIVE PASSWORD MIB COUNT   COUNT blobs of MIB MiB (pseudo-random)
//   zip64_tool byhand ARCHIVE PASSWORD HINTFILE NAME MIB COUNT
//                                      COUNT writes of MIB MiB of zeros into one entry
//   zip64_tool extract ARCHIVE PASSWORD NAME OUTFILE
//   zip64_tool extractblob ARCHIVE PASSWORD NAME
//   zip64_tool list ARCHIVE
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "compression/n_zlib.h"

using compression::n_zlib;

namespace {

int usage() {
  std::fprintf(stderr, "usage: see the head of zip64_tool.cpp\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string cmd = argv[1], archive = argv[2];
  const auto start = std::chrono::steady_clock::now();
  n_zlib z;
  int exit_code = 0;
  if (cmd == "list") {
    std::printf("%s\n", z.of_directory(archive, true).c_str());
  } else if (argc < 4) {
    return usage();
  } else {
    z.of_setpassword(argv[3]);
    if (cmd == "importfile" || cmd == "importfolder" || cmd == "importblob" || cmd == "byhand") {
      const std::uint32_t h = z.of_zipopen(archive);
      if (h == 0) return 3;
      if (cmd == "importfile") {
        for (int i = 4; i + 1 < argc; i += 2) {
          const int rc = z.of_importfile(h, argv[i], argv[i + 1]);
          std::printf("importfile %s: %d\n", argv[i + 1], rc);
          if (rc != 0) exit_code = 1;
        }
      } else if (cmd == "importfolder" && argc == 5) {
        const int rc = z.of_importfolder(h, argv[4]);
        std::printf("importfolder: %d\n", rc);
        if (rc != 0) exit_code = 1;
      } else if (cmd == "importblob" && argc == 6) {
        const std::size_t mib = std::stoul(argv[4]);
        const int count = std::stoi(argv[5]);
        // Bytes that deflate cannot shrink, so that the archive grows as large as its entries.
        n_zlib::blob data(mib << 20);
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (auto& b : data) {
          x ^= x << 13;
          x ^= x >> 7;
          x ^= x << 17;
          b = static_cast<std::uint8_t>(x >> 32);
        }
        std::printf("blob crc: %08lx\n", crc32_z(0, data.data(), data.size()));
        for (int i = 0; i < count; ++i) {
          const int rc = z.of_importblob(h, "blob" + std::to_string(i) + ".bin", data);
          std::printf("importblob %d: %d\n", i, rc);
          if (rc != 0) exit_code = 1;
        }
      } else if (cmd == "byhand" && argc == 8) {
        const std::size_t mib = std::stoul(argv[6]);
        const int count = std::stoi(argv[7]);
        int rc = z.of_zipopennewfileinzip(h, argv[4], argv[5]);
        std::printf("open: %d\n", rc);
        const n_zlib::blob zeros(mib << 20);
        for (int i = 0; i < count && rc == 0; ++i) {
          rc = z.of_zipwriteinfileinzip(h, zeros);
          if (rc != 0) std::printf("write %d: %d\n", i, rc);
        }
        std::printf("close entry: %d\n", z.of_zipclosefileinzip(h));
        if (rc != 0) exit_code = 1;
      } else {
        return usage();
      }
      const int closed = z.of_zipclose(h, "");
      std::printf("zipclose: %d\n", closed);
      if (closed != 0) exit_code = 1;
    } else if ((cmd == "extract" && argc == 6) || (cmd == "extractblob" && argc == 5)) {
      const std::uint32_t h = z.of_unzopen(archive);
      if (h == 0) return 3;
      bool ok;
      if (cmd == "extract") {
        ok = z.of_extractfile(h, argv[5], argv[4]);
      } else {
        n_zlib::blob data;
        ok = z.of_extractblob(h, argv[4], data);
        std::printf("blob size: %zu\n", data.size());
      }
      std::printf("%s: %s\n", cmd.c_str(), ok ? "true" : "false");
      if (!ok) exit_code = 1;
      z.of_unzclose(h);
    } else {
      return usage();
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("seconds=%.1f peak_rss_kb=%ld\n", seconds, ru.ru_maxrss);
  return exit_code;
}

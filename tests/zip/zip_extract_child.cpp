// Extracts one entry in a process of its own, for tests that limit the
// process's address space or watch how far it grows.
//
//   zip_extract_child ARCHIVE ENTRY blob|file OUTPUT
//
// Prints "result=<0|1> size=<bytes extracted> peak_growth_kb=<growth of the
// peak virtual size during the extraction>"; messages go to standard error.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "compression/n_zlib.h"

using compression::n_zlib;

namespace {

long peak_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmPeak:", 0) == 0) return std::stol(line.substr(7));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[3], "blob") != 0 && std::strcmp(argv[3], "file") != 0)) {
    std::fprintf(stderr, "usage: %s ARCHIVE ENTRY blob|file OUTPUT\n", argv[0]);
    return 2;
  }
  n_zlib z;
  const std::uint32_t h = z.of_unzopen(argv[1]);
  if (h == 0) return 3;
  const long before = peak_kb();
  bool ok = false;
  std::size_t size = 0;
  if (std::strcmp(argv[3], "blob") == 0) {
    n_zlib::blob data;
    ok = z.of_extractblob(h, argv[2], data);
    size = data.size();
  } else {
    ok = z.of_extractfile(h, argv[4], argv[2]);
    std::ifstream out(argv[4], std::ios::binary | std::ios::ate);
    size = out ? static_cast<std::size_t>(out.tellg()) : 0;
  }
  const long after = peak_kb();
  z.of_unzclose(h);
  std::printf("result=%d size=%zu peak_growth_kb=%ld\n", ok ? 1 : 0, size, after - before);
  return 0;
}

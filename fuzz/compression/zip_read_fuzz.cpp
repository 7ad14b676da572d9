// Fuzzes the reading of zip archives through n_zlib on any file: the central
// directory as the library gives it, our reading of the Zip64 extra fields
// behind it, the local headers, PKWARE decryption and the entry data. No
// crash, no unbounded allocation; the 32-bit sizes are the real ones cut at
// 0xFFFFFFFF, and an entry that extracts holds its real size and CRC-32.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "compression/n_zlib.h"
#include "n_zlib_zipbind.h"
#include "platform/messagebox.h"

using compression::n_zlib;

namespace {

class Silent : public platform::MessageBoxHandler {
 public:
  int show(const platform::MessageBoxCall&) override { return 1; }
};

// One file per process, written for each input and removed after it.
const std::string& archive_path() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("zip_read_fuzz_" + std::to_string(getpid()) + ".zip")).string();
  return path;
}

void read_archive(const std::string& path);

bool write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
  return f && std::fwrite(data, 1, size, f.get()) == size;
}

constexpr std::uint64_t kCut = 0xFFFFFFFFu;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto installed = platform::set_message_box_handler(std::make_shared<Silent>());
  (void)installed;
  if (size > 65536) return 0;
  const std::string& path = archive_path();
  if (!write_file(path, data, size)) __builtin_trap();
  read_archive(path);
  std::remove(path.c_str());
  return 0;
}

namespace {

void read_archive(const std::string& path) {
  n_zlib z;
  z.of_setpassword(std::string("fuzz"));
  const std::string listing = z.of_directory(path, true);
  const std::uint32_t handle = z.of_unzopen(path);
  if (handle == 0) {
    if (!listing.empty()) __builtin_trap();  // the listing opens the archive the same way
    return;
  }
  (void)z.of_unzgetglobalcomment(handle);
  int rc = z.of_unzgotofirstfile(handle);
  for (int entries = 0; rc == 0 && entries < 256; ++entries) {
    n_zlib::unz_fileinfo info;
    std::string name = platform::space(256), comment = platform::space(500);
    std::uint64_t usize = 0, csize = 0;
    if (compression::zipbind::unzgetcurrentfileinfo(handle, info, name, 256, comment, 500) == 0 &&
        compression::zipbind::unzgetcurrentsizes(handle, usize, csize) == 0) {
      // The 32-bit sizes are the real ones, cut at 0xFFFFFFFF.
      if (info.uncompressed_size != std::min(usize, kCut) || info.compressed_size != std::min(csize, kCut))
        __builtin_trap();
      // Extraction reserves room for what the declared sizes allow (a failed
      // reservation fails it); the sanitizer aborts where the allocator would
      // throw, so sizes that ask for more than a test machine has are left out.
      const std::uint64_t room = std::min(usize, info.compression_method == 0 ? csize : (csize + 1) * 1032u);
      if (room > (std::uint64_t{256} << 20)) {
        rc = z.of_unzgotonextfile(handle);
        continue;
      }
      platform::blob out{std::uint8_t{7}};
      const platform::blob before = out;
      if (z.of_extractblob(handle, "", out)) {
        // An entry that extracts holds its real size and its CRC-32.
        if (out.size() != usize) __builtin_trap();
        if (n_zlib::crc32(0, out, static_cast<std::int32_t>(out.size())) != info.crc) __builtin_trap();
      } else if (out != before) {
        __builtin_trap();  // a failed extraction leaves the blob as it was
      }
    }
    rc = z.of_unzgotonextfile(handle);
  }
  if (z.of_unzclose(handle) != 0) __builtin_trap();
}

}  // namespace

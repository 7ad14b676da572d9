// Helpers of the zip tests: temporary folders, files, subprocesses, and a
// small builder of hand-made archives with exactly the fields a test needs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/text.h"

namespace ziptest {

namespace fs = std::filesystem;
using platform::blob;

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

void write_file(const fs::path& p, const blob& data);
void write_file(const fs::path& p, const std::string& text);
blob read_file(const fs::path& p);
blob bytes(const std::string& s);
// Mixed, repeatable test data: text-like when `text`, else pseudo-random bytes.
blob sample(std::size_t n, std::uint32_t seed, bool text);

struct RunResult {
  int status = -1;  // exit status, -1 when the command could not run
  std::string output;  // standard output and standard error
};
// Runs a shell command line (arguments already quoted with quote()).
RunResult run(const std::string& command);
std::string quote(const std::string& arg);

// Sets a file's modification time to a local calendar time.
void set_local_mtime(const fs::path& p, int year, int month, int day, int hour, int minute,
                     int second);

// One entry of a hand-made archive. Data are stored as given (method 0
// unless `method` says otherwise); sizes and CRC default to the data's.
struct FakeEntry {
  std::string name;
  blob data;
  std::uint16_t flag = 0;
  std::uint16_t method = 0;
  std::uint32_t dos_date = 0x42220000u | (12u << 11) | (34u << 5) | 28u;  // 2013-01-02 12:34:56
  std::uint32_t external_fa = 0x20;
  std::int64_t crc = -1;                // -1: the data's CRC-32
  std::int64_t compressed_size = -1;    // -1: the data's length
  std::int64_t uncompressed_size = -1;  // -1: the data's length
};

// The bytes of an archive with the entries in order and the given comment.
// `break_central` (1-based) gives that entry's central header a bad signature.
blob make_zip(const std::vector<FakeEntry>& entries, const std::string& comment = "",
              int break_central = 0);

// Offset of the central directory of a well-formed archive (from its end record).
std::uint32_t central_offset(const blob& zip);
void put32(blob& b, std::size_t at, std::uint32_t v);
void put16(blob& b, std::size_t at, std::uint16_t v);
std::uint32_t get32(const blob& b, std::size_t at);
std::uint16_t get16(const blob& b, std::size_t at);

}  // namespace ziptest

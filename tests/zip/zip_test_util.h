// Helpers of the zip tests: temporary folders, files, subprocesses, and a
// small builder of hand-made archives with exactly the fields a test needs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/text.h"
#include "support/test_support.h"

namespace quilltest::zip {

namespace fs = std::filesystem;
using platform::blob;

using quilltest::read_file;
using quilltest::RunResult;
using quilltest::TempDir;
using quilltest::write_file;

blob bytes(const std::string& s);
// The pieces of `text` between the occurrences of `sep` (one piece more than
// there are separators).
std::vector<std::string> split(const std::string& text, const std::string& sep);
// Mixed, repeatable test data: text-like when `text`, else pseudo-random bytes.
blob sample(std::size_t n, std::uint32_t seed, bool text);

// Runs a shell command line (arguments already quoted with quote()).
inline RunResult run(const std::string& command) { return quilltest::run_command(command); }
inline std::string quote(const std::string& arg) { return quilltest::shell_quote(arg); }

// Sets a file's modification time to a local calendar time.
void set_local_mtime(const fs::path& p, int year, int month, int day, int hour, int minute, int second);

// Raw deflate (as zip entries hold it) of `data`.
blob deflate_raw(const blob& data);
std::uint32_t crc_of(const blob& data);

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
  // Both sizes in a Zip64 extra field (ID 1) of the local and the central
  // header, whose own size fields hold 0xFFFFFFFF, as `zip -fz` writes them.
  bool zip64 = false;
  // The local header's offset in the central header's Zip64 field, its own
  // offset field holding 0xFFFFFFFF.
  bool zip64_offset = false;
};

// The bytes of an archive with the entries in order and the given comment.
// `break_central` (1-based) gives that entry's central header a bad signature.
blob make_zip(const std::vector<FakeEntry>& entries, const std::string& comment = "", int break_central = 0);

// Offset of the central directory of a well-formed archive (from its end record).
std::uint32_t central_offset(const blob& zip);
void put32(blob& b, std::size_t at, std::uint32_t v);
void put16(blob& b, std::size_t at, std::uint16_t v);
std::uint32_t get32(const blob& b, std::size_t at);
std::uint16_t get16(const blob& b, std::size_t at);

}  // namespace quilltest::zip

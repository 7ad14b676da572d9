/*
 * Builds zip archives byte by byte, so that tests can record sizes, checksums and flags that do
 * not fit the data, and supplies repeatable sample data and file times. The archive builder
 * collects local headers with data in one buffer and directory records in another, then joins them
 * and appends the end record. Tests go the opposite way: they find the directory through the end
 * record and read or patch fields at known offsets from there. Numbers are stored with the low
 * byte first, as the zip format requires. The functions share no state.
 */
#include "zip_test_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace quilltest::zip {

blob bytes(const std::string& s) { return blob(s.begin(), s.end()); }

// Empty parts are kept: "a,b," split at "," gives "a", "b" and "", and an empty text gives one
// empty part. sep must not be empty, since the search would then never move on.
std::vector<std::string> split(const std::string& text, const std::string& sep) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(sep, from)) != std::string::npos; from = at + sep.size())
    parts.push_back(text.substr(from, at - from));
  parts.push_back(text.substr(from));
  return parts;
}

// The same arguments give the same bytes, so a test can build the expected data again. Text
// repeats a few words and compresses well; the other kind hardly does.
blob sample(std::size_t n, std::uint32_t seed, bool text) {
  std::mt19937 rng(seed);
  blob b(n);
  if (text) {
    static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "zip ", "quill ", "0123 ", "row\t", "数据 "};
    std::size_t i = 0;
    while (i < n) {
      const char* w = words[rng() % 9];
      // Stops in the middle of a word when n is reached, which can also split a multi-byte
      // character at the end.
      for (; *w && i < n; ++w) b[i++] = static_cast<std::uint8_t>(*w);
    }
  } else {
    for (auto& c : b) c = static_cast<std::uint8_t>(rng());
  }
  return b;
}

void set_local_mtime(const fs::path& p, int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Lets mktime work out whether daylight saving time applies on that date; a fixed 0 would shift
  // summer times by an hour.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // Access and modification time get the same value, with no fraction of a second.
  struct timespec times[2] = {{t, 0}, {t, 0}};
  if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) throw std::runtime_error("utimensat");
}

void put32(blob& b, std::size_t at, std::uint32_t v) {
  // Low byte first: 0x06054b50 is written as 50 4B 05 06. at() throws if the field does not lie
  // inside the blob, so a wrong offset fails the test instead of writing elsewhere.
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(blob& b, std::size_t at, std::uint16_t v) {
  b.at(at) = static_cast<std::uint8_t>(v);
  b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}
std::uint32_t get32(const blob& b, std::size_t at) {
  // The top byte is widened to unsigned before the shift, because a value of 0x80 or more shifted
  // by 24 would not fit a signed int.
  return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) | (std::uint32_t(b.at(at + 3)) << 24);
}
std::uint16_t get16(const blob& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

blob deflate_raw(const blob& data) {
  blob out(compressBound(static_cast<uLong>(data.size())) + 64);
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  // total_out has to be read before deflateEnd, and the result code is judged only after it, so
  // the stream is released on failure too.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

std::uint32_t crc_of(const blob& data) {
  return static_cast<std::uint32_t>(::crc32(0, data.data(), static_cast<uInt>(data.size())));
}

namespace {
void add32(blob& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void add16(blob& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
}  // namespace

// Negative sizes and CRC in an entry mean the real values of its data; anything else is recorded
// as given, true or not. The data is stored as it comes, so for method 8 the caller passes it
// already deflated.
blob make_zip(const std::vector<FakeEntry>& entries, const std::string& comment, int break_central) {
  blob out, central;
  int index = 0;
  for (const FakeEntry& e : entries) {
    // Counted up before use, so entries run from 1 and a break_central of 0 matches none.
    ++index;
    const std::uint32_t crc =
        e.crc >= 0 ? static_cast<std::uint32_t>(e.crc)
                   : static_cast<std::uint32_t>(::crc32(0, e.data.data(), static_cast<uInt>(e.data.size())));
    const auto csize64 = static_cast<std::uint64_t>(e.compressed_size >= 0 ? e.compressed_size : e.data.size());
    const auto usize64 = static_cast<std::uint64_t>(e.uncompressed_size >= 0 ? e.uncompressed_size : e.data.size());
    // In zip64 form the 32-bit fields hold only the marker 0xFFFFFFFF, and the real sizes move to
    // the extra field.
    const auto csize = e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(csize64);
    const auto usize = e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(usize64);
    // Must be taken before the local header is appended, as it is the position where that header
    // starts.
    const std::uint64_t offset64 = out.size();
    auto add64 = [](blob& b, std::uint64_t v) {
      add32(b, static_cast<std::uint32_t>(v));
      add32(b, static_cast<std::uint32_t>(v >> 32));
    };
    blob extra, central_extra;
    if (e.zip64) {
      add16(extra, 1);
      add16(extra, 16);
      add64(extra, usize64);
      add64(extra, csize64);
    }
    if (e.zip64 || e.zip64_offset) {
      add16(central_extra, 1);
      // Length of the fields that follow: 16 for the two sizes, 8 for the offset, 24 for both.
      add16(central_extra, static_cast<std::uint16_t>((e.zip64 ? 16 : 0) + (e.zip64_offset ? 8 : 0)));
      if (e.zip64) {
        add64(central_extra, usize64);
        add64(central_extra, csize64);
      }
      if (e.zip64_offset) add64(central_extra, offset64);
    }
    const std::uint16_t version = e.zip64 || e.zip64_offset ? 45 : 20;
    const auto offset = e.zip64_offset ? 0xFFFFFFFFu : static_cast<std::uint32_t>(offset64);
    add32(out, 0x04034b50);
    add16(out, version);
    add16(out, e.flag);
    add16(out, e.method);
    add32(out, e.dos_date);
    add32(out, crc);
    add32(out, csize);
    add32(out, usize);
    add16(out, static_cast<std::uint16_t>(e.name.size()));
    add16(out, static_cast<std::uint16_t>(extra.size()));
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), e.data.begin(), e.data.end());

    add32(central, index == break_central ? 0x0badf00du : 0x02014b50u);
    add16(central, version);
    add16(central, version);
    add16(central, e.flag);
    add16(central, e.method);
    add32(central, e.dos_date);
    add32(central, crc);
    add32(central, csize);
    add32(central, usize);
    add16(central, static_cast<std::uint16_t>(e.name.size()));
    add16(central, static_cast<std::uint16_t>(central_extra.size()));
    add16(central, 0);
    add16(central, 0);
    add16(central, 0);
    add32(central, e.external_fa);
    add32(central, offset);
    central.insert(central.end(), e.name.begin(), e.name.end());
    central.insert(central.end(), central_extra.begin(), central_extra.end());
  }
  // Taken while out holds only local entries, so it is the position where the directory will
  // begin.
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  add32(out, 0x06054b50);
  add16(out, 0);
  add16(out, 0);
  add16(out, static_cast<std::uint16_t>(entries.size()));
  add16(out, static_cast<std::uint16_t>(entries.size()));
  add32(out, static_cast<std::uint32_t>(central.size()));
  add32(out, cd_offset);
  add16(out, static_cast<std::uint16_t>(comment.size()));
  out.insert(out.end(), comment.begin(), comment.end());
  return out;
}

std::uint32_t central_offset(const blob& zip) {
  // Searches backwards from the last place where a 22-byte end record fits, which steps over a
  // comment and finds the end record before any equal bytes in the entries' data.
  for (std::size_t i = zip.size() - 22 + 1; i-- > 0;)
    if (get32(zip, i) == 0x06054b50u) return get32(zip, i + 16);
  throw std::runtime_error("no end record");
}

}  // namespace quilltest::zip

#include "n_zlib_zipbind.h"

#include <iconv.h>
#include <sys/stat.h>
#include <unzip.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "zip_handles.h"

namespace compression::zipbind {
namespace {

using zip_handles::ReadArchive;
using zip_handles::Table;
using zip_handles::WriteArchive;

// An archive of the handle table, held and locked for one call.
template <class Archive>
class Locked {
 public:
  explicit Locked(std::shared_ptr<Archive> archive) : archive_(std::move(archive)) {
    if (archive_) lock_ = std::unique_lock(archive_->mu);
  }
  explicit operator bool() const { return archive_ != nullptr; }
  Archive* operator->() const { return archive_.get(); }
  Archive& operator*() const { return *archive_; }

 private:
  std::shared_ptr<Archive> archive_;
  std::unique_lock<std::mutex> lock_;
};

// The archive behind `handle`, locked; empty when the handle names none of that kind.
template <class Archive>
Locked<Archive> lock_archive(std::uint32_t handle) {
  return Locked<Archive>(Table::instance().find<Archive>(handle));
}

// The same, taking the handle out of the table (close).
template <class Archive>
Locked<Archive> take_archive(std::uint32_t handle) {
  return Locked<Archive>(Table::instance().remove<Archive>(handle));
}

constexpr int kParamError = UNZ_PARAMERROR;  // the same number for zip: ZIP_PARAMERROR
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagUtf8Names = 0x0800;
constexpr std::size_t kMaxPiece = 1u << 30;  // one library write
// The longest archive comment the unzip library still finds its end record
// behind (it searches the last 64 KiB of a file).
constexpr std::size_t kMaxComment = 0xFFFF - 22;
// "Made by" for entries with UTF-8 names: NTFS, zip 2.0. Readers such as
// Info-ZIP unzip take names of entries made on DOS (the library's default, 0)
// for OEM text and recode them even when bit 11 says UTF-8; on NTFS they keep
// them. Attributes read the same for both hosts.
constexpr uLong kMadeByNtfs = (10u << 8) | 20u;

// The number of bytes at the end of p[0, n) that form the start of a UTF-8
// sequence cut short.
std::size_t incomplete_tail(const char* p, std::size_t n) {
  std::size_t lead = n;
  for (std::size_t back = 0; back < 4 && lead > 0; ++back) {
    const auto c = static_cast<unsigned char>(p[--lead]);
    if ((c & 0xC0) != 0x80) {
      const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      return c >= 0xC0 && n - lead < need ? n - lead : 0;
    }
  }
  return 0;
}

// Text of `n` bytes of library output: UTF-8, with a sequence that a cut at
// the buffer's end left incomplete dropped, and every bad byte read as U+FFFD.
std::string text_from(const char* p, std::size_t n, bool cut) {
  if (cut) n -= incomplete_tail(p, n);
  return platform::string_from_blob(platform::byte_span(reinterpret_cast<const std::uint8_t*>(p), n));
}

// A narrow buffer of `size` bytes and a terminator that starts as the bytes
// of `text`, as a string handed to the library by reference.
std::vector<char> buffer_of(const std::string& text, std::uint32_t size) {
  std::vector<char> b(static_cast<std::size_t>(size) + 1, '\0');
  std::copy_n(text.data(), std::min<std::size_t>(text.size(), size), b.data());
  return b;
}

// The buffer as the library left it, read up to its terminator.
std::string text_of(const std::vector<char>& b, std::uint32_t size) {
  const std::size_t n = strnlen(b.data(), size);
  return text_from(b.data(), n, n == size);
}

// ---- stored names ----

// Text of a name in code page 936 (GBK), as Windows tools on a Chinese system
// write names: each byte that forms no character is read as U+FFFD; a
// character that a cut at the buffer's end left incomplete is dropped.
std::string gbk_text(const char* p, std::size_t n, bool cut) {
  iconv_t cd = iconv_open("UTF-8", "CP936");
  if (cd == reinterpret_cast<iconv_t>(-1)) return text_from(p, n, cut);
  std::string out;
  char* in = const_cast<char*>(p);
  std::size_t in_left = n;
  char buf[512];
  while (in_left > 0) {
    char* o = buf;
    std::size_t o_left = sizeof buf;
    const std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf, static_cast<std::size_t>(o - buf));
    if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    if (errno == EINVAL && cut) break;
    out += "\xEF\xBF\xBD";
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

// Text of a stored name of `n` bytes (`cut`: the buffer's end cut it). With
// the language-encoding flag (bit 11) it is UTF-8; without it, UTF-8 when its
// bytes are well-formed UTF-8, else code page 936.
std::string name_text(const char* p, std::size_t n, bool cut, uLong flag) {
  if ((flag & kFlagUtf8Names) != 0) return text_from(p, n, cut);
  const std::size_t whole = cut ? n - incomplete_tail(p, n) : n;
  if (platform::is_valid_utf8(platform::byte_span(reinterpret_cast<const std::uint8_t*>(p), whole)))
    return std::string(p, whole);
  return gbk_text(p, n, cut);
}

// The longest stored name the unzip library compares (its own limit).
constexpr uLong kMaxName = 256;

bool same_name(const std::string& stored, const std::string& wanted, int case_mode) {
  if (case_mode == 0 || case_mode == 1) return stored == wanted;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(stored.begin(), stored.end(), wanted.begin(), wanted.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

// unzLocateFile over the names as they are read (name_text), so that the name
// a listing shows finds its entry. The current entry stays where it was when
// no entry matches.
int locate(unzFile uf, const std::string& name, int case_mode) {
  if (name.size() >= kMaxName) return UNZ_PARAMERROR;
  unz64_file_pos saved{};
  const bool had_current = unzGetFilePos64(uf, &saved) == UNZ_OK;
  int rc = unzGoToFirstFile(uf);
  while (rc == UNZ_OK) {
    unz_file_info64 fi{};
    char buf[kMaxName + 1] = {};
    rc = unzGetCurrentFileInfo64(uf, &fi, buf, kMaxName, nullptr, 0, nullptr, 0);
    if (rc != UNZ_OK) break;
    const std::size_t n = strnlen(buf, kMaxName);
    if (same_name(name_text(buf, n, n == kMaxName, fi.flag), name, case_mode)) return UNZ_OK;
    rc = unzGoToNextFile(uf);
  }
  if (had_current) unzGoToFilePos64(uf, &saved);
  return rc;
}

// ---- entry sizes ----

constexpr ZPOS64_T kPlaceholder = 0xFFFFFFFFu;
constexpr uLong kMaxExtra = 0xFFFF;

// The current entry's information with its real sizes. Where the central
// header holds the placeholder 0xFFFFFFFF, the value is in the header's Zip64
// extra field (ID 1: the uncompressed size, the compressed size and the local
// header's offset, each present only when its header field is the
// placeholder); the unzip library leaves the placeholder, so the field is
// read here.
struct EntryInfo {
  unz_file_info64 fi{};
  std::uint64_t usize = 0, csize = 0;
  bool from_zip64 = false;  // a size came from the Zip64 field
  // The local header's offset when the field holds one. The library does not
  // show the header's own offset field, so this is the value behind the
  // sizes; it is used only when the library cannot find the local header.
  std::optional<std::uint64_t> offset;
};

std::uint64_t le(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

void read_zip64(EntryInfo& e, const unsigned char* p, std::size_t n) {
  while (n >= 4) {
    const auto id = static_cast<unsigned>(le(p, 2));
    const auto len = static_cast<std::size_t>(le(p + 2, 2));
    if (len > n - 4) return;
    if (id == 0x0001) {
      const unsigned char* q = p + 4;
      std::size_t rest = len;
      auto take = [&](std::uint64_t& v) {
        if (rest < 8) return false;
        v = le(q, 8);
        q += 8;
        rest -= 8;
        return true;
      };
      if (e.fi.uncompressed_size == kPlaceholder && take(e.usize)) e.from_zip64 = true;
      if (e.fi.compressed_size == kPlaceholder && take(e.csize)) e.from_zip64 = true;
      if (std::uint64_t v = 0; take(v)) e.offset = v;
      return;
    }
    p += 4 + len;
    n -= 4 + len;
  }
}

// unzGetCurrentFileInfo64 with the real sizes; `name` and `comment` as there.
int entry_info(unzFile uf, EntryInfo& e, char* name, uLong name_size, char* comment, uLong comment_size) {
  std::unique_ptr<unsigned char[]> extra(new (std::nothrow) unsigned char[kMaxExtra]);
  if (!extra) return UNZ_INTERNALERROR;
  const int rc = unzGetCurrentFileInfo64(uf, &e.fi, name, name_size, extra.get(), kMaxExtra, comment, comment_size);
  if (rc != UNZ_OK) return rc;
  e.usize = e.fi.uncompressed_size;
  e.csize = e.fi.compressed_size;
  read_zip64(e, extra.get(), std::min<std::size_t>(e.fi.size_file_extra, kMaxExtra));
  return rc;
}

using File = std::shared_ptr<FILE>;

File open_file(const std::string& path) {
  return File(std::fopen(path.c_str(), "rb"), [](FILE* f) {
    if (f != nullptr) std::fclose(f);
  });
}

// The offset of an entry's data behind its local header at `offset`.
std::optional<std::uint64_t> data_behind_local_header(FILE* f, std::uint64_t offset) {
  unsigned char h[30];
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
      fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0 || std::fread(h, 1, sizeof h, f) != sizeof h ||
      le(h, 4) != 0x04034b50u)
    return std::nullopt;
  return offset + sizeof h + le(h + 26, 2) + le(h + 28, 2);
}

// The raw bytes of an entry read from the archive file: from `at` to the
// entry's real compressed size.
pkware::EntryDecoder::RawSource file_source(File file, std::uint64_t at, std::uint64_t size) {
  if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
      fseeko(file.get(), static_cast<off_t>(at), SEEK_SET) != 0)
    return nullptr;
  return [file = std::move(file), left = size](std::uint8_t* buf, unsigned n) mutable {
    if (left == 0) return 0;
    const std::size_t got = std::fread(buf, 1, static_cast<std::size_t>(std::min<std::uint64_t>(n, left)), file.get());
    if (got == 0) return std::ferror(file.get()) ? UNZ_ERRNO : 0;
    left -= got;
    return static_cast<int>(got);
  };
}

// Opens the current entry. Entries that are encrypted (with a password) or
// whose sizes or offset the library does not know are read through a decoder
// that checks the real size and CRC-32; the others as the library reads them.
// The library reads a compressed size that it does not know as 0xFFFFFFFF
// bytes, in blocks that fail at the file's end, and looks for a local header
// that it cannot find at 0xFFFFFFFF: such entries are read from the archive
// file here, whatever their size. An empty deflated entry is read through
// the decoder too: the library delivers nothing for it without looking at its
// stream, so a damaged one would pass.
int open_entry(ReadArchive& a, const std::optional<std::string>* password) {
  EntryInfo e;
  int rc = entry_info(a.unz, e, nullptr, 0, nullptr, 0);
  if (rc != UNZ_OK) return rc;
  const bool encrypted = (e.fi.flag & kFlagEncrypted) != 0 && password != nullptr;
  const bool empty_deflated = e.usize == 0 && e.csize > 0 && e.fi.compression_method == Z_DEFLATED;
  if (!encrypted && !e.from_zip64 && !empty_deflated) {
    rc = unzOpenCurrentFile(a.unz);
    if (rc == UNZ_OK || !e.offset) return rc;
  }
  if (encrypted && !*password) return kParamError;

  unzFile uf = a.unz;
  int method = static_cast<int>(e.fi.compression_method), level = 0;
  rc = unzOpenCurrentFile2(uf, &method, &level, 1);
  a.past_library = rc != UNZ_OK;
  pkware::EntryDecoder::RawSource source;
  if (rc == UNZ_OK && !e.from_zip64) {
    source = [uf](std::uint8_t* buf, unsigned n) { return unzReadCurrentFile(uf, buf, n); };
  } else if (rc == UNZ_OK) {
    if (File f = open_file(a.path)) source = file_source(f, unzGetCurrentFileZStreamPos64(uf), e.csize);
  } else if (e.offset) {
    if (File f = open_file(a.path))
      if (const auto at = data_behind_local_header(f.get(), *e.offset)) source = file_source(f, *at, e.csize);
    if (!source) return UNZ_BADZIPFILE;
  } else {
    return rc;
  }
  auto give_up = [&](int status) {
    if (!a.past_library) unzCloseCurrentFile(uf);
    return status;
  };
  if (!source) return give_up(UNZ_ERRNO);
  if (method != 0 && method != Z_DEFLATED) return give_up(UNZ_BADZIPFILE);
  const auto crc = static_cast<std::uint32_t>(e.fi.crc);
  try {
    if (encrypted) {
      a.decoder = std::make_unique<pkware::EntryDecoder>(
          **password, method,
          pkware::check_byte(static_cast<std::uint32_t>(e.fi.flag), crc, static_cast<std::uint32_t>(e.fi.dosDate)), crc,
          e.usize, std::move(source));
    } else {
      a.decoder = std::make_unique<pkware::EntryDecoder>(method, crc, e.usize, std::move(source));
    }
  } catch (const std::bad_alloc&) {
    return give_up(UNZ_INTERNALERROR);
  }
  return UNZ_OK;
}

bool plain_ascii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::uint16_t u16(uLong v) { return static_cast<std::uint16_t>(v); }
// A size for the class's 32-bit fields: one that needs more bits reads as
// 0xFFFFFFFF, the format's own mark for a value kept elsewhere.
std::uint32_t u32(ZPOS64_T v) { return static_cast<std::uint32_t>(std::min<ZPOS64_T>(v, 0xFFFFFFFFu)); }

::zip_fileinfo to_library(const n_zlib::zip_fileinfo& in) {
  ::zip_fileinfo out{};
  out.tmz_date.tm_sec = in.tmz_date.tm_sec;
  out.tmz_date.tm_min = in.tmz_date.tm_min;
  out.tmz_date.tm_hour = in.tmz_date.tm_hour;
  out.tmz_date.tm_mday = in.tmz_date.tm_mday;
  out.tmz_date.tm_mon = in.tmz_date.tm_mon;
  out.tmz_date.tm_year = in.tmz_date.tm_year;
  out.dosDate = in.dos_date;
  out.internal_fa = in.internal_fa;
  out.external_fa = in.external_fa;
  return out;
}

int finish_zip64_local_header(WriteArchive& a);

// Finishes an encrypted entry that is still open: deflate flushed, sizes and CRC recorded.
int finish_encrypted(WriteArchive& a) {
  if (!a.encoder) return ZIP_OK;
  const int rc = a.encoder->finish();
  const uLong crc = a.encoder->crc();
  const ZPOS64_T size = a.encoder->size();
  a.encoder.reset();
  int closed = zipCloseFileInZipRaw64(a.zip, size, crc);
  if (closed == ZIP_OK) closed = finish_zip64_local_header(a);
  return rc != 0 ? rc : closed;
}

// ---- the archive file being written ----

// The zip library writes through these functions, over a stdio stream that
// this file keeps too: it knows where each local header starts and can finish
// the header after the library is done with the entry.
voidpf ZCALLBACK stream_open(voidpf opaque, const void* filename, int mode) {
  const char* how = (mode & ZLIB_FILEFUNC_MODE_CREATE) != 0     ? "w+b"
                    : (mode & ZLIB_FILEFUNC_MODE_EXISTING) != 0 ? "r+b"
                                                                : "rb";
  std::FILE* f = std::fopen(static_cast<const char*>(filename), how);
  *static_cast<std::FILE**>(opaque) = f;
  return f;
}
uLong ZCALLBACK stream_read(voidpf, voidpf stream, void* buf, uLong size) {
  return std::fread(buf, 1, size, static_cast<std::FILE*>(stream));
}
uLong ZCALLBACK stream_write(voidpf, voidpf stream, const void* buf, uLong size) {
  return std::fwrite(buf, 1, size, static_cast<std::FILE*>(stream));
}
ZPOS64_T ZCALLBACK stream_tell(voidpf, voidpf stream) {
  const off_t at = ftello(static_cast<std::FILE*>(stream));
  return at < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(at);
}
long ZCALLBACK stream_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  const int whence = origin == ZLIB_FILEFUNC_SEEK_CUR   ? SEEK_CUR
                     : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                        : SEEK_SET;
  if (offset > static_cast<ZPOS64_T>(std::numeric_limits<off_t>::max())) return -1;
  return fseeko(static_cast<std::FILE*>(stream), static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}
int ZCALLBACK stream_close(voidpf, voidpf stream) { return std::fclose(static_cast<std::FILE*>(stream)); }
int ZCALLBACK stream_error(voidpf, voidpf stream) { return std::ferror(static_cast<std::FILE*>(stream)); }

// An entry opened with room for 64-bit sizes keeps, when its sizes stayed
// below 4 GiB, the library's local header: the real sizes in the 32-bit
// fields and zeros in the Zip64 field, which readers such as 7-Zip take for
// a second, contradicting pair of sizes. The header is finished here as the
// format has it for 64-bit sizes: 0xFFFFFFFF in the 32-bit fields and both
// sizes in the Zip64 field. Larger entries the library finishes itself.
int finish_zip64_local_header(WriteArchive& a) {
  if (!a.entry_zip64 || a.file == nullptr) return ZIP_OK;
  a.entry_zip64 = false;
  std::FILE* f = a.file;
  const off_t end = ftello(f);
  unsigned char h[30 + 4 + 16];
  if (end < 0 || fseeko(f, static_cast<off_t>(a.entry_local_header), SEEK_SET) != 0 || std::fread(h, 1, 30, f) != 30)
    return ZIP_ERRNO;
  const std::uint64_t csize = le(h + 18, 4), usize = le(h + 22, 4), name = le(h + 26, 2), extra = le(h + 28, 2);
  int rc = ZIP_OK;
  if (le(h, 4) != 0x04034b50u || extra < 20) {
    rc = ZIP_INTERNALERROR;
  } else if (csize != kPlaceholder && usize != kPlaceholder) {
    if (fseeko(f, static_cast<off_t>(a.entry_local_header + 30 + name), SEEK_SET) != 0 ||
        std::fread(h + 30, 1, 4, f) != 4 || le(h + 30, 2) != 0x0001 || le(h + 32, 2) != 16) {
      rc = ZIP_INTERNALERROR;
    } else {
      unsigned char sizes[16];
      for (int i = 0; i < 8; ++i) {
        sizes[i] = static_cast<unsigned char>(usize >> (8 * i));
        sizes[8 + i] = static_cast<unsigned char>(csize >> (8 * i));
      }
      const unsigned char marks[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
      if (fseeko(f, 0, SEEK_CUR) != 0 || std::fwrite(sizes, 1, sizeof sizes, f) != sizeof sizes ||
          fseeko(f, static_cast<off_t>(a.entry_local_header + 18), SEEK_SET) != 0 ||
          std::fwrite(marks, 1, sizeof marks, f) != sizeof marks)
        rc = ZIP_ERRNO;
    }
  }
  if (fseeko(f, end, SEEK_SET) != 0) rc = ZIP_ERRNO;
  return rc;
}

// The library marks every entry whose sizes or offset need Zip64 as made by
// zip 4.5 on DOS, whatever "made by" it was given; Info-ZIP's unzip then reads
// a UTF-8 name as OEM text although bit 11 is set. Once the archive is
// complete, such entries get the NTFS host that UTF-8 names are written with.
int mend_made_by(const WriteArchive& a, std::uint64_t central) {
  std::FILE* f = std::fopen(a.path.c_str(), "r+b");
  if (f == nullptr) return ZIP_ERRNO;
  struct stat st {};
  if (!a.has_file_id || ::fstat(fileno(f), &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != a.dev ||
      static_cast<std::uint64_t>(st.st_ino) != a.ino) {
    std::fclose(f);
    return ZIP_ERRNO;
  }
  int rc = ZIP_OK;
  std::uint64_t at = central;
  unsigned char h[46];
  while (at <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) &&
         fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 && std::fread(h, 1, sizeof h, f) == sizeof h &&
         le(h, 4) == 0x02014b50u) {
    if ((le(h + 8, 2) & kFlagUtf8Names) != 0 && le(h + 4, 2) == 45) {
      const unsigned char made_by[2] = {45, kMadeByNtfs >> 8};
      if (fseeko(f, static_cast<off_t>(at + 4), SEEK_SET) != 0 || std::fwrite(made_by, 1, 2, f) != 2) {
        rc = ZIP_ERRNO;
        break;
      }
    }
    at += sizeof h + le(h + 28, 2) + le(h + 30, 2) + le(h + 32, 2);
  }
  if (std::fclose(f) != 0) rc = ZIP_ERRNO;
  return rc;
}

// ---- sizes of entries being written ----

// The library writes a size of 0xFFFFFFFF or more as that placeholder with
// the value in a Zip64 field; in a local header it can do so only when the
// entry was opened with room for the field.
constexpr std::uint64_t kMaxSize32 = 0xFFFFFFFEu;

// The most bytes that n bytes can take in an entry: deflate's bound for any
// data (zlib's compressBound, which holds for every level and for raw
// streams) and the cipher's header.
std::uint64_t entry_bound(std::uint64_t n) { return n + (n >> 12) + (n >> 14) + (n >> 25) + 13 + pkware::kHeaderSize; }

bool needs_zip64(std::uint64_t expected_size) {
  return expected_size > kMaxSize32 || entry_bound(expected_size) > kMaxSize32;
}

// The largest n whose entry_bound fits 32 bits (found once).
std::uint64_t limit_without_zip64() {
  static const std::uint64_t limit = [] {
    std::uint64_t lo = 0, hi = kMaxSize32;
    while (lo < hi) {
      const std::uint64_t mid = lo + (hi - lo + 1) / 2;
      if (needs_zip64(mid)) {
        hi = mid - 1;
      } else {
        lo = mid;
      }
    }
    return lo;
  }();
  return limit;
}

// True when `size` more bytes may go into the open entry.
bool room_for(const WriteArchive& a, std::size_t size) {
  if (a.entry_zip64) return true;
  const std::uint64_t limit = limit_without_zip64();
  return a.entry_written <= limit && size <= limit - a.entry_written;
}

// Opens an entry with the library, with a Zip64 field in its local header
// when the expected size calls for one.
int open_library_entry(WriteArchive& a, const std::string& name, const ::zip_fileinfo& fi, int method, int level,
                       int raw, int window_bits, int mem_level, int strategy, uLong made_by, uLong flags,
                       std::uint64_t expected_size) {
  const bool zip64 = needs_zip64(expected_size);
  const off_t at = a.file != nullptr ? ftello(a.file) : -1;
  a.entry_local_header = at < 0 ? 0 : static_cast<std::uint64_t>(at);
  const int rc = zipOpenNewFileInZip4_64(a.zip, name.c_str(), &fi, nullptr, 0, nullptr, 0, nullptr, method, level, raw,
                                         window_bits, mem_level, strategy, nullptr, 0, made_by, flags, zip64 ? 1 : 0);
  a.entry_zip64 = zip64 && rc == ZIP_OK && at >= 0;
  a.entry_written = 0;
  a.entry_utf8 = (flags & kFlagUtf8Names) != 0;
  if (rc == ZIP_OK && a.entry_utf8 && a.entry_local_header >= kPlaceholder) a.made_by_to_mend = true;
  return rc;
}

// The library cannot open an archive without entries (its end record then
// sits at offset 0, which its search takes for "not found"). Such an archive
// is recognised here: the end record alone, no entries, its comment filling
// the rest of the file exactly.
std::optional<std::string> empty_archive_comment(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::vector<unsigned char> b(22 + 65535 + 1);
  const std::size_t n = std::fread(b.data(), 1, b.size(), f);
  std::fclose(f);
  if (n < 22 || n > 22 + 65535) return std::nullopt;
  auto le16 = [&](std::size_t at) { return static_cast<unsigned>(b[at] | (b[at + 1] << 8)); };
  const bool end_record = b[0] == 'P' && b[1] == 'K' && b[2] == 5 && b[3] == 6;
  if (!end_record || le16(4) != 0 || le16(6) != 0 || le16(8) != 0 || le16(10) != 0 || le16(20) != n - 22)
    return std::nullopt;
  for (std::size_t i = 12; i < 20; ++i)
    if (b[i] != 0) return std::nullopt;  // directory size and offset 0
  return std::string(reinterpret_cast<const char*>(b.data()) + 22, n - 22);
}

}  // namespace

// ---- reading ----

std::uint32_t unzopen(const std::string& path) {
  unzFile uf = unzOpen64(path.c_str());
  if (uf == nullptr) {
    auto comment = empty_archive_comment(path);
    if (!comment) return 0;
    auto a = std::make_shared<ReadArchive>(nullptr);
    a->empty_comment = std::move(*comment);
    return Table::instance().add(std::move(a));
  }
  auto a = std::make_shared<ReadArchive>(uf);
  a->path = path;
  return Table::instance().add(std::move(a));
}

int unzclose(std::uint32_t handle) {
  auto a = take_archive<ReadArchive>(handle);
  if (!a) return kParamError;
  a->decoder.reset();
  if (a->unz == nullptr) return UNZ_OK;
  const int rc = unzClose(a->unz);
  a->unz = nullptr;
  return rc;
}

int unzgetglobalcomment(std::uint32_t handle, std::string& buffer, std::uint32_t size) {
  auto a = lock_archive<ReadArchive>(handle);
  if (!a) return kParamError;
  std::vector<char> buf = buffer_of(buffer, size);
  int rc;
  if (a->unz == nullptr) {  // as the library copies a comment
    const std::size_t n = std::min<std::size_t>(a->empty_comment.size(), size);
    std::copy_n(a->empty_comment.data(), n, buf.data());
    if (n < size) buf[n] = '\0';
    rc = static_cast<int>(n);
  } else {
    rc = unzGetGlobalComment(a->unz, buf.data(), size);
  }
  // Whatever the status: a comment cut short by the file's end leaves the
  // bytes that were read in front of the buffer's own.
  buffer = text_of(buf, size);
  return rc;
}

int unzgotofirstfile(std::uint32_t handle) {
  auto a = lock_archive<ReadArchive>(handle);
  if (!a) return kParamError;
  if (a->unz == nullptr) return UNZ_END_OF_LIST_OF_FILE;
  return unzGoToFirstFile(a->unz);
}

int unzgotonextfile(std::uint32_t handle) {
  auto a = lock_archive<ReadArchive>(handle);
  if (!a) return kParamError;
  if (a->unz == nullptr) return UNZ_END_OF_LIST_OF_FILE;
  return unzGoToNextFile(a->unz);
}

int unzgetcurrentfileinfo(std::uint32_t handle, n_zlib::unz_fileinfo& info, std::string& name, std::uint32_t name_size,
                          std::string& comment, std::uint32_t comment_size) {
  auto a = lock_archive<ReadArchive>(handle);
  if (!a) return kParamError;
  if (a->unz == nullptr) return kParamError;
  EntryInfo e;
  const unz_file_info64& fi = e.fi;
  std::vector<char> name_buf = buffer_of(name, name_size);
  std::vector<char> comment_buf = buffer_of(comment, comment_size);
  const int rc = entry_info(a->unz, e, name_buf.data(), name_size, comment_buf.data(), comment_size);
  // The buffers come back as the library left them, whatever the status: a
  // failure after the name was read (such as an entry comment cut off by the
  // file's end) leaves the name in its buffer.
  const std::size_t name_length = strnlen(name_buf.data(), name_size);
  name = name_text(name_buf.data(), name_length, name_length == name_size, fi.flag);
  comment = text_of(comment_buf, comment_size);
  if (rc != UNZ_OK) return rc;
  info.version = static_cast<std::uint32_t>(fi.version);
  info.version_needed = static_cast<std::uint32_t>(fi.version_needed);
  info.flag = static_cast<std::uint32_t>(fi.flag);
  info.compression_method = static_cast<std::uint32_t>(fi.compression_method);
  info.dosdate = static_cast<std::uint32_t>(fi.dosDate);
  info.crc = static_cast<std::uint32_t>(fi.crc);
  info.compressed_size = u32(e.csize);
  info.uncompressed_size = u32(e.usize);
  info.size_filename = static_cast<std::uint32_t>(fi.size_filename);
  info.size_file_extra = static_cast<std::uint32_t>(fi.size_file_extra);
  info.size_file_comment = static_cast<std::uint32_t>(fi.size_file_comment);
  info.disk_num_start = static_cast<std::uint32_t>(fi.disk_num_start);
  info.internal_fa = static_cast<std::uint32_t>(fi.internal_fa);
  info.external_fa = static_cast<std::uint32_t>(fi.external_fa);
  info.tmu_date = n_zlib::tm_unz{};
  info.tmu_date.tm_sec = u16(fi.tmu_date.tm_sec);
  info.tmu_date.tm_min = u16(fi.tmu_date.tm_min);
  info.tmu_date.tm_hour = u16(fi.tmu_date.tm_hour);
  info.tmu_date.tm_mday = u16(fi.tmu_date.tm_mday);
  info.tmu_date.tm_mon = u16(fi.tmu_date.tm_mon);
  info.tmu_date.tm_year = u16(fi.tmu_date.tm_year);
  return rc;
}

int unzgetcurrentsizes(std::uint32_t handle, std::uint64_t& uncompressed_size, std::uint64_t& compressed_size) {
  auto a = lock_archive<ReadArchive>(handle);
  if (!a) return kParamError;
  if (a->unz == nullptr) return kParamError;
  EntryInfo e;
  const int rc = entry_info(a->unz, e, nullptr, 0, nullptr, 0);
  if (rc != UNZ_OK) return rc;
  uncompressed_size = e.usize;
  compressed_size = e.csize;
  return rc;
}

int unzlocatefile(std::uint32_t handle, const std::string& name, int case_mode) {
  auto a = lock_archive<ReadArchive>(handle);
  if (!a) return kParamError;
  if (a->unz == nullptr) return UNZ_END_OF_LIST_OF_FILE;
  return locate(a->unz, name, case_mode);
}

int unzopencurrentfile(std::uint32_t handle) {
  auto a = lock_archive<ReadArchive>(handle);
  if (!a) return kParamError;
  a->decoder.reset();
  if (a->unz == nullptr) return kParamError;
  return open_entry(*a, nullptr);
}

int unzopencurrentfilepassword(std::uint32_t handle, const std::optional<std::string>& password) {
  auto a = lock_archive<ReadArchive>(handle);
  if (!a) return kParamError;
  a->decoder.reset();
  if (a->unz == nullptr) return kParamError;
  return open_entry(*a, &password);
}

int unzreadcurrentfile(std::uint32_t handle, std::uint8_t* buffer, unsigned size) {
  auto a = lock_archive<ReadArchive>(handle);
  if (!a) return kParamError;
  if (a->unz == nullptr) return kParamError;
  if (a->decoder) return a->decoder->read(buffer, size);
  return unzReadCurrentFile(a->unz, buffer, size);
}

int unzclosecurrentfile(std::uint32_t handle) {
  auto a = lock_archive<ReadArchive>(handle);
  if (!a) return kParamError;
  if (a->unz == nullptr) return kParamError;
  int checked = UNZ_OK;
  bool library_entry = true;
  if (a->decoder) {
    checked = a->decoder->close();
    a->decoder.reset();
    library_entry = !a->past_library;
  }
  const int rc = library_entry ? unzCloseCurrentFile(a->unz) : UNZ_OK;
  return checked != UNZ_OK ? checked : rc;
}

// ---- writing ----

std::uint32_t zipopen(const std::string& path, int append) {
  std::FILE* file = nullptr;
  zlib_filefunc64_def io{stream_open, stream_read,  stream_write, stream_tell,
                         stream_seek, stream_close, stream_error, &file};
  zipFile zf = zipOpen2_64(path.c_str(), append, nullptr, &io);
  if (zf == nullptr) return 0;
  auto a = std::make_shared<WriteArchive>(zf);
  a->file = file;
  a->path = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    a->has_file_id = true;
    a->dev = static_cast<std::uint64_t>(st.st_dev);
    a->ino = static_cast<std::uint64_t>(st.st_ino);
  }
  return Table::instance().add(std::move(a));
}

bool is_archive_file(std::uint32_t handle, const std::string& path) {
  auto a = Table::instance().find<WriteArchive>(handle);
  if (!a || !a->has_file_id) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == a->dev &&
         static_cast<std::uint64_t>(st.st_ino) == a->ino;
}

int zipclose(std::uint32_t handle, const std::string& comment) {
  auto a = take_archive<WriteArchive>(handle);
  if (!a) return kParamError;
  const int finished = finish_encrypted(*a);
  // The end record holds a 16-bit comment length; a longer comment would be
  // written whole behind a wrapped length and damage the archive, and one near
  // that limit hides the end record from the unzip library. So it is cut, at a
  // character boundary, to the longest that the library reads back.
  std::string cut = comment.substr(0, comment.find('\0'));
  if (cut.size() > kMaxComment) cut.resize(kMaxComment - incomplete_tail(cut.data(), kMaxComment));
  const off_t central = a->file != nullptr ? ftello(a->file) : -1;  // the central directory starts here
  int rc = zipClose(a->zip, cut.empty() ? nullptr : cut.c_str());
  a->zip = nullptr;
  a->file = nullptr;  // closed with the archive
  if (rc == ZIP_OK && a->made_by_to_mend)
    rc = central < 0 ? ZIP_ERRNO : mend_made_by(*a, static_cast<std::uint64_t>(central));
  return finished != ZIP_OK ? finished : rc;
}

int zipopennewfileinzip(std::uint32_t handle, const std::string& name, const n_zlib::zip_fileinfo& info, int method,
                        int level, std::uint64_t expected_size) {
  auto a = lock_archive<WriteArchive>(handle);
  if (!a) return kParamError;
  finish_encrypted(*a);
  const ::zip_fileinfo fi = to_library(info);
  const bool ascii = plain_ascii(name);
  return open_library_entry(*a, name, fi, method, level, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                            ascii ? 0 : kMadeByNtfs, ascii ? 0 : kFlagUtf8Names, expected_size);
}

int zipopennewfileinzip3(std::uint32_t handle, const std::string& name, const n_zlib::zip_fileinfo& info, int method,
                         int level, int raw, int window_bits, int mem_level, int strategy,
                         const std::optional<std::string>& password, std::uint32_t crc_for_crypting,
                         std::uint64_t expected_size) {
  auto a = lock_archive<WriteArchive>(handle);
  if (!a) return kParamError;
  finish_encrypted(*a);
  const ::zip_fileinfo fi = to_library(info);
  const bool ascii = plain_ascii(name);
  const uLong made_by = ascii ? 0 : kMadeByNtfs;
  uLong flags = ascii ? 0 : kFlagUtf8Names;
  if (!password || raw != 0) {
    // Without a password the library writes the entry itself.
    return open_library_entry(*a, name, fi, method, level, raw, window_bits, mem_level, strategy, made_by, flags,
                              expected_size);
  }
  if (method != Z_DEFLATED || window_bits != -MAX_WBITS) return kParamError;
  flags |= kFlagEncrypted;
  int rc = open_library_entry(*a, name, fi, method, level, 1, window_bits, mem_level, strategy, made_by, flags,
                              expected_size);
  if (rc != ZIP_OK) return rc;
  zipFile zf = a->zip;
  try {
    a->encoder = std::make_unique<pkware::EntryEncoder>(
        *password, crc_for_crypting, level, mem_level, strategy,
        [zf](const std::uint8_t* buf, unsigned n) { return zipWriteInFileInZip(zf, buf, n); });
  } catch (const std::bad_alloc&) {
    if (zipCloseFileInZipRaw64(zf, 0, 0) == ZIP_OK) finish_zip64_local_header(*a);
    return ZIP_INTERNALERROR;
  }
  rc = a->encoder->status();
  if (rc != 0) {
    a->encoder.reset();
    if (zipCloseFileInZipRaw64(zf, 0, 0) == ZIP_OK) finish_zip64_local_header(*a);
  }
  return rc;
}

int zipwriteinfileinzip(std::uint32_t handle, const std::uint8_t* data, std::size_t size) {
  auto a = lock_archive<WriteArchive>(handle);
  if (!a) return kParamError;
  if (!room_for(*a, size)) return kParamError;
  if (a->entry_utf8 && a->entry_written + size > max_entry_without_zip64()) a->made_by_to_mend = true;
  if (a->encoder) {
    const int rc = a->encoder->write(data, size);
    a->entry_written = a->encoder->size();
    return rc;
  }
  do {
    const unsigned piece = static_cast<unsigned>(std::min(size, kMaxPiece));
    const int rc = zipWriteInFileInZip(a->zip, data, piece);
    if (rc != ZIP_OK) return rc;
    a->entry_written += piece;
    data += piece;
    size -= piece;
  } while (size > 0);
  return ZIP_OK;
}

std::uint64_t max_entry_without_zip64() { return limit_without_zip64(); }

int zipclosefileinzip(std::uint32_t handle) {
  auto a = lock_archive<WriteArchive>(handle);
  if (!a) return kParamError;
  if (a->encoder) return finish_encrypted(*a);
  const int rc = zipCloseFileInZip(a->zip);
  return rc == ZIP_OK ? finish_zip64_local_header(*a) : rc;
}

}  // namespace compression::zipbind

#include "n_zlib_zipbind.h"

#include <sys/stat.h>
#include <unzip.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "zip_handles.h"

namespace zipbind {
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

bool plain_ascii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::uint16_t u16(uLong v) { return static_cast<std::uint16_t>(v); }
std::uint32_t u32(ZPOS64_T v) { return static_cast<std::uint32_t>(v); }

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

// Finishes an encrypted entry that is still open: deflate flushed, sizes and CRC recorded.
int finish_encrypted(WriteArchive& a) {
  if (!a.encoder) return ZIP_OK;
  const int rc = a.encoder->finish();
  const uLong crc = a.encoder->crc();
  const uLong size = static_cast<uLong>(a.encoder->size());
  a.encoder.reset();
  const int closed = zipCloseFileInZipRaw(a.zip, size, crc);
  return rc != 0 ? rc : closed;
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
  return Table::instance().add(std::make_shared<ReadArchive>(uf));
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
  unz_file_info64 fi{};
  std::vector<char> name_buf = buffer_of(name, name_size);
  std::vector<char> comment_buf = buffer_of(comment, comment_size);
  const int rc =
      unzGetCurrentFileInfo64(a->unz, &fi, name_buf.data(), name_size, nullptr, 0, comment_buf.data(), comment_size);
  // The buffers come back as the library left them, whatever the status: a
  // failure after the name was read (such as an entry comment cut off by the
  // file's end) leaves the name in its buffer.
  name = text_of(name_buf, name_size);
  comment = text_of(comment_buf, comment_size);
  if (rc != UNZ_OK) return rc;
  info.version = static_cast<std::uint32_t>(fi.version);
  info.version_needed = static_cast<std::uint32_t>(fi.version_needed);
  info.flag = static_cast<std::uint32_t>(fi.flag);
  info.compression_method = static_cast<std::uint32_t>(fi.compression_method);
  info.dosdate = static_cast<std::uint32_t>(fi.dosDate);
  info.crc = static_cast<std::uint32_t>(fi.crc);
  info.compressed_size = u32(fi.compressed_size);
  info.uncompressed_size = u32(fi.uncompressed_size);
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

int unzlocatefile(std::uint32_t handle, const std::string& name, int case_mode) {
  auto a = lock_archive<ReadArchive>(handle);
  if (!a) return kParamError;
  if (a->unz == nullptr) return UNZ_END_OF_LIST_OF_FILE;
  return unzLocateFile(a->unz, name.c_str(), case_mode);
}

int unzopencurrentfile(std::uint32_t handle) {
  auto a = lock_archive<ReadArchive>(handle);
  if (!a) return kParamError;
  a->decoder.reset();
  if (a->unz == nullptr) return kParamError;
  return unzOpenCurrentFile(a->unz);
}

int unzopencurrentfilepassword(std::uint32_t handle, const std::optional<std::string>& password) {
  auto a = lock_archive<ReadArchive>(handle);
  if (!a) return kParamError;
  a->decoder.reset();
  if (a->unz == nullptr) return kParamError;
  unz_file_info64 fi{};
  int rc = unzGetCurrentFileInfo64(a->unz, &fi, nullptr, 0, nullptr, 0, nullptr, 0);
  if (rc != UNZ_OK) return rc;
  if ((fi.flag & kFlagEncrypted) == 0) return unzOpenCurrentFile(a->unz);
  if (!password) return kParamError;
  int method = 0, level = 0;
  rc = unzOpenCurrentFile2(a->unz, &method, &level, 1);
  if (rc != UNZ_OK) return rc;
  unzFile uf = a->unz;
  try {
    a->decoder = std::make_unique<pkware::EntryDecoder>(
        *password, method,
        pkware::check_byte(static_cast<std::uint32_t>(fi.flag), static_cast<std::uint32_t>(fi.crc),
                           static_cast<std::uint32_t>(fi.dosDate)),
        static_cast<std::uint32_t>(fi.crc), fi.uncompressed_size,
        [uf](std::uint8_t* buf, unsigned n) { return unzReadCurrentFile(uf, buf, n); });
  } catch (const std::bad_alloc&) {
    unzCloseCurrentFile(uf);
    return UNZ_INTERNALERROR;
  }
  return UNZ_OK;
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
  if (a->decoder) {
    checked = a->decoder->close();
    a->decoder.reset();
  }
  const int rc = unzCloseCurrentFile(a->unz);
  return checked != UNZ_OK ? checked : rc;
}

// ---- writing ----

std::uint32_t zipopen(const std::string& path, int append) {
  zipFile zf = zipOpen64(path.c_str(), append);
  if (zf == nullptr) return 0;
  auto a = std::make_shared<WriteArchive>(zf);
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
  const int rc = zipClose(a->zip, cut.empty() ? nullptr : cut.c_str());
  a->zip = nullptr;
  return finished != ZIP_OK ? finished : rc;
}

int zipopennewfileinzip(std::uint32_t handle, const std::string& name, const n_zlib::zip_fileinfo& info, int method,
                        int level) {
  auto a = lock_archive<WriteArchive>(handle);
  if (!a) return kParamError;
  finish_encrypted(*a);
  const ::zip_fileinfo fi = to_library(info);
  const bool ascii = plain_ascii(name);
  return zipOpenNewFileInZip4(a->zip, name.c_str(), &fi, nullptr, 0, nullptr, 0, nullptr, method, level, 0, -MAX_WBITS,
                              DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, ascii ? 0 : kMadeByNtfs,
                              ascii ? 0 : kFlagUtf8Names);
}

int zipopennewfileinzip3(std::uint32_t handle, const std::string& name, const n_zlib::zip_fileinfo& info, int method,
                         int level, int raw, int window_bits, int mem_level, int strategy,
                         const std::optional<std::string>& password, std::uint32_t crc_for_crypting) {
  auto a = lock_archive<WriteArchive>(handle);
  if (!a) return kParamError;
  finish_encrypted(*a);
  const ::zip_fileinfo fi = to_library(info);
  const bool ascii = plain_ascii(name);
  const uLong made_by = ascii ? 0 : kMadeByNtfs;
  uLong flags = ascii ? 0 : kFlagUtf8Names;
  if (!password || raw != 0) {
    // Without a password the library writes the entry itself.
    return zipOpenNewFileInZip4(a->zip, name.c_str(), &fi, nullptr, 0, nullptr, 0, nullptr, method, level, raw,
                                window_bits, mem_level, strategy, nullptr, 0, made_by, flags);
  }
  if (method != Z_DEFLATED || window_bits != -MAX_WBITS) return kParamError;
  flags |= kFlagEncrypted;
  int rc = zipOpenNewFileInZip4(a->zip, name.c_str(), &fi, nullptr, 0, nullptr, 0, nullptr, method, level, 1,
                                window_bits, mem_level, strategy, nullptr, 0, made_by, flags);
  if (rc != ZIP_OK) return rc;
  zipFile zf = a->zip;
  try {
    a->encoder = std::make_unique<pkware::EntryEncoder>(
        *password, crc_for_crypting, level, mem_level, strategy,
        [zf](const std::uint8_t* buf, unsigned n) { return zipWriteInFileInZip(zf, buf, n); });
  } catch (const std::bad_alloc&) {
    zipCloseFileInZipRaw(zf, 0, 0);
    return ZIP_INTERNALERROR;
  }
  rc = a->encoder->status();
  if (rc != 0) {
    a->encoder.reset();
    zipCloseFileInZipRaw(zf, 0, 0);
  }
  return rc;
}

int zipwriteinfileinzip(std::uint32_t handle, const std::uint8_t* data, std::size_t size) {
  auto a = lock_archive<WriteArchive>(handle);
  if (!a) return kParamError;
  if (a->encoder) return a->encoder->write(data, size);
  do {
    const unsigned piece = static_cast<unsigned>(std::min(size, kMaxPiece));
    const int rc = zipWriteInFileInZip(a->zip, data, piece);
    if (rc != ZIP_OK) return rc;
    data += piece;
    size -= piece;
  } while (size > 0);
  return ZIP_OK;
}

int zipclosefileinzip(std::uint32_t handle) {
  auto a = lock_archive<WriteArchive>(handle);
  if (!a) return kParamError;
  if (a->encoder) return finish_encrypted(*a);
  return zipCloseFileInZip(a->zip);
}

}  // namespace zipbind

// n_zlib: zip archive reading and extraction.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <new>
#include <random>

#include "compression/n_zlib.h"
#include "n_zlib_zipbind.h"
#include "platform/file_stream.h"
#include "platform/messagebox.h"
#include "platform/win32_file.h"

namespace compression {

namespace {

constexpr std::uint32_t kChunk = 8192;
constexpr std::uint32_t kNameSize = 256;
constexpr std::uint32_t kCommentSize = 500;

void stop(const std::string& title, const std::string& text) {
  platform::MessageBox(title, text, platform::Icon::StopSign);
}

void walk_message(const char* title, int rc) {
  const char* text = nullptr;
  switch (rc) {
    case n_zlib::unz_paramerror: text = "Parameter Error!"; break;
    case n_zlib::unz_badzipfile: text = "Bad zip file!"; break;
    case n_zlib::unz_internalerror: text = "Internal Error!"; break;
    case n_zlib::unz_crcerror: text = "CRC Error!"; break;
    default: return;
  }
  stop(title, text);
}

// The current entry's information as the extraction reads it (fixed buffers).
n_zlib::unz_fileinfo current_info(std::uint32_t handle) {
  n_zlib::unz_fileinfo info;
  std::string name = platform::space(kNameSize), comment = platform::space(kCommentSize);
  zipbind::unzgetcurrentfileinfo(handle, info, name, kNameSize, comment, kCommentSize);
  return info;
}

// The current entry's real sizes (64-bit); both 0 when they cannot be read.
struct Sizes {
  std::uint64_t usize = 0, csize = 0;
};
Sizes current_sizes(std::uint32_t handle) {
  Sizes s;
  if (zipbind::unzgetcurrentsizes(handle, s.usize, s.csize) != n_zlib::unz_ok) s = Sizes{};
  return s;
}

// The most bytes an entry's compressed data can yield: stored data are
// their own size; deflate expands at most 1,032 times (a 258-byte match in
// two bits), plus a block's slack; other methods are not read at all.
std::uint64_t max_yield(const n_zlib::unz_fileinfo& info, std::uint64_t csize) {
  if (info.compression_method == 0) return csize;
  if (csize > (std::numeric_limits<std::uint64_t>::max() - 1032u) / 1032u)
    return std::numeric_limits<std::uint64_t>::max();
  return csize * 1032u + 1032u;
}

// The output of of_extractfile. The bytes go to a new file beside the target,
// which replaces the target only once the entry was extracted whole: a failed
// extraction leaves an existing file as it was and creates none. A target
// that exists must be one that could be opened for writing (no folder, the
// right to write, no lock held by another user); it stays locked until it is
// replaced and its permission bits pass to its replacement. A target that is
// a symbolic link keeps the link: the file it names is replaced.
class Output {
 public:
  bool open(const std::string& as_filename) {
    target_ = platform::win32::native_path(as_filename);
    std::error_code ec;
    if (std::filesystem::is_symlink(target_, ec)) {
      const auto resolved = std::filesystem::canonical(target_, ec);
      if (!ec) target_ = resolved.string();
    }
    struct stat st {};
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists) {
      held_ = platform::FileOpen(target_, platform::FileMode::StreamMode, platform::FileAccess::Write,
                                 platform::FileLock::LockReadWrite, platform::FileWriteMode::Append);
      if (held_ <= 0) return false;
    }
    const std::filesystem::path t(target_);
    std::random_device rd;
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
      char tag[16];
      std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(rd()));
      temp_ = (t.parent_path() / ("." + t.filename().string() + "." + tag + ".part")).string();
      fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) return false;
    if (exists) ::fchmod(fd_, st.st_mode & 07777);
    return true;
  }

  bool write(const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  // Moves the new file over the target; false when that fails.
  bool commit() {
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!closed || ::rename(temp_.c_str(), target_.c_str()) != 0) return false;
    temp_.clear();
    return true;
  }

  ~Output() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
    if (held_ > 0) platform::FileClose(held_);
  }

 private:
  std::string target_, temp_;
  int fd_ = -1;
  int held_ = 0;
};

}  // namespace

std::uint32_t n_zlib::of_unzopen(const std::string& as_filename) {
  const std::uint32_t handle = zipbind::unzopen(platform::win32::native_path(as_filename));
  if (handle == 0) stop("ZLib Error in of_unzOpen", "The zip file is invalid or can't be found!");
  return handle;
}

int n_zlib::of_unzclose(std::uint32_t aul_unzfile) { return zipbind::unzclose(aul_unzfile); }

std::string n_zlib::of_unzgetglobalcomment(std::uint32_t aul_unzfile) {
  std::string buffer = platform::space(kCommentSize);
  zipbind::unzgetglobalcomment(aul_unzfile, buffer, kCommentSize);
  return buffer;
}

int n_zlib::of_unzgotofirstfile(std::uint32_t aul_unzfile) {
  const int rc = zipbind::unzgotofirstfile(aul_unzfile);
  walk_message("ZLib Error in of_unzGotoFirstFile", rc);
  return rc;
}

int n_zlib::of_unzgotonextfile(std::uint32_t aul_unzfile) {
  const int rc = zipbind::unzgotonextfile(aul_unzfile);
  walk_message("ZLib Error in of_unzGotoNextFile", rc);
  return rc;
}

bool n_zlib::of_currentfilehaspassword(std::uint32_t aul_unzfile) {
  return of_checkbit(current_info(aul_unzfile).flag, 1);
}

int n_zlib::of_unzreadcurrentfile(std::uint32_t aul_unzfile, blob& ablob_data, std::uint32_t aul_destlen) {
  // The destination is sized once; bytes beyond it (an entry longer than its
  // recorded size) are dropped, never written outside it.
  try {
    ablob_data.assign(aul_destlen, 0x20);
  } catch (const std::bad_alloc&) {
    ablob_data.clear();
    return unz_internalerror;
  }
  std::uint8_t chunk[kChunk];
  std::size_t next = 0;
  int rc = zipbind::unzreadcurrentfile(aul_unzfile, chunk, kChunk);
  while (rc > 0) {
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(rc), aul_destlen - next);
    std::copy_n(chunk, take, ablob_data.begin() + static_cast<std::ptrdiff_t>(next));
    next += take;
    rc = zipbind::unzreadcurrentfile(aul_unzfile, chunk, kChunk);
  }
  return rc;
}

int n_zlib::of_unzclosecurrentfile(std::uint32_t aul_unzfile) { return zipbind::unzclosecurrentfile(aul_unzfile); }

void n_zlib::of_setpassword(std::optional<std::string> as_password) {
  ib_password_null_ = !as_password.has_value();
  is_password = as_password.value_or(std::string());
}

std::optional<std::string> n_zlib::of_getpassword() const { return password_value(); }

std::optional<std::string> n_zlib::password_value() const {
  if (ib_password_null_) return std::nullopt;
  return is_password;
}

bool n_zlib::of_extractblob(std::uint32_t aul_unzfile, const std::string& as_filename, blob& ablob_data) {
  const std::string title = "ZLib Error in of_ExtractBlob";
  if (platform::len(as_filename) > 0 && zipbind::unzlocatefile(aul_unzfile, as_filename, 2) < 0) {
    stop(title, "Unable to locate file '" + as_filename + "' within archive!");
    return false;
  }
  if (of_currentfilehaspassword(aul_unzfile) && no_password()) {
    stop(title, "The file '" + as_filename + "' requires a password!");
    return false;
  }
  const unz_fileinfo info = current_info(aul_unzfile);
  const Sizes sizes = current_sizes(aul_unzfile);
  const int opened = no_password() ? zipbind::unzopencurrentfile(aul_unzfile)
                                   : zipbind::unzopencurrentfilepassword(aul_unzfile, password_value());
  if (opened != unz_ok) return false;

  // The blob is filled chunk by chunk up to the recorded size and no further.
  // Its room is reserved once, for what the entry's compressed bytes can
  // yield at most, so an honest entry is sized once to its whole size, while
  // a size that the data cannot reach (a damaged or forged header) is never
  // asked for: beyond the bound the blob grows only as bytes arrive. A room
  // that cannot be reserved fails the extraction.
  if (sizes.usize > blob().max_size()) {
    zipbind::unzclosecurrentfile(aul_unzfile);
    return false;
  }
  const auto size = static_cast<std::size_t>(sizes.usize);
  blob data;
  try {
    data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, max_yield(info, sizes.csize))));
  } catch (const std::bad_alloc&) {
    zipbind::unzclosecurrentfile(aul_unzfile);
    return false;
  }
  std::uint8_t chunk[kChunk];
  int rc = 0;
  bool too_long = false;
  while ((rc = zipbind::unzreadcurrentfile(aul_unzfile, chunk, kChunk)) > 0) {
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(rc), size - data.size());
    data.insert(data.end(), chunk, chunk + take);
    if (take < static_cast<std::size_t>(rc)) {
      too_long = true;
      break;
    }
  }
  const int closed = zipbind::unzclosecurrentfile(aul_unzfile);
  if (rc < 0 || too_long || closed != unz_ok || data.size() != size) return false;
  ablob_data = std::move(data);
  return true;
}

bool n_zlib::of_extractfile(std::uint32_t aul_unzfile, const std::string& as_filename,
                            const std::string& as_nameinzip) {
  const std::string title = "ZLib Error in of_ExtractFile";
  if (platform::len(as_nameinzip) > 0 && zipbind::unzlocatefile(aul_unzfile, as_nameinzip, 2) < 0) {
    stop(title, "Unable to locate file '" + as_nameinzip + "' within archive!");
    return false;
  }
  if (of_currentfilehaspassword(aul_unzfile) && no_password()) {
    stop(title, "The file '" + as_filename + "' requires a password!");
    return false;
  }
  if (no_password()) {
    if (zipbind::unzopencurrentfile(aul_unzfile) < 0) {
      stop(title, "Error opening file '" + as_nameinzip + "' within archive!");
      return false;
    }
  } else if (zipbind::unzopencurrentfilepassword(aul_unzfile, password_value()) < 0) {
    stop(title, "Error opening password protected file '" + as_nameinzip + "' within archive!");
    return false;
  }
  // The recorded size, to tell a complete entry from a truncated one.
  const std::uint64_t size = current_sizes(aul_unzfile).usize;

  Output output;
  if (!output.open(as_filename)) {
    stop(title, "Unable to open the output file!");
    return false;
  }
  const std::string extract_error = "Error extracting file '" + as_nameinzip + "' within archive!";
  std::uint8_t chunk[kChunk];
  int rc = zipbind::unzreadcurrentfile(aul_unzfile, chunk, kChunk);
  if (rc < 0) {
    stop(title, extract_error);
    return false;
  }
  std::uint64_t written = 0;
  bool write_failed = false;
  while (rc > 0) {
    if (!write_failed && !output.write(chunk, static_cast<std::size_t>(rc))) write_failed = true;
    written += static_cast<std::uint64_t>(rc);
    rc = zipbind::unzreadcurrentfile(aul_unzfile, chunk, kChunk);
  }
  const int closed = of_unzclosecurrentfile(aul_unzfile);
  // A read that failed on the way, a CRC mismatch, a short entry or a failed
  // write is a failed extraction, not a success with damaged output.
  if (rc < 0 || closed != unz_ok || written != size || write_failed || !output.commit()) {
    stop(title, extract_error);
    return false;
  }
  return true;
}

}  // namespace compression

/*
 * Offers Windows-style file and search calls on top of POSIX ones. CreateFileW() and
 * FindFirstFileW() put a descriptor or a shared Search into one process-wide table and give out
 * its number; the calls that take a handle look it up there and check which kind it is. Failures
 * go through SetLastError() with an errno value, and the caller sees false, nullopt or
 * INVALID_HANDLE_VALUE. The table's lock covers the map alone, not the reads, writes or search
 * steps made with what it returns.
 */
#include "platform/win32_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/win32_error.h"
#include "platform/win32_time.h"

namespace platform::win32 {
namespace {

struct Search {
  std::string folder;
  std::vector<std::string> names;  // still to deliver, in order
  std::size_t next = 0;
};

using Object = std::variant<int, std::shared_ptr<Search>>;  // a file descriptor or a search

class HandleTable {
 public:
  Handle add(Object object) {
    std::lock_guard lock(mu_);
    for (;;) {
      // Handles run 4, 8, 12 and, after 0x7FFFFFF0, start again at 4, so 0 is not given out. After
      // such a wrap a number may still be in use, hence the loop until a free one is found.
      next_ = next_ >= 0x7FFFFFF0 ? 4 : next_ + 4;
      if (!objects_.count(next_)) break;
    }
    objects_.emplace(next_, std::move(object));
    return next_;
  }
  std::optional<Object> get(Handle h) {
    std::lock_guard lock(mu_);
    const auto it = objects_.find(h);
    if (it == objects_.end()) return std::nullopt;
    return it->second;
  }
  // Moves the object out under the lock and leaves closing or freeing it to the caller, outside
  // the lock. When two threads remove the same handle, one gets the object and the other nullopt,
  // so a descriptor is closed once.
  std::optional<Object> remove(Handle h) {
    std::lock_guard lock(mu_);
    const auto it = objects_.find(h);
    if (it == objects_.end()) return std::nullopt;
    auto node = objects_.extract(it);
    return std::optional<Object>(std::move(node.mapped()));
  }

 private:
  std::mutex mu_;
  std::unordered_map<Handle, Object> objects_;
  Handle next_ = 0;
};

// Not destroyed at exit, so code that runs in static destructors can still use its handles.
HandleTable& table() {
  static HandleTable* t = new HandleTable;  // lives to the end of the process
  return *t;
}

// A search handle fails with EBADF just as an unknown number does, so it cannot reach read() or
// write().
std::optional<int> file_of(Handle h) {
  const auto o = table().get(h);
  if (!o || !std::holds_alternative<int>(*o)) {
    SetLastError(EBADF);
    return std::nullopt;
  }
  return std::get<int>(*o);
}

bool fail(int error) {
  SetLastError(static_cast<std::uint32_t>(error));
  return false;
}

// Independent of the locale, and leaves the bytes of non-ASCII UTF-8 characters as they are.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The byte after the UTF-8 character that starts at `i`.
std::size_t next_char(std::string_view s, std::size_t i) {
  // Continuation bytes have the form 10xxxxxx; skipping them makes "?" consume a whole character,
  // such as both bytes of an accented letter.
  ++i;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

// "*" (any run of characters) and "?" (one character), ASCII case ignored.
bool wildcard_match(std::string_view pattern, std::string_view name) {
  // `star` is the last "*" seen and `mark` the place in the name up to which it has matched. On a
  // mismatch only that star is widened, so no recursion is needed. Example: "*ab" on "aab" first
  // pairs "a" with the first "a", fails on "b", moves `mark` to 1 and then matches to the end.
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '?') {
      ++p, n = next_char(name, n);
    } else if (p < pattern.size() && pattern[p] != '*' && ascii_lower(pattern[p]) == ascii_lower(name[n])) {
      ++p, ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++, mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1, n = mark = next_char(name, mark);
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up here; only trailing stars, which match nothing, may be left in the
  // pattern.
  return p == pattern.size();
}

// Fills `found` from the entry `name` of `folder`; false when it is gone.
bool describe(const std::string& folder, const std::string& name, FindData& found) {
  const std::string path = folder + "/" + name;
  struct statx sx {};
  // The first call follows symbolic links. When the target is missing, the second describes the
  // link itself, so a dangling link is still listed.
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0 &&
      statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return false;
  }
  auto time_of = [](const statx_timestamp& t) {
    timespec ts{};
    ts.tv_sec = t.tv_sec;
    ts.tv_nsec = t.tv_nsec;
    return to_file_time(ts);
  };
  FindData d;
  if (S_ISDIR(sx.stx_mode)) {
    d.attributes = FILE_ATTRIBUTE_DIRECTORY;
  } else {
    d.attributes = FILE_ATTRIBUTE_ARCHIVE;
    d.size = sx.stx_size;
  }
  if (!(sx.stx_mode & S_IWUSR)) d.attributes |= FILE_ATTRIBUTE_READONLY;
  // A leading dot means hidden, except for the folder entries "." and "..".
  if (name.size() > 1 && name[0] == '.' && name != "..") d.attributes |= FILE_ATTRIBUTE_HIDDEN;
  d.last_write_time = time_of(sx.stx_mtime);
  d.last_access_time = time_of(sx.stx_atime);
  // Not every file system records a birth time; the mask tells whether it was filled in, and the
  // last write time stands in otherwise.
  d.creation_time = (sx.stx_mask & STATX_BTIME) ? time_of(sx.stx_btime) : d.last_write_time;
  d.name = name;
  found = std::move(d);
  return true;
}

// Moves past entries that were deleted since the folder was listed. `next` advances before the
// check, so a vanished name is not tried again; ENOENT marks the end of the search.
bool deliver(Search& s, FindData& found) {
  while (s.next < s.names.size()) {
    if (describe(s.folder, s.names[s.next++], found)) return true;
  }
  return fail(ENOENT);
}

}  // namespace

std::string native_path(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

Handle CreateFileW(std::string_view path, std::uint32_t desired_access, std::uint32_t share_mode,
                   std::uint32_t creation_disposition) {
  const bool reading = desired_access & GENERIC_READ, writing = desired_access & GENERIC_WRITE;
  int flags = O_CLOEXEC | (reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY);
  bool empty_it = false;
  switch (creation_disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT, empty_it = true; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: empty_it = true; break;
    default: fail(EINVAL); return INVALID_HANDLE_VALUE;
  }
  // Emptying needs a descriptor open for writing, so this is refused before the file system is
  // touched.
  if (empty_it && !writing) {
    fail(EINVAL);
    return INVALID_HANDLE_VALUE;
  }
  const std::string name = native_path(path);
  if (name.empty()) {
    fail(ENOENT);
    return INVALID_HANDLE_VALUE;
  }
  // O_NONBLOCK only for the open itself: a FIFO without a writer must not hang it.
  const int fd = ::open(name.c_str(), flags | O_NONBLOCK, 0666);
  if (fd < 0) {
    fail(errno);
    return INVALID_HANDLE_VALUE;
  }
  // Takes the error as an argument, so errno is read before close() can overwrite it.
  auto give_up = [fd](int error) {
    ::close(fd);
    fail(error);
    return INVALID_HANDLE_VALUE;
  };
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return give_up(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return give_up(errno);
  if (S_ISDIR(st.st_mode)) return give_up(EISDIR);
  const bool shares_all = (share_mode & (FILE_SHARE_READ | FILE_SHARE_WRITE)) == (FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!shares_all) {
    // Two readers that each share reading both get LOCK_SH and coexist; a writer, or an open that
    // does not share reading, needs the file alone. flock() is advisory, so it counts only among
    // opens that take a lock.
    const int kind = (writing || !(share_mode & FILE_SHARE_READ)) ? LOCK_EX : LOCK_SH;
    if (::flock(fd, kind | LOCK_NB) != 0) return give_up(errno == EWOULDBLOCK ? EBUSY : errno);
  }
  // Emptied only after the lock is held. With O_TRUNC in open(), a call that then fails with EBUSY
  // would already have destroyed the other holder's data.
  if (empty_it && ::ftruncate(fd, 0) != 0) return give_up(errno);
  return table().add(fd);
}

// Reads on until `count` bytes or the end of the file, so true with `read` below `count` means the
// end was reached. After a failure `read` still tells how many bytes arrived.
bool ReadFile(Handle file, void* buffer, std::size_t count, std::size_t& read) {
  read = 0;
  const auto fd = file_of(file);
  if (!fd) return false;
  auto* out = static_cast<char*>(buffer);
  while (read < count) {
    const ssize_t n = ::read(*fd, out + read, std::min<std::size_t>(count - read, INT_MAX));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    read += static_cast<std::size_t>(n);
  }
  return true;
}

// Continues after short writes; on failure `written` holds the bytes already accepted.
bool WriteFile(Handle file, const void* buffer, std::size_t count, std::size_t& written) {
  written = 0;
  const auto fd = file_of(file);
  if (!fd) return false;
  const auto* in = static_cast<const char*>(buffer);
  while (written < count) {
    const ssize_t n = ::write(*fd, in + written, std::min<std::size_t>(count - written, INT_MAX));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::uint64_t> GetFileSize(Handle file) {
  const auto fd = file_of(file);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(*fd, &st) != 0) {
    fail(errno);
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(st.st_size);
}

// The entry leaves the table before close() runs, so the handle is gone even when close() reports
// an error. For a search, dropping the table's reference is enough; a step still running keeps its
// own.
bool CloseHandle(Handle handle) {
  const auto o = table().remove(handle);
  if (!o) return fail(EBADF);
  if (std::holds_alternative<int>(*o) && ::close(std::get<int>(*o)) != 0) return fail(errno);
  return true;
}

Handle FindFirstFileW(std::string_view pattern, FindData& found) {
  std::string path = native_path(pattern);
  const auto slash = path.rfind('/');
  // "logs\*.txt" gives folder "logs" and last part "*.txt"; "*.txt" alone searches "."; "/x"
  // searches "/".
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  auto search = std::make_shared<Search>();
  search->folder = folder;
  if (last.find_first_of("*?") == std::string::npos) {
    if (last.empty()) {
      fail(ENOENT);
      return INVALID_HANDLE_VALUE;
    }
    search->names.push_back(last);
  } else {
    // By Windows custom "*.*" means every name, also one without a dot, which the matcher alone
    // would leave out.
    if (last == "*.*") last = "*";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
      fail(errno);
      return INVALID_HANDLE_VALUE;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir.get())) {
      const std::string name = e->d_name;
      if (name != "." && name != ".." && wildcard_match(last, name)) names.push_back(name);
    }
    // readdir() promises no order. Sorting by bytes makes results repeatable, and the dot entries
    // go in front when the pattern matches them.
    std::sort(names.begin(), names.end());
    for (const char* dots : {".", ".."}) {
      if (wildcard_match(last, dots)) search->names.push_back(dots);
    }
    search->names.insert(search->names.end(), names.begin(), names.end());
  }
  // The first entry is delivered before a handle exists, so an empty result leaves nothing to
  // close.
  if (!deliver(*search, found)) return INVALID_HANDLE_VALUE;
  return table().add(std::move(search));
}

bool FindNextFileW(Handle search, FindData& found) {
  const auto o = table().get(search);
  if (!o || !std::holds_alternative<std::shared_ptr<Search>>(*o)) return fail(EBADF);
  return deliver(*std::get<std::shared_ptr<Search>>(*o), found);
}

// Checks the kind first, so that a file handle passed by mistake is not closed.
bool FindClose(Handle search) {
  const auto o = table().get(search);
  if (!o || !std::holds_alternative<std::shared_ptr<Search>>(*o)) return fail(EBADF);
  return CloseHandle(search);
}

}  // namespace platform::win32

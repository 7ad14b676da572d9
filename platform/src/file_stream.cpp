/*
 * Gives callers small positive file numbers in place of POSIX descriptors. FileOpen opens and
 * locks a file and enters it in a shared, mutex-guarded table; reads and writes look the
 * descriptor up there, and FileClose removes it. Failures are reported as -1.
 */
#include "platform/file_stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/win32_file.h"

namespace platform {
namespace {

struct Table {
  std::mutex mu;
  std::map<int, int> fds;  // file number -> descriptor
  int next = 1;
};

Table& table() {
  static Table t;
  return t;
}

// The mutex covers only the lookup, so slow I/O on one file does not hold up the others.
int descriptor(int file) {
  Table& t = table();
  std::lock_guard lock(t.mu);
  const auto it = t.fds.find(file);
  return it == t.fds.end() ? -1 : it->second;
}

}  // namespace

int FileOpen(std::string_view path, FileMode, FileAccess access, FileLock lock, FileWriteMode write_mode) {
  const std::string p = win32::native_path(path);
  int flags = O_CLOEXEC;
  if (access == FileAccess::Read) {
    flags |= O_RDONLY;
  } else {
    flags |= O_WRONLY | O_CREAT | (write_mode == FileWriteMode::Replace ? 0 : O_APPEND);
  }
  const int fd = ::open(p.c_str(), flags, 0666);
  if (fd < 0) return -1;
  struct stat st {};
  // A directory can be opened for reading, so it has to be turned away here.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  const bool exclusive = lock == FileLock::LockRead || lock == FileLock::LockReadWrite;
  // LOCK_NB makes a conflicting lock fail at once instead of waiting. Other modes still take a
  // shared lock, which keeps exclusive openers out.
  if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  // Replace empties the file only once the lock is held.
  if (access == FileAccess::Write && write_mode == FileWriteMode::Replace && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return -1;
  }
  // Numbers still in use are passed over, so an open file's entry is not overwritten.
  Table& t = table();
  std::lock_guard guard(t.mu);
  while (t.next <= 0 || t.fds.count(t.next)) t.next = t.next <= 0 ? 1 : t.next + 1;
  const int number = t.next++;
  t.fds[number] = fd;
  return number;
}

long FileRead(int file, std::uint8_t* buffer, std::size_t capacity) {
  const int fd = descriptor(file);
  if (fd < 0 || buffer == nullptr) return -1;
  // One call returns at most kFileReadChunk bytes, so longer reads need a loop.
  if (capacity > kFileReadChunk) capacity = kFileReadChunk;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, capacity);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // Zero bytes means end of file only if some were asked for.
    if (n == 0) return capacity == 0 ? 0 : kFileReadEnd;
    return static_cast<long>(n);
  }
}

long FileRead(int file, blob& data) {
  // Checked before resizing, so an unknown number leaves data as it was.
  if (descriptor(file) < 0) return -1;
  data.resize(kFileReadChunk);
  const long n = FileRead(file, data.data(), data.size());
  data.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return n;
}

long FileWrite(int file, byte_span data) {
  const int fd = descriptor(file);
  if (fd < 0) return -1;
  std::size_t done = 0;
  // write may accept only part of the data, so the rest is retried. An error midway returns -1
  // although earlier bytes are already written.
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

int FileClose(int file) {
  int fd = -1;
  {
    Table& t = table();
    std::lock_guard lock(t.mu);
    const auto it = t.fds.find(file);
    if (it == t.fds.end()) return -1;
    fd = it->second;
    // Removed before the descriptor is closed, because the system may reuse its value at once; a
    // second FileClose finds nothing and returns -1.
    t.fds.erase(it);
  }
  ::close(fd);
  return 1;
}

long long FileLength(std::string_view path) {
  struct stat st {};
  const std::string p = win32::native_path(path);
  if (::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

}  // namespace platform

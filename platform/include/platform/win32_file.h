// Files and directory searches through Win32-style handles.
//
// Stands in for kernel32's CreateFileW, ReadFile, WriteFile, CloseHandle,
// GetFileSize, FindFirstFileW, FindNextFileW and FindClose on POSIX. Paths are
// UTF-8; "\" separates their parts like "/" (a Windows file name holds no
// "\"). Handles are small positive 32-bit values, INVALID_HANDLE_VALUE (-1)
// for none; every function is thread-safe, a handle used from one thread at a
// time. Failures set the last error (platform/win32_error.h).
//
// Sharing: an open file takes an advisory lock, so that the handles of this
// process and of other processes using these calls keep the Windows rules
// that the system relies on: a file open for reading with FILE_SHARE_READ may
// be opened for reading again but not for writing, and a file open for
// writing cannot be opened again at all (stricter than Windows, where two
// writers that both share writing may coexist). Share mode
// FILE_SHARE_READ | FILE_SHARE_WRITE takes no lock. Programs that do not lock
// are not held off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::win32 {

using Handle = std::int32_t;
constexpr Handle INVALID_HANDLE_VALUE = -1;

constexpr std::uint32_t GENERIC_READ = 0x80000000u, GENERIC_WRITE = 0x40000000u;
constexpr std::uint32_t FILE_SHARE_READ = 1, FILE_SHARE_WRITE = 2;
constexpr std::uint32_t CREATE_NEW = 1, CREATE_ALWAYS = 2, OPEN_EXISTING = 3, OPEN_ALWAYS = 4, TRUNCATE_EXISTING = 5;

constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x01, FILE_ATTRIBUTE_HIDDEN = 0x02, FILE_ATTRIBUTE_DIRECTORY = 0x10,
                        FILE_ATTRIBUTE_ARCHIVE = 0x20, FILE_ATTRIBUTE_NORMAL = 0x80;

// The POSIX form of a path: every "\" becomes "/".
std::string native_path(std::string_view path);

// Opens or creates a file. Folders cannot be opened. CREATE_ALWAYS and
// TRUNCATE_EXISTING empty the file only once its lock is held.
Handle CreateFileW(std::string_view path, std::uint32_t desired_access, std::uint32_t share_mode,
                   std::uint32_t creation_disposition);

// Reads up to `count` bytes into `buffer`, fewer only at the end of the file;
// `read` receives the count read.
bool ReadFile(Handle file, void* buffer, std::size_t count, std::size_t& read);
// Writes all `count` bytes; `written` receives the count written.
bool WriteFile(Handle file, const void* buffer, std::size_t count, std::size_t& written);
// The file's current length in bytes.
std::optional<std::uint64_t> GetFileSize(Handle file);
// Ends a file handle or a search handle.
bool CloseHandle(Handle handle);

// One directory entry of a search. Times are file times (platform/win32_time.h), UTC.
struct FindData {
  std::uint32_t attributes = 0;  // FILE_ATTRIBUTE_*: directory, read-only,
                                 // hidden (a name starting with "."), archive
  std::uint64_t creation_time = 0;
  std::uint64_t last_access_time = 0;
  std::uint64_t last_write_time = 0;
  std::uint64_t size = 0;
  std::string name;  // the entry's own name, without its folder
};

// Starts a search: `pattern` is a path whose last part is a name, or holds
// "*" (any run of characters) and "?" (one character), matched without regard
// to ASCII case; "*.*" matches every name. A pattern search delivers "." and
// ".." first, then the other names in byte order. INVALID_HANDLE_VALUE when
// nothing matches.
Handle FindFirstFileW(std::string_view pattern, FindData& found);
// The next entry; false at the end.
bool FindNextFileW(Handle search, FindData& found);
bool FindClose(Handle search);

}  // namespace platform::win32

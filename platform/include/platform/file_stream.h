// The runtime's numbered files in stream mode: FileOpen, FileRead, FileWrite,
// FileClose and FileLength.
//
// FileOpen returns a positive file number, or -1 when the file cannot be
// opened (missing, a folder, no right, or held by a lock that the requested
// lock conflicts with). Locks are advisory locks between users of this layer
// (and any other process that takes flock-style locks): Shared and LockWrite
// take a shared lock, LockRead and LockReadWrite an exclusive one, and a
// conflicting lock makes FileOpen fail at once. Paths accept backslashes.
//
// FileRead delivers one chunk per call (at most kFileReadChunk bytes, and at
// most what remains), -100 at the end of the file and -1 on an error. FileWrite
// writes all the bytes and returns their count, or -1. Numbers are shared by
// the whole process and every function is thread-safe; a number belongs to one
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/text.h"

namespace platform {

enum class FileMode { StreamMode };
enum class FileAccess { Read, Write };
enum class FileLock { Shared, LockRead, LockWrite, LockReadWrite };
enum class FileWriteMode { Append, Replace };

inline constexpr std::size_t kFileReadChunk = 256 * 1024;
inline constexpr long kFileReadEnd = -100;

int FileOpen(std::string_view path, FileMode mode = FileMode::StreamMode, FileAccess access = FileAccess::Read,
             FileLock lock = FileLock::LockReadWrite, FileWriteMode write_mode = FileWriteMode::Append);

// Replaces `data` by the next chunk; returns its length, -100 at the end, -1 on error.
long FileRead(int file, blob& data);
// The same into a caller's buffer of `capacity` bytes.
long FileRead(int file, std::uint8_t* buffer, std::size_t capacity);

long FileWrite(int file, byte_span data);

// 1 when closed, -1 for an unknown number.
int FileClose(int file);

// The length in bytes of the file at `path`, -1 when it cannot be read.
long long FileLength(std::string_view path);

}  // namespace platform

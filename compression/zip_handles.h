// The table behind the archive handles of n_zlib.
//
// An archive handle is an unsigned 32-bit number; 0 never names an archive.
// The table maps each live number to one open archive (reading or writing),
// so that any number of archives can be open at once and a handle that is
// stale, 0, or of the wrong kind is recognised instead of being dereferenced.
// Numbers are not reused while the archive they name is open.
//
// Thread-safe: handles may be added, found and removed from any thread. Each
// archive carries its own mutex; callers hold it while they use the archive,
// so calls on one handle from several threads are serialised.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "pkware_crypt.h"

namespace compression::zip_handles {

struct Archive {
  virtual ~Archive() = default;
  std::mutex mu;
};

// An archive open for reading, with the state of an encrypted entry that our
// own decoder reads.
struct ReadArchive : Archive {
  explicit ReadArchive(void* unz) : unz(unz) {}
  ~ReadArchive() override;
  void* unz;                  // the unzip library's handle; null for an archive without entries
  std::string path;           // the archive file, for entries read past the library
  std::string empty_comment;  // the comment of an archive without entries
  std::unique_ptr<pkware::EntryDecoder> decoder;
  bool past_library = false;  // the decoder reads the file itself; the library has no entry open
};

// An archive open for writing, with the encoder of an encrypted entry.
struct WriteArchive : Archive {
  explicit WriteArchive(void* zip) : zip(zip) {}
  ~WriteArchive() override;
  void* zip;  // the zip library's handle
  std::unique_ptr<pkware::EntryEncoder> encoder;
  // The open entry: whether its headers have room for 64-bit sizes (a Zip64
  // extra field in its local header), and the bytes handed to it so far.
  bool entry_zip64 = false;
  std::uint64_t entry_written = 0;
  std::uint64_t entry_local_header = 0;  // the open entry's local header, in the file
  bool entry_utf8 = false;               // the open entry's name is UTF-8 (bit 11)
  // Some entry with a UTF-8 name needed Zip64 (see zipclose).
  bool made_by_to_mend = false;
  std::string path;  // the archive file
  // The archive's file stream, which the zip library writes through.
  std::FILE* file = nullptr;
  // The archive file's device and inode, so that it is never read into itself.
  bool has_file_id = false;
  std::uint64_t dev = 0, ino = 0;
};

class Table {
 public:
  static Table& instance();

  // Registers an archive; returns its number (never 0).
  std::uint32_t add(std::shared_ptr<Archive> archive);

  // The archive of that number and kind, or null.
  template <class T>
  std::shared_ptr<T> find(std::uint32_t handle) const {
    std::lock_guard lock(mu_);
    const auto it = archives_.find(handle);
    return it == archives_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }

  // Unregisters the archive of that number and kind and returns it (null if none).
  template <class T>
  std::shared_ptr<T> remove(std::uint32_t handle) {
    std::lock_guard lock(mu_);
    const auto it = archives_.find(handle);
    if (it == archives_.end()) return nullptr;
    auto typed = std::dynamic_pointer_cast<T>(it->second);
    if (typed) archives_.erase(it);
    return typed;
  }

  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::uint32_t, std::shared_ptr<Archive>> archives_;
  std::uint32_t next_ = 1;
};

}  // namespace compression::zip_handles

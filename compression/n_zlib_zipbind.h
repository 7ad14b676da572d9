// The zip library as n_zlib binds it: minizip's calls on archive handles.
//
// Each function takes the 32-bit handle of n_zlib, finds the archive in the
// handle table (a stale, 0 or wrong-kind handle gives -102) and calls the
// library under the archive's lock. Strings pass as UTF-8; stored names are
// read by the rule of n_zlib.h (UTF-8, or else code page 936). The password
// calls are built here on the library's raw entry calls and pkware_crypt,
// since the library itself neither encrypts nor decrypts; the password is
// never kept beyond the open entry's cipher state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "compression/n_zlib.h"

namespace compression::zipbind {

// Reading.
std::uint32_t unzopen(const std::string& path);
int unzclose(std::uint32_t handle);
// `buffer` is handed to the library as a narrow buffer of `size` bytes that
// starts with its text; the library writes at most `size` bytes of the comment
// and a terminator when there is room, and `buffer` becomes the buffer read up
// to its terminator, whatever the status. Bytes copied or a status.
int unzgetglobalcomment(std::uint32_t handle, std::string& buffer, std::uint32_t size);
int unzgotofirstfile(std::uint32_t handle);
int unzgotonextfile(std::uint32_t handle);
// `name` and `comment` pass as buffers of `name_size` and `comment_size`
// bytes in the same way: on success they hold the stored name and the entry
// comment, cut at those sizes; on failure what the library left in them (their
// own text when it wrote nothing). `info` is written on success only, with the
// real sizes where the central header keeps them in its Zip64 field
// (0xFFFFFFFF for a size that needs more than 32 bits).
int unzgetcurrentfileinfo(std::uint32_t handle, n_zlib::unz_fileinfo& info, std::string& name, std::uint32_t name_size,
                          std::string& comment, std::uint32_t comment_size);
// Compares `name` with the stored names as they are read; case_mode 2:
// letters compared without regard to case (ASCII). Names of 256 bytes or more
// give -102; when no entry matches (-100) the current entry stays.
int unzlocatefile(std::uint32_t handle, const std::string& name, int case_mode);
// An entry whose sizes need more than 32 bits gives -102.
int unzopencurrentfile(std::uint32_t handle);
// Entries that are not encrypted open as unzopencurrentfile does; encrypted
// ones are read through the decoder (a null password fails with -102).
int unzopencurrentfilepassword(std::uint32_t handle, const std::optional<std::string>& password);
int unzreadcurrentfile(std::uint32_t handle, std::uint8_t* buffer, unsigned size);
int unzclosecurrentfile(std::uint32_t handle);

// The current entry's real sizes, from its Zip64 extra field where the
// central header defers them there; a status as unzgetcurrentfileinfo's.
int unzgetcurrentsizes(std::uint32_t handle, std::uint64_t& uncompressed_size, std::uint64_t& compressed_size);

// Writing. An entry is opened with room for 64-bit sizes (a Zip64 extra field
// in its local header, as in the central one) when `expected_size`, the bytes
// the caller means to write, could make either of its sizes reach 4 GiB once
// deflated (and enciphered); other entries are written exactly as before. The
// bytes written into an entry are counted: a write that would take an entry
// opened without that room to where its sizes might not fit 32 bits is
// refused whole (ZIP_PARAMERROR) and nothing of it is written, so the entry
// can still be closed as a sound, shorter one. Archives whose central
// directory starts at 4 GiB or later, or that hold more than 65,535 entries,
// end with the Zip64 end records; local headers at 4 GiB or later have their
// offset in the central header's Zip64 field.
std::uint32_t zipopen(const std::string& path, int append);
// True when the file at `path` (a POSIX path) is the file of the archive
// being written under `handle`.
bool is_archive_file(std::uint32_t handle, const std::string& path);
int zipclose(std::uint32_t handle, const std::string& comment);
int zipopennewfileinzip(std::uint32_t handle, const std::string& name, const n_zlib::zip_fileinfo& info, int method,
                        int level, std::uint64_t expected_size);
// With a non-null password the entry is encrypted (deflated raw with
// zlib's default settings); `crc_for_crypting` makes the header's check byte.
int zipopennewfileinzip3(std::uint32_t handle, const std::string& name, const n_zlib::zip_fileinfo& info, int method,
                         int level, int raw, int window_bits, int mem_level, int strategy,
                         const std::optional<std::string>& password, std::uint32_t crc_for_crypting,
                         std::uint64_t expected_size);
// The most bytes an entry opened without room for 64-bit sizes takes.
std::uint64_t max_entry_without_zip64();
int zipwriteinfileinzip(std::uint32_t handle, const std::uint8_t* data, std::size_t size);
int zipclosefileinzip(std::uint32_t handle);

}  // namespace compression::zipbind

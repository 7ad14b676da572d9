// n_zlib: the compression and zip utility of the system.
//
// One-shot zlib compression of blobs and strings (the RFC 1950 stream format),
// zip archive reading, listing and writing, and a few file and system
// functions. An instance keeps no state between calls apart from is_password.
// Compression failures show a message box with the stop icon whose title names
// the function and leave the output null; zip functions return the library's
// status code, a handle (0 for none) or a boolean; file functions report by
// their result alone. Instances are cheap; use one per thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/text.h"

class n_zlib {
 public:
  using blob = platform::blob;

  // zlib return codes
  static constexpr int z_ok = 0, z_stream_end = 1, z_need_dict = 2, z_errno = -1,
                       z_stream_error = -2, z_data_error = -3, z_mem_error = -4, z_buf_error = -5,
                       z_version_error = -6;
  // zlib levels
  static constexpr int z_no_compression = 0, z_best_speed = 1, z_best_compression = 9,
                       z_default_compression = -1;
  // zlib strategies
  static constexpr int z_filtered = 1, z_huffman_only = 2, z_rle = 3, z_fixed = 4,
                       z_default_strategy = 0;
  // zlib data types and method
  static constexpr int z_binary = 0, z_text = 1, z_ascii = 1, z_unknown = 2, z_deflated = 8;
  // unzip codes
  static constexpr int unz_ok = 0, unz_end_of_list_of_file = -100, unz_errno = -1, unz_eof = 0,
                       unz_paramerror = -102, unz_badzipfile = -103, unz_internalerror = -104,
                       unz_crcerror = -105;
  // zip codes
  static constexpr int zip_ok = 0, zip_errno = -1, zip_paramerror = -102, zip_internalerror = -104;
  // deflate parameters
  static constexpr int def_mem_level = 8, max_wbits = 15;
  // file handle
  static constexpr long invalid_handle_value = -1;
  // file access, sharing and creation
  static constexpr std::uint32_t generic_read = 0x80000000u, generic_write = 0x40000000u,
                                 file_share_read = 1, file_share_write = 2;
  static constexpr std::uint32_t create_new = 1, create_always = 2, open_existing = 3,
                                 open_always = 4, truncate_existing = 5;

  // The archive password; empty means none.
  std::string is_password;

  // ---- buffer compression ----

  // ---- end of buffer compression ----

  // ---- file and system utilities ----

  // ---- end of file and system utilities ----

  // ---- zip archives: reading, listing, writing ----
  //
  // Archives are read and written through minizip. An archive handle is an
  // unsigned 32-bit number, 0 meaning that no archive was opened; the caller
  // owns it and ends it with of_unzclose or of_zipclose. Handles are kept in a
  // process-wide table, so any number of archives may be open at once, on any
  // n_zlib object; a stale or wrong handle gives unz_paramerror/zip_paramerror.
  // One handle is used by one thread at a time (calls on it are serialised).
  //
  // Names, comments and passwords cross the library as UTF-8, for reading and
  // writing alike. Entries whose names are not plain ASCII are written with the
  // language-encoding flag (bit 11); reading does not look at it. Stored names
  // that are not UTF-8 are read with U+FFFD for each bad byte.
  //
  // Encryption is the traditional zip encryption, done by this class itself
  // over the library's raw entry calls. Reading an encrypted entry checks the
  // header's check byte (a wrong password fails the first read with
  // z_data_error), the entry's size and its CRC-32 (unz_crcerror when the entry
  // is closed after being read to its end).
  //
  // The listing of of_directory has one row per entry, ten TAB-terminated
  // fields, rows joined by CR LF. Its fixed text forms:
  //   date and time  "YYYY-MM-DD HH:MM:SS", the local time stored in the
  //                  archive; a stored date that is no calendar date gives
  //                  1900-01-01 and a time that is none 00:00:00;
  //   ratio          the double compressed/uncompressed with up to 15
  //                  significant digits and no trailing zeros ("0.25", "1",
  //                  "0.333333333333333"); "0" for an empty entry.

  // The library's broken-down time: six 16-bit values, each followed by a gap.
  struct tm_unz {
    std::uint16_t tm_sec = 0, tm_gap1 = 0, tm_min = 0, tm_gap2 = 0, tm_hour = 0, tm_gap3 = 0;
    std::uint16_t tm_mday = 0, tm_gap4 = 0, tm_mon = 0, tm_gap5 = 0, tm_year = 0, tm_gap6 = 0;
  };

  // The library's information on the current entry of an archive being read.
  struct unz_fileinfo {
    std::uint32_t version = 0, version_needed = 0, flag = 0, compression_method = 0, dosdate = 0,
                  crc = 0, compressed_size = 0, uncompressed_size = 0, size_filename = 0,
                  size_file_extra = 0, size_file_comment = 0, disk_num_start = 0, internal_fa = 0,
                  external_fa = 0;
    tm_unz tmu_date;
  };

  // The library's information for a new entry of an archive being written.
  struct zip_fileinfo {
    tm_unz tmz_date;
    std::uint32_t dos_date = 0, internal_fa = 0, external_fa = 0;
  };

  // Reading. of_unzopen shows "The zip file is invalid or can't be found!"
  // and returns 0 when the archive cannot be opened.
  std::uint32_t of_unzopen(const std::string& as_filename);
  int of_unzclose(std::uint32_t aul_unzfile);
  // The archive comment, at most 500 bytes; 500 blanks for a bad handle.
  std::string of_unzgetglobalcomment(std::uint32_t aul_unzfile);
  // 0 while there is a current entry, -100 after the last; -102..-105 show a message.
  int of_unzgotofirstfile(std::uint32_t aul_unzfile);
  int of_unzgotonextfile(std::uint32_t aul_unzfile);
  bool of_currentfilehaspassword(std::uint32_t aul_unzfile);
  // Reads the open entry into a blob of aul_destlen bytes (0x20 where nothing
  // was read); returns the last read result: 0 at the end, negative on error.
  int of_unzreadcurrentfile(std::uint32_t aul_unzfile, blob& ablob_data, std::uint32_t aul_destlen);
  int of_unzclosecurrentfile(std::uint32_t aul_unzfile);
  // Extract the entry named (case-insensitively; "" means the current entry).
  // Both return false when the entry cannot be located, opened, read to its
  // end with its recorded size, or fails its CRC check; of_extractfile then
  // leaves the bytes written so far in the output file.
  bool of_extractblob(std::uint32_t aul_unzfile, const std::string& as_filename, blob& ablob_data);
  bool of_extractfile(std::uint32_t aul_unzfile, const std::string& as_filename,
                      const std::string& as_nameinzip);
  // The archive password; "" means none, null (nullopt) counts as a password.
  void of_setpassword(std::optional<std::string> as_password);
  std::optional<std::string> of_getpassword() const;

  // Listing.
  int of_unzgetcurrentfileinfo(std::uint32_t aul_unzfile, std::string& as_fullname,
                               std::string& as_name, std::string& as_path, std::uint32_t& aul_usize,
                               std::uint32_t& aul_csize, platform::DateTime& adt_datetime,
                               bool& ab_password, bool& ab_readonly, bool& ab_hidden,
                               bool& ab_system, bool& ab_subdir, bool& ab_archive);
  // A null ab_subdir lists folder entries as true does.
  std::string of_directory(const std::string& as_filename, std::optional<bool> ab_subdir);

  // Writing. of_zipopen shows "The zip file could not be opened!" and returns
  // 0 when the archive cannot be created. The import functions return -1 for
  // a disk file or folder that cannot be found or opened.
  std::uint32_t of_zipopen(const std::string& as_filename);
  int of_zipclose(std::uint32_t aul_zipfile, const std::string& as_comment);
  int of_zipopennewfileinzip(std::uint32_t aul_zipfile, const std::string& as_filename,
                             const std::string& as_nameinzip);
  int of_zipwriteinfileinzip(std::uint32_t aul_zipfile, const blob& ablob_data);
  int of_zipclosefileinzip(std::uint32_t aul_zipfile);
  int of_importfile(std::uint32_t aul_zipfile, const std::string& as_filename,
                    const std::string& as_nameinzip);
  int of_importblob(std::uint32_t aul_zipfile, const std::string& as_filename,
                    const blob& ablob_data);
  int of_importfolder(std::uint32_t aul_zipfile, const std::string& as_folder,
                      const std::string& as_subfolder);
  int of_importfolder(std::uint32_t aul_zipfile, const std::string& as_folder);

 private:
  // True when is_password holds the empty string (no password). is_password
  // itself cannot hold null; a null password set through of_setpassword is
  // kept as this flag with is_password empty.
  bool no_password() const { return is_password.empty() && !ib_password_null_; }
  std::optional<std::string> password_value() const;
  bool ib_password_null_ = false;

 public:
  // ---- end of zip archives ----
};

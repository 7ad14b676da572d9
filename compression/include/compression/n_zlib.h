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

namespace compression {

class n_zlib {
 public:
  using blob = platform::blob;

  // zlib return codes
  static constexpr int z_ok = 0, z_stream_end = 1, z_need_dict = 2, z_errno = -1, z_stream_error = -2,
                       z_data_error = -3, z_mem_error = -4, z_buf_error = -5, z_version_error = -6;
  // zlib levels
  static constexpr int z_no_compression = 0, z_best_speed = 1, z_best_compression = 9, z_default_compression = -1;
  // zlib strategies
  static constexpr int z_filtered = 1, z_huffman_only = 2, z_rle = 3, z_fixed = 4, z_default_strategy = 0;
  // zlib data types and method
  static constexpr int z_binary = 0, z_text = 1, z_ascii = 1, z_unknown = 2, z_deflated = 8;
  // unzip codes
  static constexpr int unz_ok = 0, unz_end_of_list_of_file = -100, unz_errno = -1, unz_eof = 0, unz_paramerror = -102,
                       unz_badzipfile = -103, unz_internalerror = -104, unz_crcerror = -105;
  // zip codes
  static constexpr int zip_ok = 0, zip_errno = -1, zip_paramerror = -102, zip_internalerror = -104;
  // deflate parameters
  static constexpr int def_mem_level = 8, max_wbits = 15;
  // file handle
  static constexpr long invalid_handle_value = -1;
  // file access, sharing and creation
  static constexpr std::uint32_t generic_read = 0x80000000u, generic_write = 0x40000000u, file_share_read = 1,
                                 file_share_write = 2;
  static constexpr std::uint32_t create_new = 1, create_always = 2, open_existing = 3, open_always = 4,
                                 truncate_existing = 5;

  // The archive password; empty means none.
  std::string is_password;

  // ---- buffer compression ----
  //
  // One-shot zlib (RFC 1950) compression of a blob or of the UTF-8 bytes of a
  // string, and decompression into a blob or a string. A failure shows a
  // message box with the stop icon, titled "ZLib Error in of_Compress",
  // "ZLib Error in of_Compress2" or "ZLib Error in of_UnCompress", sets the
  // output to null (std::nullopt; "" for the string form of of_uncompress) and
  // returns false. The result blob is exactly the bytes produced.
  //
  // A byte_span overload of each blob form works on a slice of a larger blob
  // without a copy; it behaves exactly as the blob form.
  //
  // Capacities: of_compress works in srclen + srclen / 100 + 12 bytes
  // (srclen * 1.01 + 12, hundredths dropped). No work buffer is ever larger
  // than the largest blob (max_blob_length); a capacity above it, or one that
  // cannot be allocated, fails as "Not enough memory!". A decompression length
  // far above the real size costs address space, not filled memory.

  // The largest blob the runtime can hold (a signed 32-bit length).
  static constexpr std::uint64_t max_blob_length = 2147483647u;

  // The work-buffer capacity that of_compress and of_compress2 give zlib for
  // a source of `source_length` bytes.
  static std::uint64_t compress_capacity(std::uint64_t source_length) noexcept;

  bool of_compress(const blob& ablob_source, std::optional<blob>& ablob_dest);
  bool of_compress(platform::byte_span ablob_source, std::optional<blob>& ablob_dest);
  // Compresses the UTF-8 bytes of the text (one byte per ASCII character).
  bool of_compress(const std::string& as_source, std::optional<blob>& ablob_dest);

  // As of_compress, at the zlib level `aul_level` (0..9; 4294967295 reaches
  // zlib as -1, the default; anything else fails as "Undefined error: -2").
  bool of_compress2(const blob& ablob_source, std::optional<blob>& ablob_dest, std::uint32_t aul_level);
  bool of_compress2(platform::byte_span ablob_source, std::optional<blob>& ablob_dest, std::uint32_t aul_level);
  bool of_compress2(const std::string& as_source, std::optional<blob>& ablob_dest, std::uint32_t aul_level);

  // Restores at most `aul_destlen` bytes (the exact or a larger uncompressed
  // size); a smaller size fails as "Not enough room in the output buffer!".
  bool of_uncompress(const blob& ablob_src, std::uint32_t aul_destlen, std::optional<blob>& ablob_dest);
  bool of_uncompress(platform::byte_span ablob_src, std::uint32_t aul_destlen, std::optional<blob>& ablob_dest);
  // Uncompresses `source` into the `dest_len` bytes at `dest`, showing no
  // message: true only when the stream holds exactly that many bytes. For a
  // caller that restores pieces side by side and, when any fails, goes
  // through of_uncompress on its own thread so that the messages are shown
  // as usual. Thread-safe.
  static bool uncompress_exact(platform::byte_span source, std::uint8_t* dest, std::size_t dest_len);
  // Restores a text of at most `aul_destlen` characters (UTF-16 code units)
  // that of_compress(string) compressed; the bytes are read as UTF-8. A longer
  // text fails as "Not enough room in the output buffer!". On failure
  // `as_dest` is "".
  bool of_uncompress(const blob& ablob_src, std::uint32_t aul_destlen, std::string& as_dest);

  // The version text of the zlib in use.
  std::string of_zlibversion();

  // zlib bindings, called as the object's own functions. Buffers are written
  // in place and never beyond their size: a capacity above the buffer's size
  // is cut to it.
  static std::uint32_t crc32(std::uint32_t crc, const blob& buf, std::int32_t len);
  static std::string zlibversion();
  static std::int16_t compress(blob& dest, std::uint32_t& destlen, const blob& src, std::uint32_t srclen);
  static std::int16_t compress2(blob& dest, std::uint32_t& destlen, const blob& src, std::uint32_t srclen,
                                std::uint32_t level);
  static std::int16_t uncompress(blob& dest, std::uint32_t& destlen, const blob& src, std::uint32_t srclen);

  // ---- end of buffer compression ----

  // ---- file and system utilities ----
  //
  // Whole files to and from blobs, a file's CRC-32, replace-all, the type name
  // of a file name, the last system error's text, MIME sniffing, a file's text
  // flag and a bit test. None of them shows a message; each reports by its
  // result. Paths may use "\\" or "/" between their parts: every "\\" is
  // taken as "/", as a Windows path means it.
  //
  // Null: where a result may be null it is a std::optional (of_findmimefromdata),
  // as is the number of of_checkbit; of_readfile sets its blob to null
  // (std::nullopt) when the read fails after the file opened. The texts of
  // of_replaceall are never null here.

  // Win32 records filled by the bindings below. Texts (cfilename, ...) hold
  // UTF-8, read up to their terminating zero.
  struct filetime {
    std::uint32_t dwlowdatetime = 0;
    std::uint32_t dwhighdatetime = 0;
  };
  struct win32_find_data {
    std::uint32_t dwfileattributes = 0;
    filetime ftcreationtime;
    filetime ftlastaccesstime;
    filetime ftlastwritetime;
    std::uint32_t nfilesizehigh = 0;
    std::uint32_t nfilesizelow = 0;
    std::uint32_t dwreserved0 = 0;
    std::uint32_t dwreserved1 = 0;
    std::string cfilename;           // at most 259 UTF-16 units
    std::string calternatefilename;  // at most 13 UTF-16 units
  };
  struct systemtime {
    std::uint16_t wyear = 0;
    std::uint16_t wmonth = 0;
    std::uint16_t wdayofweek = 0;
    std::uint16_t wday = 0;
    std::uint16_t whour = 0;
    std::uint16_t wminute = 0;
    std::uint16_t wsecond = 0;
    std::uint16_t wmilliseconds = 0;
  };
  struct shfileinfo {
    std::int32_t hicon = 0;
    std::int32_t iicon = 0;
    std::int32_t dwattributes = 0;
    std::string szdisplayname;  // at most 259 UTF-16 units
    std::string sztypename;     // at most 79 UTF-16 units
  };

  // Flags of of_getfiledescription and of_getlasterror.
  static constexpr std::int32_t shgfi_typename = 1024, shgfi_usefileattributes = 16;
  static constexpr std::uint32_t format_message_from_system = 4096, lang_neutral = 0;

  // True with the whole file in `ablob_data`. A file that cannot be opened
  // (missing, a folder, open for writing elsewhere) gives false with
  // `ablob_data` unchanged; a failed read (a file above max_blob_length
  // included) gives false with it null. The blob
  // holds exactly the bytes read: never more than the file's length when it
  // was opened, fewer when the file shrank meanwhile.
  bool of_readfile(const std::string& as_filename, std::optional<blob>& ablob_data);
  // True when the blob was written to a new or emptied file.
  bool of_writefile(const std::string& as_filename, const blob& ablob_data);
  // CRC-32 of the file's bytes (as read by of_readfile); 0 when it cannot be read.
  std::uint32_t of_getfilecrc(const std::string& as_filename);
  // `as_oldstring` with every occurrence of `as_findstr` (case-sensitive)
  // replaced by `as_replace`; replaced text is not searched again.
  std::string of_replaceall(const std::string& as_oldstring, const std::string& as_findstr,
                            const std::string& as_replace);
  // The type name of the file name's extension (the file need not exist), "" on failure.
  std::string of_getfiledescription(const std::string& as_filename);
  // The system's text for the calling thread's last error code, untrimmed, or
  // 200 spaces when the system has no text for it.
  std::string of_getlasterror();
  // The MIME type sniffed from the data, with the file name as a hint; null on failure.
  std::optional<std::string> of_findmimefromdata(const std::string& as_filename, blob& ablob_data);
  // 1 when the file's first 256 bytes sniff as text, 0 for other data, 2 when
  // the file cannot be opened for reading.
  std::int16_t of_internal_fa(const std::string& as_filename);
  // True when bit `ai_bit` (1 = least significant) of the number is set;
  // false for a null number and for bits 0 and above 32.
  bool of_checkbit(std::optional<std::uint32_t> aul_number, std::uint16_t ai_bit);

  // Windows bindings, called as the object's own functions; they stand in for
  // kernel32, urlmon and shell32 on this platform. Handles are 32-bit values,
  // -1 (invalid_handle_value) for none. Security attributes, templates,
  // overlapped and bind-context arguments must be 0.
  std::int32_t createfile(const std::string& lpfilename, std::uint32_t dwdesiredaccess, std::uint32_t dwsharemode,
                          std::uint32_t lpsecurityattributes, std::uint32_t dwcreationdisposition,
                          std::uint32_t dwflagsandattributes, std::uint32_t htemplatefile);
  // Reads into the start of `lpbuffer`; fails when asked for more than it holds.
  bool readfile(std::int32_t hfile, blob& lpbuffer, std::uint32_t nnumberofbytestoread,
                std::uint32_t& lpnumberofbytesread, std::uint32_t lpoverlapped);
  bool writefile(std::int32_t hfile, const blob& lpbuffer, std::uint32_t nnumberofbytestowrite,
                 std::uint32_t& lpnumberofbyteswritten, std::uint32_t lpoverlapped);
  bool closehandle(std::int32_t hobject);
  // A file name, or a pattern whose last part holds * and ? ("*.*" matches
  // every name, "." and ".." included, as on Windows).
  std::int32_t findfirstfile(std::string& filename, win32_find_data& findfiledata);
  bool findnextfile(std::uint32_t handle, win32_find_data& findfiledata);
  bool findclose(std::uint32_t handle);
  bool filetimetolocalfiletime(filetime& lpfiletime, filetime& lplocalfiletime);
  bool filetimetosystemtime(filetime& lpfiletime, systemtime& lpsystemtime);
  // 0 (S_OK) with the MIME type in `ppwzmimeout`; the text is owned by the
  // caller (no address to release).
  std::int32_t findmimefromdata(std::uint32_t pbc, const std::string& pwzurl, const blob& pbuffer, std::uint32_t cbsize,
                                std::uint32_t pwzmimeproposed, std::uint32_t dwmimeflags, std::u16string& ppwzmimeout,
                                std::uint32_t dwreserved);
  // 1 with `psfi.sztypename` filled (uflags shgfi_typename + shgfi_usefileattributes).
  std::uint32_t shgetfileinfo(const std::string& pszpath, std::int32_t dwfileattributes, shfileinfo& psfi,
                              std::int32_t cbfileinfo, std::int32_t uflags);
  // Copies `length` bytes from `source` into the start of `destination`, never
  // more than `destination` holds.
  void copymemory(blob& destination, const void* source, std::int32_t length);
  std::uint32_t getlasterror();
  // Writes the system's text for `dwmessageid` into `lpbuffer` when it fits
  // in `nsize` characters with its terminating zero; returns its length in
  // characters, 0 (buffer unchanged) when there is no text or it does not fit.
  std::uint32_t formatmessage(std::uint32_t dwflags, std::uint32_t lpsource, std::uint32_t dwmessageid,
                              std::uint32_t dwlanguageid, std::string& lpbuffer, std::uint32_t nsize,
                              std::uint32_t arguments);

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
  // Names, comments and passwords cross the library as UTF-8. Entries whose
  // names are not plain ASCII are written in UTF-8 with the language-encoding
  // flag (bit 11). A stored name is read as UTF-8 when bit 11 is set, or when
  // it is well-formed UTF-8 without it; any other name without bit 11 is read
  // in code page 936 (GBK, with 0x80 as the euro sign), as Windows tools on a
  // Chinese system write names. A byte that forms no character reads as
  // U+FFFD. Locating an entry compares these decoded names, so the name that
  // the listing shows finds its entry; the stored bytes of a GBK name do not.
  // Comments are read as UTF-8.
  //
  // Sizes: where a central header holds 0xFFFFFFFF and defers the value to
  // its Zip64 extra field (zip -fz, streaming writers), the field's value is
  // listed and read, entries and archives of any size. The 32-bit
  // out-arguments of of_unzgetcurrentfileinfo give a size of 4 GiB or more as
  // 0xFFFFFFFF; the listing of of_directory shows the true size. Such entries,
  // encrypted ones and empty deflated ones are read by this class itself, in
  // chunks, checking the real size, the deflate stream and the CRC-32.
  //
  // Writing: an entry gets Zip64 headers when the size of its disk file (or
  // blob) could make it reach 4 GiB once deflated; an archive gets the Zip64
  // end records when its central directory starts at 4 GiB or later. An
  // entry opened for a smaller file takes at most about 4 GiB less 1.3 MiB: a
  // write beyond that fails whole with zip_paramerror, and the entry can be
  // closed as a sound, shorter one. Other entries are written as before.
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
    std::uint32_t version = 0, version_needed = 0, flag = 0, compression_method = 0, dosdate = 0, crc = 0,
                  compressed_size = 0, uncompressed_size = 0, size_filename = 0, size_file_extra = 0,
                  size_file_comment = 0, disk_num_start = 0, internal_fa = 0, external_fa = 0;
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
  // of_extractblob reserves the recorded size at once when the entry's
  // compressed data can yield it (stored: its compressed size; deflated:
  // 1,032 times that); beyond that bound the blob grows only as the data
  // arrive, so a forged size costs nothing it does not deliver.
  // Both return false when the entry cannot be located, opened, read to its
  // end with its recorded size, or fails its CRC check (or, for
  // of_extractfile, written whole). of_extractblob then leaves ablob_data as
  // it was, without a message of its own; of_extractfile shows "Error
  // extracting file '" + as_nameinzip + "' within archive!", the text of a
  // failed first read. of_extractfile writes a new file beside the target
  // and puts it in the target's place only on success: a failed extraction
  // leaves an existing file as it was and creates none. The target keeps its
  // permission bits; a symbolic link keeps pointing at the file replaced.
  bool of_extractblob(std::uint32_t aul_unzfile, const std::string& as_filename, blob& ablob_data);
  bool of_extractfile(std::uint32_t aul_unzfile, const std::string& as_filename, const std::string& as_nameinzip);
  // The archive password; "" means none, null (nullopt) counts as a password.
  void of_setpassword(std::optional<std::string> as_password);
  std::optional<std::string> of_getpassword() const;

  // Listing.
  int of_unzgetcurrentfileinfo(std::uint32_t aul_unzfile, std::string& as_fullname, std::string& as_name,
                               std::string& as_path, std::uint32_t& aul_usize, std::uint32_t& aul_csize,
                               platform::DateTime& adt_datetime, bool& ab_password, bool& ab_readonly, bool& ab_hidden,
                               bool& ab_system, bool& ab_subdir, bool& ab_archive);
  // A null ab_subdir lists folder entries as true does.
  std::string of_directory(const std::string& as_filename, std::optional<bool> ab_subdir);

  // Writing. of_zipopen shows "The zip file could not be opened!" and returns
  // 0 when the archive cannot be created. The import functions return -1 for
  // a disk file or folder that cannot be found or opened; of_importfile
  // takes the archive's own file (being written) for one that cannot be
  // opened, so a folder import passes over an archive written inside it.
  // of_importfile and
  // of_importblob close the entry they opened whatever happens, and return the
  // status of closing it, or else that of a write that failed, or -1 when a
  // read of the disk file failed before its end: an entry left short is never
  // reported as added (it stays in the archive, as written). of_importblob
  // stores a name with "/" for every "\\", as of_importfile does.
  // of_importfolder goes on past a file that cannot be added or a subfolder
  // that cannot be listed and then returns the status of the first such
  // failure (0 when every file went in); it passes over the archive's own file
  // without a failure. It follows symbolic links but enters each folder (by
  // device and inode) once per call, so a link to an ancestor or a second
  // link to the same folder adds nothing.
  std::uint32_t of_zipopen(const std::string& as_filename);
  int of_zipclose(std::uint32_t aul_zipfile, const std::string& as_comment);
  int of_zipopennewfileinzip(std::uint32_t aul_zipfile, const std::string& as_filename,
                             const std::string& as_nameinzip);
  int of_zipwriteinfileinzip(std::uint32_t aul_zipfile, const blob& ablob_data);
  int of_zipclosefileinzip(std::uint32_t aul_zipfile);
  int of_importfile(std::uint32_t aul_zipfile, const std::string& as_filename, const std::string& as_nameinzip);
  int of_importblob(std::uint32_t aul_zipfile, const std::string& as_filename, const blob& ablob_data);
  int of_importfolder(std::uint32_t aul_zipfile, const std::string& as_folder, const std::string& as_subfolder);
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

}  // namespace compression

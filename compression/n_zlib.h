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
  // cannot be allocated, fails as "Not enough memory!".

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
  bool of_compress2(const blob& ablob_source, std::optional<blob>& ablob_dest,
                    std::uint32_t aul_level);
  bool of_compress2(platform::byte_span ablob_source, std::optional<blob>& ablob_dest,
                    std::uint32_t aul_level);
  bool of_compress2(const std::string& as_source, std::optional<blob>& ablob_dest,
                    std::uint32_t aul_level);

  // Restores at most `aul_destlen` bytes (the exact or a larger uncompressed
  // size); a smaller size fails as "Not enough room in the output buffer!".
  bool of_uncompress(const blob& ablob_src, std::uint32_t aul_destlen,
                     std::optional<blob>& ablob_dest);
  bool of_uncompress(platform::byte_span ablob_src, std::uint32_t aul_destlen,
                     std::optional<blob>& ablob_dest);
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
  static std::int16_t compress(blob& dest, std::uint32_t& destlen, const blob& src,
                               std::uint32_t srclen);
  static std::int16_t compress2(blob& dest, std::uint32_t& destlen, const blob& src,
                                std::uint32_t srclen, std::uint32_t level);
  static std::int16_t uncompress(blob& dest, std::uint32_t& destlen, const blob& src,
                                 std::uint32_t srclen);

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
  std::optional<std::string> of_findmimefromdata(const std::string& as_filename,
                                                 blob& ablob_data);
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
  std::int32_t createfile(const std::string& lpfilename, std::uint32_t dwdesiredaccess,
                          std::uint32_t dwsharemode, std::uint32_t lpsecurityattributes,
                          std::uint32_t dwcreationdisposition, std::uint32_t dwflagsandattributes,
                          std::uint32_t htemplatefile);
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
  std::int32_t findmimefromdata(std::uint32_t pbc, const std::string& pwzurl, const blob& pbuffer,
                                std::uint32_t cbsize, std::uint32_t pwzmimeproposed,
                                std::uint32_t dwmimeflags, std::u16string& ppwzmimeout,
                                std::uint32_t dwreserved);
  // 1 with `psfi.sztypename` filled (uflags shgfi_typename + shgfi_usefileattributes).
  std::uint32_t shgetfileinfo(const std::string& pszpath, std::int32_t dwfileattributes,
                              shfileinfo& psfi, std::int32_t cbfileinfo, std::int32_t uflags);
  // Copies `length` bytes from `source` into the start of `destination`, never
  // more than `destination` holds.
  void copymemory(blob& destination, const void* source, std::int32_t length);
  std::uint32_t getlasterror();
  // Writes the system's text for `dwmessageid` into `lpbuffer` when it fits
  // in `nsize` characters with its terminating zero; returns its length in
  // characters, 0 (buffer unchanged) when there is no text or it does not fit.
  std::uint32_t formatmessage(std::uint32_t dwflags, std::uint32_t lpsource,
                              std::uint32_t dwmessageid, std::uint32_t dwlanguageid,
                              std::string& lpbuffer, std::uint32_t nsize, std::uint32_t arguments);

  // ---- end of file and system utilities ----

  // ---- zip archives: reading, listing, writing ----

  // ---- end of zip archives ----
};

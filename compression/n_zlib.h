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

  // ---- end of buffer compression ----

  // ---- file and system utilities ----

  // ---- end of file and system utilities ----

  // ---- zip archives: reading, listing, writing ----

  // ---- end of zip archives ----
};

// n_quillclient: the remote data client.
//
// DataWindows, DataStores and drop-down DataWindows retrieve and save their
// rows through the data server, a SOAP web service reached through the proxy
// `my_soap`. The constructor reads "System.ini" once, builds the service URL,
// creates the SOAP connection and the proxy and keeps the database settings in
// `istr_config`; every request but the server-date query carries a copy of
// them (of_config_init). Payload blobs travel as compressed pieces of at most
// `li_zip_max` bytes (of_parts_compress / of_parts_uncompress).
//
// Configuration: the default constructor reads "System.ini" from the current
// working directory (the folder the application was started in, as the
// runtime's profile functions resolve a bare name); the other constructor
// reads the file it is given. A missing file, section or key gives the
// defaults; the file is read as UTF-8 (a BOM is allowed), section and key
// names compare without regard to letter case, the first occurrence of a key
// counts, values are taken as written apart from blanks around them (";" and
// "#" start a comment only at the start of a line). The password is kept only
// in `istr_config.logpass`, is sent with each request as the data server
// expects, and is never logged or put into an error text.
//
// Failures of a server call (transport, HTTP, SOAP fault, a proxy never
// created) raise platform::RuntimeError and are not caught here. Client checks
// report by return codes and message boxes, as each function says.
//
// Sources: n_quillclient.cpp holds the members, the constructor and
// destructor, the probes, the request settings, the payload pieces and the
// typed arguments; each later area keeps its functions in its own
// n_quillclient_<area>.cpp (retrieve, sqlselect, update, sql ...) under the
// section comments below.
//
// One thread: an instance must not be used from two threads at once. The
// instance variables are public, as the runtime's are; callers may read them
// and may set `li_config_num` and `istr_config01` .. `istr_config09`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/n_quillserversoap.h"
#include "client/soapconnection.h"
#include "compression/n_zlib.h"
#include "wire/protocol.h"
#include "wire/records.h"
#include "platform/any.h"
#include "platform/datetime.h"
#include "platform/text.h"

class n_quillclient {
 public:
  using blob = platform::blob;

  // The configuration file read by the default constructor.
  static constexpr const char* kConfigFile = "System.ini";

  // Reads "System.ini" from the current working directory.
  n_quillclient();
  // Reads the configuration from `ini_file`.
  explicit n_quillclient(const std::filesystem::path& ini_file);
  // Destroys the proxy, then the SOAP connection.
  ~n_quillclient();
  n_quillclient(const n_quillclient&) = delete;
  n_quillclient& operator=(const n_quillclient&) = delete;

  // ---- instance variables, in declaration order ----

  std::unique_ptr<soapconnection> i_conn;  // the SOAP connection
  n_quillserversoap my_soap;               // the proxy of every server call
  n_zlib in_zlib;                          // compression of every payload
  std::uint32_t li_zip_max = quill::wire::kPieceSize;      // largest uncompressed piece, bytes
  tns__str_config istr_config;             // the settings from "System.ini"
  tns__str_config istr_config01, istr_config02, istr_config03, istr_config04, istr_config05,
      istr_config06, istr_config07, istr_config08, istr_config09;
  std::int16_t li_config_num = 0;  // 1..9 select istr_config01..09 in of_config_init
  std::string is_wsdl;             // the service URL

  // ---- connection and server probes ----

  // The data server's date and time (raises as every server call does).
  platform::DateTime of_getserverdate();
  // Always true; sends nothing.
  bool of_checkserver();

  // ---- request settings ----

  // Sets strdw_1.istr_config to a copy of the chosen settings (istr_config, or
  // istr_config01..09 when li_config_num is 1..9); nothing else changes.
  void of_config_init(tns__str_dw& strdw_1) const;

  // ---- payload pieces ----

  // Cuts `ab_sorce` into pieces of li_zip_max bytes (the last holds the rest;
  // an empty blob is one empty piece) and writes piece i's length to
  // ai_size[i] and its compressed form to dwo_blob[i]. The arrays grow as
  // needed and are never cleared or shortened; elements beyond the pieces keep
  // what they held. A piece that fails to compress is left empty (after the
  // compression object's message).
  void of_parts_compress(const blob& ab_sorce, std::vector<std::int32_t>& ai_size,
                         std::vector<blob>& dwo_blob);
  // Decompresses every piece with its size and joins them; no pieces give an
  // empty blob. Null (after the compression object's message) when a piece
  // fails, when its size is missing (ai_size shorter than ab_sorce) or when the
  // size cannot be right (negative, or more than a zlib stream of that length
  // can hold); the remaining pieces are still tried, nothing is allocated for
  // an impossible size. Extra sizes are ignored. (A piece without a usable
  // size is shown to the compression object with one byte of room, which
  // reports it; only a piece that holds at most one byte gets no message.)
  std::optional<blob> of_parts_uncompress(const std::vector<blob>& ab_sorce,
                                          const std::vector<std::int32_t>& ai_size);

  // ---- typed retrieval arguments ----

  // Turns the value in `aa_any`, or each item in order when it holds an array,
  // into astr_retrieve[i]: ai_kind 1, as_type the class name, and one value
  // field by that name ("string" as_string, "datetime" adt_datetime, "date"
  // ad_date at 00:00:00, any other name adb_num as a double; a null value
  // leaves that field null). Other fields and records keep what they held;
  // the array grows as needed.
  void of_retrieve_init(std::vector<tns__str_retrieve>& astr_retrieve, const platform::any& aa_any);

  // ---- retrieval into DataWindows, DataStores and child DataWindows ----
  // ---- SELECT lookup, syntax from SQL, drop-down retrieval ----
  // ---- saving one or several DataWindows and DataStores ----
  // ---- dynamic SQL, value and column selects, blob columns, procedures ----

 private:
  void configure(const std::filesystem::path& ini_file);
};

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
#include "datawindow/datawindow.h"
#include "platform/any.h"
#include "platform/datetime.h"
#include "platform/text.h"
#include "wire/protocol.h"
#include "wire/records.h"

namespace client {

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

  std::unique_ptr<soapconnection> i_conn;       // the SOAP connection
  n_quillserversoap my_soap;                    // the proxy of every server call
  compression::n_zlib in_zlib;                  // compression of every payload
  std::uint32_t li_zip_max = wire::kPieceSize;  // largest uncompressed piece, bytes
  wire::tns__str_config istr_config;            // the settings from "System.ini"
  wire::tns__str_config istr_config01, istr_config02, istr_config03, istr_config04, istr_config05, istr_config06,
      istr_config07, istr_config08, istr_config09;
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
  void of_config_init(wire::tns__str_dw& strdw_1) const;

  // ---- payload pieces ----

  // Cuts `ab_sorce` into pieces of li_zip_max bytes (the last holds the rest;
  // an empty blob is one empty piece) and writes piece i's length to
  // ai_size[i] and its compressed form to dwo_blob[i]. The arrays grow as
  // needed and are never cleared or shortened; elements beyond the pieces keep
  // what they held. A piece that fails to compress is left empty (after the
  // compression object's message).
  void of_parts_compress(const blob& ab_sorce, std::vector<std::int32_t>& ai_size, std::vector<blob>& dwo_blob);
  // Decompresses every piece with its size and joins them; no pieces give an
  // empty blob. Null (after the compression object's message) when a piece
  // fails, when its size is missing (ai_size shorter than ab_sorce) or when the
  // size cannot be right (negative, or more than a zlib stream of that length
  // can hold); the remaining pieces are still tried, nothing is allocated for
  // an impossible size. Extra sizes are ignored. (A piece without a usable
  // size is shown to the compression object with one byte of room, which
  // reports it; only a piece that holds at most one byte gets no message.)
  std::optional<blob> of_parts_uncompress(const std::vector<blob>& ab_sorce, const std::vector<std::int32_t>& ai_size);

  // ---- typed retrieval arguments ----

  // Turns the value in `aa_any`, or each item in order when it holds an array,
  // into astr_retrieve[i]: ai_kind 1, as_type the class name, and one value
  // field by that name ("string" as_string, "datetime" adt_datetime, "date"
  // ad_date at 00:00:00, any other name adb_num as a double; a null value
  // leaves that field null). Other fields and records keep what they held;
  // the array grows as needed.
  void of_retrieve_init(std::vector<wire::tns__str_retrieve>& astr_retrieve, const platform::any& aa_any);

  // ---- retrieval into DataWindows, DataStores and child DataWindows ----
  // (n_quillclient_retrieve.cpp)
  //
  // One of_retrieve request each (plus the SELECT lookup's own request when
  // the target's statement is in painter form). Results: 1 when a control's
  // or DataStore's DataObject names no loadable object (nothing sent), -1 for
  // an empty syntax (nothing sent), otherwise the server's result as it came,
  // null included. A result of 0 or more applies the answer's full state (a
  // child gets the rows of a temporary DataStore); after every request that
  // returned, the statement of the SELECT lookup is written back with Modify.
  // A server call that fails raises platform::RuntimeError and nothing after
  // it runs. Reports: the `as_err_return` forms set the server's text (or
  // "客户端数据窗口语法为空."); the plain forms show MessageBox("", is_return)
  // for exactly -1; the typed forms show MessageBox("错误", is_return) when the
  // answer's ii_return is negative. A stale child (its parent dropped it)
  // raises the runtime's null-object error.
  std::optional<std::int32_t> retrieve(datawindow::DataWindowControl& as_dwname, std::string& as_err_return);
  std::optional<std::int32_t> retrieve(datawindow::DataWindowControl& as_dwname);
  std::optional<std::int32_t> retrieve(datawindow::DataWindowControl& as_dwname,
                                       const std::vector<wire::tns__str_retrieve>& astr_retrieve);
  std::optional<std::int32_t> retrieve(datawindow::DataWindowControl& adw, const std::vector<platform::any>& b);
  std::optional<std::int32_t> retrieve(datawindow::DataStore& adw, const std::vector<platform::any>& b);
  std::optional<std::int32_t> retrieve(datawindow::DataStore& as_dwname);
  std::optional<std::int32_t> retrieve(datawindow::DataStore& as_dwname, std::string& as_err_return);
  std::optional<std::int32_t> retrieve(datawindow::DataStore& as_dwname,
                                       const std::vector<wire::tns__str_retrieve>& astr_retrieve);
  std::optional<std::int32_t> retrieve(datawindow::DataWindowChild& as_dwname, std::string& as_err_return);
  std::optional<std::int32_t> retrieve(datawindow::DataWindowChild& as_dwname);
  std::optional<std::int32_t> retrieve(datawindow::DataWindowChild& as_dwname,
                                       const std::vector<wire::tns__str_retrieve>& astr_retrieve);
  std::optional<std::int32_t> retrieve(datawindow::DataWindowChild& adw, const std::vector<platform::any>& b);

  // ---- drop-down retrieval (n_quillclient_dddw.cpp) ----

  // Retrieves, with retrieve(datawindowchild), the child of every column of
  // `adw` that is visible ("1"), has a width and height above 0 and the edit
  // style "dddw", after writing its three dddw settings back with Modify.
  // Returns the last retrieve's result (null included), 0 when none ran.
  std::optional<std::int32_t> of_retrievealldddw(datawindow::DataWindowControl& adw);

  // ---- SELECT lookup (n_quillclient_sqlselect.cpp) ----

  // The target's statement: GetSQLSelect, or (control, DataStore) the table
  // procedure when that is blank; "" when the DataObject names no loadable
  // object. A statement in painter form ("PBSELECT(" in any case) is sent to
  // the server's of_getsqlselect with the syntax and comes back as plain SQL
  // (result >= 0); on -1 MessageBox("", is_return) and the painter text; on
  // other results the painter text. The target is only read.
  std::string of_getsqlselect(datawindow::DataWindowControl& as_dwname);
  std::string of_getsqlselect(datawindow::DataStore& as_dwname);
  std::string of_getsqlselect(datawindow::DataWindowChild& as_dwname);

  // ---- DataWindow syntax from SQL (n_quillclient_syntax.cpp) ----

  // The DataWindow syntax that the server builds from `as_sql` in the style
  // `as_style` (both sent as given). Result >= 0: the answer blob read as
  // UTF-16LE (an odd last byte reads as U+FFFD); null when a piece does not
  // decompress. -1: "" and `as_errors` = is_return. Other results: "".
  std::optional<std::string> of_getsyntaxfromsql(const std::string& as_sql, const std::string& as_style,
                                                 std::string& as_errors);

  // ---- saving one or several DataWindows and DataStores ----
  // (n_quillclient_update.cpp)
  //
  // A save sends the target's syntax and its change blob (GetChanges) to
  // of_update, after AcceptText, and resets the update flags only when the
  // answer's status ii_return is 1. The result is that status as the server
  // sent it (null when it wrote nil); the client's own checks give -1 (empty
  // syntax; GetChanges -1, with the message box "客户端取数据窗口变更封装到blob时出错。")
  // or 1 (no changes: nothing is sent). On any other status the error text
  // is the answer's is_return followed by is_sqlca_err.

  std::optional<std::int32_t> update(datawindow::DataWindowControl& as_dwname, std::string& as_errortext);
  std::optional<std::int32_t> update(datawindow::DataStore& as_dwname, std::string& as_errortext);
  std::optional<std::int32_t> update(datawindow::DataWindowControl& as_dwname);
  std::optional<std::int32_t> update(datawindow::DataStore& as_dwname);

  // One request (of_updatendw) for one to five members: DataWindow controls
  // first, then DataStores, member k in multi-save slot k. Each member's
  // syntax and change blob travel in its slot; a member without changes
  // travels with its syntax and an empty change blob. When no member has
  // changes nothing is sent and the result is 1. No member, more than five, an
  // empty syntax or a failing GetChanges: -1 before anything is sent. Status 1
  // resets every member's update flags (controls first), any other none. A
  // null member raises platform::RuntimeError (NullObject) when it is reached,
  // before anything is sent.
  std::optional<std::int32_t> updaten2(const std::vector<datawindow::DataWindowControl*>& as_dwname,
                                       const std::vector<datawindow::DataStore*>& ads_dsname, std::string& as_errors);
  std::optional<std::int32_t> updaten(const std::vector<datawindow::DataWindowControl*>& as_dwname,
                                      std::string& as_errors);
  std::optional<std::int32_t> updaten(const std::vector<datawindow::DataStore*>& as_dwname, std::string& as_errors);
  std::optional<std::int32_t> updaten2(const std::vector<datawindow::DataWindowControl*>& as_dwname,
                                       const std::vector<datawindow::DataStore*>& ads_dsname);
  std::optional<std::int32_t> updaten(const std::vector<datawindow::DataWindowControl*>& as_dwname);
  std::optional<std::int32_t> updaten(const std::vector<datawindow::DataStore*>& as_dwname);

  // ---- dynamic SQL, value and column selects, blob columns, procedures ----

  // Dynamic SQL (n_quillclient_sql.cpp). The core sends strdw_1 (is_sql
  // filled by the caller) to of_executesql; an is_sql of "" shows "提示" /
  // "客户端传入的sql语句不能为空!" and gives -1 without a request. After the call
  // strdw_1 holds the answer, its ib_return the result set rebuilt from either
  // payload mode (when the answer carries one). A status of -1 shows a message
  // box titled "-1" over is_return. The result is the answer's ii_return.
  std::optional<std::int32_t> of_executesql(wire::tns__str_dw& strdw_1);
  // The SQL text as given; a null text is sent (as an empty text) without the
  // client's check.
  std::optional<std::int32_t> of_executesql(const std::optional<std::string>& as_sql);
  // The same; a result set that comes back (whatever the status) replaces the
  // receiver's state with SetFullState. Without one the receiver is left as it was.
  std::optional<std::int32_t> of_executesql(const std::optional<std::string>& as_sql,
                                            datawindow::DataStore& ads_result);
  std::optional<std::int32_t> of_executesql(const std::optional<std::string>& as_sql,
                                            datawindow::DataWindowControl& ads_result);
  // The non-empty items (null and "" skipped) joined by CR LF, sent as one text.
  std::optional<std::int32_t> of_executesql(const std::vector<std::optional<std::string>>& as_sqls);

  // Value and column selects, row counts (n_quillclient_select.cpp); all
  // through of_select, none shows a message. The row select: the values of
  // `column_get` in row `ai_row` of the rows of `table_get` that meet
  // `cond_get` into `values`; -1 without a request for a null or "" table or
  // no columns, else the proxy's result, with `values` = the answer's
  // is_returns whatever that result.
  std::optional<std::int32_t> of_select(const std::optional<std::string>& table_get,
                                        const std::vector<std::string>& column_get, const std::string& cond_get,
                                        std::vector<std::string>& values, std::int16_t ai_row);
  std::optional<std::int32_t> of_select(const std::optional<std::string>& table_get,
                                        const std::vector<std::string>& column_get, const std::string& cond_get,
                                        std::vector<std::string>& values);
  // One column of row `ai_row` (1 by default) as text; a tab (Char(9)) when
  // the row select gives anything but 1 or no value.
  std::string of_select(const std::optional<std::string>& table_get, const std::optional<std::string>& column_get,
                        const std::string& cond_get, std::int16_t ai_row);
  std::string of_select(const std::optional<std::string>& table_get, const std::optional<std::string>& column_get,
                        const std::string& cond_get);
  // The column select: all values of one column into `values`; returns their
  // number (0 without a request for a null or "" table or column).
  std::int32_t of_select(const std::optional<std::string>& table_get, const std::optional<std::string>& column_get,
                         const std::string& cond_get, std::vector<std::string>& values);
  // COUNT(1) of the rows that meet `as_where`; 0 when nothing usable came back.
  std::int32_t of_getcount(const std::optional<std::string>& as_table, const std::string& as_where);

  // Blob columns (n_quillclient_blob.cpp): the value of column `column_get`
  // of table `table_get` in the row that `cond_get` names, through
  // of_selectblob / of_updateblob. Only a result of 1 is success; any other
  // shows a message box with an empty title over is_return.
  // The value; an empty blob for a null or "" table or column (no request) and
  // after a failure; null when a piece of the answer does not decompress.
  std::optional<blob> of_selectblob(const std::optional<std::string>& table_get,
                                    const std::optional<std::string>& column_get, const std::string& cond_get);
  // The same into `ab_blob` (empty after a failure), with the server's result;
  // -1 and `ab_blob` unchanged without a request.
  std::optional<std::int32_t> of_selectblob(const std::optional<std::string>& table_get,
                                            const std::optional<std::string>& column_get, std::optional<blob>& ab_blob,
                                            const std::string& cond_get);
  // Writes `lb_temp`; -1 without a request for a null or "" table or column,
  // else the server's result (a null result shows nothing).
  std::optional<std::int32_t> of_updateblob(const std::optional<std::string>& table_get,
                                            const std::optional<std::string>& column_get, const blob& lb_temp,
                                            const std::string& cond_get);

  // Stored procedures (n_quillclient_proc.cpp), all through of_excuteproc with
  // the trimmed call text and the mode in ii_return: 1 status only, 2 output
  // values, 3 a blob. A null or "" text gives -1 without a request. A result
  // of -1 shows a message box titled with the answer's ii_return over
  // is_return and leaves the by-reference argument as it was; any other
  // result fills it.
  std::optional<std::int32_t> of_excuteproc(const std::optional<std::string>& as_procsql);
  std::optional<std::int32_t> of_excuteproc2(const std::optional<std::string>& as_procsql,
                                             std::vector<std::string>& as_value);
  // `abl_syn` is set only when the answer holds a blob (null when a piece does
  // not decompress).
  std::optional<std::int32_t> of_excuteproc3(const std::optional<std::string>& as_procsql,
                                             std::optional<blob>& abl_syn);
  // The blob, when not empty, becomes the receiver's full state.
  std::optional<std::int32_t> of_excuteproc3(const std::optional<std::string>& as_procsql,
                                             datawindow::DataStore& ads_result);
  std::optional<std::int32_t> of_excuteproc3(const std::optional<std::string>& as_procsql,
                                             datawindow::DataWindowControl& ads_result);

 private:
  void configure(const std::filesystem::path& ini_file);
  // of_parts_uncompress's side-by-side path: the joined blob, or null when a
  // piece does not restore to exactly its size (nothing is reported).
  std::optional<blob> uncompress_side_by_side(const std::vector<blob>& pieces, const std::vector<std::int32_t>& sizes,
                                              std::size_t total);
  // The body shared by the retrieve forms (n_quillclient_retrieve.cpp).
  enum class RetrieveForm { WithText, Plain, Typed };
  template <class Target>
  std::optional<std::int32_t> retrieve_steps(Target& target, RetrieveForm form, std::string* as_err_return,
                                             const std::vector<wire::tns__str_retrieve>* astr_retrieve);
  // Puts `ls_syntax` into the request by its notcompress (of_retrieve, of_getsqlselect).
  void pack_syntax(wire::tns__str_dw& strdw_1, const std::string& ls_syntax);
  // The answer's payload blob by the answer's notcompress, taken out of the
  // answer: its pieces (or plain blob) are handed back once decoded.
  std::optional<blob> answer_payload(wire::tns__str_dw& strdw_1);
  template <class Target>
  std::string sqlselect_steps(Target& target);
};

}  // namespace client

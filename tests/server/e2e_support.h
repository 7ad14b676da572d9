// Helpers of the data server's end-to-end tests: request packing as the
// client does it (n_zlib pieces of 9,276,500 bytes), answer unpacking, and the
// DataWindow objects the tests retrieve and save.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/n_quillserversoap.h"
#include "client/soapconnection.h"
#include "compression/n_zlib.h"
#include "datawindow/datawindow.h"
#include "datawindow/fullstate.h"
#include "datawindow/syntax.h"
#include "platform/messagebox.h"
#include "platform/text.h"
#include "support/server_process.h"
#include "wire/protocol.h"
#include "wire/records.h"

namespace quilltest {

// Pack_payload cuts compressed request data at this size, so a test that needs a request of two
// pieces sends kPiece + 1 bytes.
constexpr std::size_t kPiece = wire::kPieceSize;
// The size of the pieces that the server cuts its own answers into.
constexpr std::size_t kAnswerPiece = 1u << 20;

// The soapconnection is local and is gone when the proxy reaches the caller, which goes on using
// the proxy without it. CreateInstance must answer 0; EXPECT records a failure but still returns
// the proxy.
inline client::n_quillserversoap make_proxy(const ServerProcess& server) {
  client::n_quillserversoap proxy;
  client::soapconnection conn;
  EXPECT_EQ(conn.CreateInstance(proxy, "n_quillserversoap", server.url()), 0);
  return proxy;
}

// Sets the configuration alone; the caller fills the fields of its operation. It has to come
// before pack_payload and pack_syntax, which read the mode back from istr_config.
inline wire::tns__str_dw make_request(const ServerProcess& server, bool compressed) {
  wire::tns__str_dw r;
  r.istr_config = server.config(compressed);
  return r;
}

// `data` compressed by n_zlib, as the client compresses a piece or a syntax.
template <class Data>
platform::blob compressed(compression::n_zlib& z, const Data& data) {
  // A failed compression leaves `out` without a value. The failure is recorded and an empty blob
  // is returned, so the caller goes on instead of reading an empty optional.
  std::optional<platform::blob> out;
  EXPECT_TRUE(z.of_compress(data, out));
  return out.value_or(platform::blob{});
}

// The request payload as the client packs it.
inline void pack_payload(wire::tns__str_dw& r, const platform::blob& data) {
  // In plain mode the whole data travels uncut in ib_return, and the two piece lists stay empty.
  if (r.istr_config.plain_mode()) {
    r.ib_return = data;
    return;
  }
  compression::n_zlib z;
  std::size_t at = 0;
  // The body runs once even for empty data, so an empty payload is sent as one piece of declared
  // size 0. With 9,276,501 bytes the loop sends pieces of 9,276,500 and 1.
  do {
    std::size_t n = std::min(kPiece, data.size() - at);
    platform::blob piece(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
    r.ib_returns.push_back(compressed(z, piece));
    // The declared size is that of the piece before compression, stored at the same index as the
    // compressed bytes; the receiver needs the pair to unpack.
    r.ii_returns.push_back(static_cast<std::int32_t>(n));
    at += n;
  } while (at < data.size());
}

// The answer payload as the client reads it (by the answer's notcompress).
inline platform::blob unpack_payload(const wire::tns__str_dw& r) {
  // The mode is read from the record after the call, so an answer in the wrong mode is unpacked as
  // what it says it is, and not as what was asked for.
  if (r.istr_config.plain_mode()) return r.ib_return;
  EXPECT_EQ(r.ib_returns.size(), r.ii_returns.size());
  compression::n_zlib z;
  platform::blob out;
  // The size check above does not stop the function, so the loop stays within the shorter list.
  for (std::size_t i = 0; i < r.ib_returns.size() && i < r.ii_returns.size(); ++i) {
    std::optional<platform::blob> piece;
    EXPECT_TRUE(z.of_uncompress(r.ib_returns[i], static_cast<std::uint32_t>(r.ii_returns[i]), piece));
    if (piece) out.insert(out.end(), piece->begin(), piece->end());
  }
  return out;
}

inline void pack_syntax(wire::tns__str_dw& r, const std::string& syntax) {
  // Fills is_syntax in plain mode. Otherwise it sets ib_syntax together with il_syntaxlen, which
  // is platform::len of the uncompressed text and not the size of the compressed blob.
  if (r.istr_config.plain_mode()) {
    r.is_syntax = syntax;
    return;
  }
  compression::n_zlib z;
  r.ib_syntax = compressed(z, syntax);
  r.il_syntaxlen = static_cast<std::int32_t>(platform::len(syntax));
}

// Names the same seven columns in the same order as kSyslogSelect, so both statements fit the
// column list of syslog_object.
inline const char* kSyslogPainter =
    "PBSELECT( VERSION(400) TABLE(NAME=\"SYS_LOG\" ) COLUMN(NAME=\"SYS_LOG.ID\") COLUMN(NAME=\"SYS_LOG.USERID\") "
    "COLUMN(NAME=\"SYS_LOG.COMPUTERNAME\") COLUMN(NAME=\"SYS_LOG.FUNCTIONNAME\") COLUMN(NAME=\"SYS_LOG.OPERACTION\") "
    "COLUMN(NAME=\"SYS_LOG.OPERCONTENT\") COLUMN(NAME=\"SYS_LOG.OPERDATE\")) ";

// An object on SYS_LOG: key ID (filled by the database), all other columns
// written, retrieve statement `retrieve`, retrieval arguments `args`.
inline datawindow::DataWindowObject syslog_object(const std::string& retrieve,
                                                  std::vector<datawindow::RetrievalArgument> args = {}) {
  using datawindow::ColumnKind;
  // The order here must match the `db` list below and the column list of the statement. Tests also
  // use it by index: 0 is id, 6 is operdate.
  std::vector<datawindow::ResultColumn> cols = {{"id", {ColumnKind::Long, 0}},
                                                {"userid", {ColumnKind::Long, 0}},
                                                {"computername", {ColumnKind::Char, 50}},
                                                {"functionname", {ColumnKind::Char, 100}},
                                                {"operaction", {ColumnKind::Char, 100}},
                                                {"opercontent", {ColumnKind::Char, 1000}},
                                                {"operdate", {ColumnKind::DateTime, 0}}};
  datawindow::DataWindowObject o = datawindow::generate_object(cols, "style(type=grid)", retrieve);
  const char* db[] = {"SYS_LOG.ID",         "SYS_LOG.USERID",      "SYS_LOG.COMPUTERNAME", "SYS_LOG.FUNCTIONNAME",
                      "SYS_LOG.OPERACTION", "SYS_LOG.OPERCONTENT", "SYS_LOG.OPERDATE"};
  for (std::size_t i = 0; i < o.table.columns.size(); ++i) {
    auto& c = o.table.columns[i];
    c.dbname = db[i];
    // The first column is key and identity and is left out of updates, so an insert leaves the id
    // to the database and the tests read it back afterwards.
    c.key = i == 0;
    c.identity = i == 0;
    c.update = i != 0;
  }
  o.table.update_table = "SYS_LOG";
  o.table.arguments = std::move(args);
  return o;
}

// Has no WHERE and no ORDER BY, so that tests can append their own clauses to it.
inline const char* kSyslogSelect =
    "SELECT ID, USERID, COMPUTERNAME, FUNCTIONNAME, OPERACTION, OPERCONTENT, OPERDATE FROM SYS_LOG";

inline std::string syslog_syntax(const std::string& retrieve = kSyslogSelect,
                                 std::vector<datawindow::RetrievalArgument> args = {}) {
  return datawindow::write_syntax(syslog_object(retrieve, std::move(args)));
}

inline std::string user_syntax() {
  using datawindow::ColumnKind;
  std::vector<datawindow::ResultColumn> cols = {{"id", {ColumnKind::Long, 0}},
                                                {"code", {ColumnKind::Char, 20}},
                                                {"name", {ColumnKind::Char, 50}},
                                                {"employeeid", {ColumnKind::Long, 0}},
                                                {"groupid", {ColumnKind::Long, 0}}};
  auto o =
      datawindow::generate_object(cols, "style(type=grid)", "SELECT ID, CODE, NAME, EMPLOYEEID, GROUPID FROM SYS_USER");
  const char* db[] = {"SYS_USER.ID", "SYS_USER.CODE", "SYS_USER.NAME", "SYS_USER.EMPLOYEEID", "SYS_USER.GROUPID"};
  for (std::size_t i = 0; i < o.table.columns.size(); ++i) {
    o.table.columns[i].dbname = db[i];
    o.table.columns[i].key = i == 0;
    // Unlike SYS_LOG, the key is written too and is no identity. A test can therefore choose the
    // id itself, for example one that exists already, to make an insert fail.
    o.table.columns[i].update = true;
  }
  o.table.update_table = "SYS_USER";
  return datawindow::write_syntax(o);
}

// Retrieves `syntax` into a fresh DataStore; returns the server's result.
template <class Proxy>
std::int32_t retrieve_into(Proxy& proxy, const ServerProcess& server, const std::string& syntax,
                           datawindow::DataStore& ds, bool compressed = true,
                           std::vector<wire::tns__str_retrieve> args = {}, wire::tns__str_dw* answer = nullptr) {
  wire::tns__str_dw r = make_request(server, compressed);
  pack_syntax(r, syntax);
  r.istr_retrieve = std::move(args);
  std::int32_t result = proxy.of_retrieve(r).value();  // our server never answers null
  // A negative result carries no state to load, so `ds` stays as the caller passed it.
  if (result >= 0) {
    platform::blob state = unpack_payload(r);
    EXPECT_EQ(ds.SetFullState(state), 1) << "full state of " << state.size() << " bytes";
  }
  // Copied on failure as well, because the tests read the error message from it.
  if (answer) *answer = r;
  return result;
}

// Saves the changes of `ds` with of_update; returns the answer's ii_return.
template <class Proxy>
std::int32_t save(Proxy& proxy, const ServerProcess& server, datawindow::DataStore& ds, bool compressed = true,
                  wire::tns__str_dw* answer = nullptr) {
  wire::tns__str_dw r = make_request(server, compressed);
  // The syntax comes from the DataStore itself, so the server gets the table, key and update
  // settings that belong to these changes.
  pack_syntax(r, ds.Describe("datawindow.syntax"));
  platform::blob changes;
  long n = ds.GetChanges(changes);
  EXPECT_GE(n, 0);
  pack_payload(r, changes);
  proxy.of_update(r);
  // The change flags are cleared after a successful save alone. After a failure the DataStore
  // still holds its changes, and tests send the same ones again.
  if (r.ii_return == 1) ds.ResetUpdate();
  if (answer) *answer = r;
  return r.ii_return.value();  // our server always writes a status
}

// The type is "long" although the value is a double; a test that needs another type carried in
// adb_num overwrites as_type afterwards.
inline wire::tns__str_retrieve arg_num(double v) {
  wire::tns__str_retrieve a;
  a.ai_kind = 1;
  a.as_type = "long";
  a.adb_num = v;
  return a;
}

inline wire::tns__str_retrieve arg_string(const std::string& v) {
  wire::tns__str_retrieve a;
  a.ai_kind = 1;
  a.as_type = "string";
  a.as_string = v;
  return a;
}

}  // namespace quilltest

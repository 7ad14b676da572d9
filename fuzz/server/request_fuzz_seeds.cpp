// Writes valid requests of every operation, in both payload modes, into the
// folder given, as seeds for server_request_fuzz.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "datawindow/datawindow.h"
#include "datawindow/syntax.h"
#include "server/payload.h"
#include "wire/soap_codec.h"

using wire::tns__str_dw;
using wire::tns__str_retrieve;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: server_request_fuzz_seeds <folder>\n";
    return 2;
  }
  std::filesystem::path dir = argv[1];
  // An existing folder is accepted, and seeds already there under the same names are overwritten;
  // a folder that cannot be created throws.
  std::filesystem::create_directories(dir);
  using datawindow::ColumnKind;
  auto object = datawindow::generate_object(
      {{"id", {ColumnKind::Long, 0}}, {"name", {ColumnKind::Char, 20}}, {"at", {ColumnKind::DateTime, 0}}},
      "style(type=grid)", "SELECT id, name, at FROM t WHERE id > :a");
  object.table.update_table = "t";
  // Index 0 is id and index 1 is name, in the order of the column list above.
  object.table.columns[0].key = true;
  object.table.columns[1].update = true;
  object.table.arguments = {{"a", "number"}};
  std::string syntax = datawindow::write_syntax(object);
  datawindow::DataStore ds;
  ds.Create(object);
  long row = ds.InsertRow(0);
  // Setting an item turns the New row into NewModified; without it GetChanges would count no row
  // and leave the blob empty.
  ds.SetItem(row, "name", datawindow::Value("x"));
  platform::blob changes;
  ds.GetChanges(changes);
  int n = 0;
  for (auto op : wire::kOperations) {
    // Plain comes first, so the first operation gives seed_0 (plain) and seed_1 (deflated), the
    // second seed_2 and seed_3.
    for (bool plain : {true, false}) {
      std::string xml;
      if (!wire::is_record_operation(op)) {
        // This request takes no record, so both passes write the same XML.
        xml = wire::encode_getserverdate_request();
      } else {
        tns__str_dw r;
        r.istr_config.dbtype = "SQLITE";
        r.istr_config.database = "demo.db";
        r.istr_config.logid = "demo";
        r.istr_config.notcompress = plain;
        r.is_sql = "sys_log";
        r.is_filter = "id = 1";
        r.is_returns = {"id", "name"};
        tns__str_retrieve a;
        a.ai_kind = 1;
        a.as_type = "long";
        a.adb_num = 3;
        r.istr_retrieve = {a};
        // The fields filled here must agree with notcompress set above: text and raw changes when
        // true, deflated pieces with their lengths when false.
        if (plain) {
          r.is_syntax = syntax;
          r.ib_return = changes;
          r.is_syntaxs = {syntax};
        } else {
          std::vector<platform::blob> pieces;
          std::vector<std::int32_t> sizes;
          server::deflate_pieces(platform::blob(syntax.begin(), syntax.end()), 6, pieces, sizes);
          // Only the first piece is sent, so the syntax has to fit in one; il_syntaxlen is its
          // length before deflating.
          r.ib_syntax = pieces[0];
          r.il_syntaxlen = static_cast<std::int32_t>(platform::len(syntax));
          r.ib_syntaxs = {pieces[0], pieces[0]};
          r.il_syntaxlens = {r.il_syntaxlen, r.il_syntaxlen};
          server::deflate_pieces(changes, 6, r.ib_returns, r.ii_returns);
          r.ib_returns1 = r.ib_returns;
          r.ii_returns1 = r.ii_returns;
        }
        xml = wire::encode_request(op, r);
      }
      // The temporary stream closes at the end of the statement, and binary mode keeps line ends
      // as encoded.
      std::ofstream(dir / ("seed_" + std::to_string(n++) + ".xml"), std::ios::binary) << xml;
    }
  }
  std::cout << n << " seeds written to " << dir << "\n";
  return 0;
}

// Fuzzes the syntax parser: anything that parses must write back to a text
// that parses to the same object, and Describe/Modify and the display of
// each control must not misbehave.
#include <cstdlib>
#include <string_view>

#include "datawindow/datawindow.h"
#include "datawindow/syntax.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  datawindow::DataWindowObject o;
  if (!datawindow::parse_syntax(text, &o).ok()) {
    // Modify texts are fuzzed on a fixed object.
    datawindow::DataStore ds;
    ds.Create(
        "table(column=(type=char(10) name=a dbname=\"t.a\") retrieve=\"select a from t\")"
        " column(id=1 name=a dddw.name=x) text(name=a_t text=\"A\")");
    ds.Modify(text);
    ds.Describe(text);
    datawindow::DataWindowObject again;
    if (!datawindow::parse_syntax(ds.Describe("datawindow.syntax"), &again).ok()) std::abort();
    return 0;
  }
  std::string written = datawindow::write_syntax(o);
  datawindow::DataWindowObject again;
  if (!datawindow::parse_syntax(written, &again).ok()) std::abort();
  if (!(again == o)) std::abort();
  datawindow::DataStore ds;
  ds.Create(o);
  ds.Describe("DataWindow.Column.Count");
  for (size_t i = 0; i < o.table.columns.size() && i < 4; ++i) {
    ds.Describe(o.table.columns[i].name + ".dddw.name");
    ds.InsertRow(0);
    ds.SetItem(1, static_cast<int>(i + 1), datawindow::Value("1"));
  }
  for (size_t i = 0; i < o.controls.size() && i < 16; ++i) ds.GetDisplayText(1, o.controls[i].name());
  platform::blob b;
  ds.GetFullState(b);
  datawindow::DataStore back;
  if (back.SetFullState(b) != 1) std::abort();
  ds.GetChanges(b);
  return 0;
}

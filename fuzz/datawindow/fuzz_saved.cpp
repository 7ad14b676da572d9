// Fuzzes the saved-values reader: bad input fails cleanly and leaves the
// target unchanged; what decodes fits the object.
#include <cstdlib>

#include "datawindow/saved.h"
#include "datawindow/syntax.h"

namespace {

// Decodes each input as saved rows against one fixed object, then checks the rows and a round trip
// through the encoder. The object is parsed once, on first use, and shared by all later runs; its
// eight columns differ in type, so the kind check meets several value kinds.
const datawindow::DataWindowObject& object() {
  static const datawindow::DataWindowObject o = [] {
    datawindow::DataWindowObject x;
    const char* syntax =
        "release 11;\ntable(column=(type=long key=yes identity=yes name=id dbname=\"t.id\")"
        " column=(type=char(10) update=yes name=s dbname=\"t.s\") column=(type=number name=n dbname=\"t.n\")"
        " column=(type=decimal(2) name=d dbname=\"t.d\") column=(type=date name=da dbname=\"t.da\")"
        " column=(type=datetime name=dt dbname=\"t.dt\") column=(type=time name=ti dbname=\"t.ti\")"
        " column=(type=blob name=b dbname=\"t.b\") update=\"t\")";
    if (!datawindow::parse_syntax(syntax, &x).ok()) std::abort();
    return x;
  }();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& o = object();
  // The target starts with a marker row, so a failed decode that clears, replaces or extends it
  // shows up against the copy.
  std::vector<datawindow::SavedRow> rows = {{datawindow::Buffer::Filter, 77, {}}};
  const auto before = rows;
  platform::Status st = datawindow::decode_saved(platform::byte_span(data, size), o, &rows);
  if (!st.ok()) {
    if (rows != before) std::abort();
    return 0;
  }
  for (const auto& r : rows) {
    if (r.buffer == datawindow::Buffer::Delete || r.row < 1) std::abort();
    std::uint32_t last = 0;
    for (std::size_t k = 0; k < r.cells.size(); ++k) {
      const auto& c = r.cells[k];
      // Column numbers count from 0 and rise strictly within a row: 0, 3, 3 aborts at the third
      // cell. The range test comes first because the number indexes the columns below.
      if (c.column >= o.table.columns.size() || (k > 0 && c.column <= last)) std::abort();
      last = c.column;
      if (!c.value.is_null() && c.value.kind() != o.table.columns[c.column].type.value_kind()) std::abort();
    }
  }
  // What decodes encodes to a blob that decodes to the same rows.
  platform::blob again;
  datawindow::encode_saved(o, rows, again);
  std::vector<datawindow::SavedRow> back;
  if (!datawindow::decode_saved(again, o, &back).ok() || back != rows) std::abort();
  return 0;
}

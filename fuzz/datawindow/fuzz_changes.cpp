// Fuzzes the change-blob reader: bad input fails cleanly and leaves the
// target unchanged; what decodes is consistent.
#include <cstdlib>

#include "datawindow/changes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  datawindow::ChangeSet cs;
  cs.update_table = "marker";
  platform::Status st = datawindow::decode_changes(platform::byte_span(data, size), &cs);
  if (!st.ok()) {
    if (cs.update_table != "marker" || !cs.rows.empty()) std::abort();
    return 0;
  }
  for (const auto& r : cs.rows) {
    if (r.cells.size() != cs.columns.size()) std::abort();
    for (std::size_t c = 0; c < r.cells.size(); ++c) {
      const auto& cell = r.cells[c];
      auto want = cs.columns[c].type.value_kind();
      if (!cell.current.is_null() && cell.current.kind() != want) std::abort();
      if (!cell.modified && !(cell.original == cell.current)) std::abort();
    }
  }
  return 0;
}

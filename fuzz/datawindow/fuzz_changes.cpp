// Fuzzes the change-blob reader: bad input fails cleanly and leaves the
// target unchanged; what decodes is consistent. The indexed reader accepts
// and refuses the same blobs, with the same message, and reads the same rows.
#include <cstdlib>

#include "datawindow/changes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const platform::byte_span in(data, size);
  datawindow::ChangeSet cs;
  cs.update_table = "marker";
  platform::Status st = datawindow::decode_changes(in, &cs);
  datawindow::ChangeIndex index;
  index.update_table = "marker";
  platform::Status ist = datawindow::index_changes(in, &index);
  if (st.ok() != ist.ok()) std::abort();
  if (!st.ok()) {
    if (cs.update_table != "marker" || !cs.rows.empty()) std::abort();
    if (index.update_table != "marker" || !index.rows.empty()) std::abort();
    if (st.message() != ist.message()) std::abort();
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
  if (index.update_table != cs.update_table || index.update_where != cs.update_where ||
      index.update_key_in_place != cs.update_key_in_place || index.columns != cs.columns ||
      index.rows.size() != cs.rows.size())
    std::abort();
  std::vector<datawindow::ChangeCell> cells;  // reused from row to row, as a server reads them
  for (std::size_t i = 0; i < index.rows.size(); ++i) {
    const datawindow::ChangeRowRef& r = index.rows[i];
    if (r.buffer != cs.rows[i].buffer || r.status != cs.rows[i].status || r.row != cs.rows[i].row) std::abort();
    if (!datawindow::read_change_cells(in, index, r, cells).ok() || cells != cs.rows[i].cells) std::abort();
  }
  return 0;
}

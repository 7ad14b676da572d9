// Fuzzes the full-state reader: bad input fails cleanly and leaves the
// DataWindow (and a blob handed over) unchanged; loading from a kept blob
// reads as loading a copy; what a loaded state writes loads and writes back
// to the same bytes.
#include <cstdlib>
#include <utility>

#include "datawindow/datawindow.h"
#include "datawindow/fullstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::byte_span in(data, size);
  datawindow::DataStore ds;
  ds.Create("table(column=(type=long name=a dbname=\"a\"))");
  ds.InsertRow(0);
  // Loading from a blob the DataWindow may keep reads the same as a copy.
  datawindow::DataStore kept;
  const platform::blob given(in.begin(), in.end());
  platform::blob handed = given;
  const long kept_result = kept.SetFullState(std::move(handed));
  if (ds.SetFullState(in) != 1) {
    if (ds.RowCount() != 1 || ds.ColumnCount() != 1) std::abort();
    if (kept_result != -1 || handed != given) std::abort();
    return 0;
  }
  platform::blob out;
  ds.GetFullState(out);
  platform::blob kept_out;
  if (kept_result != 1 || kept.GetFullState(kept_out) < 0 || kept_out != out) std::abort();
  datawindow::FullState a, b;
  if (!datawindow::decode_full_state(out, &a).ok()) std::abort();
  // What a loaded state writes is a fixed point: loading it writes it again.
  datawindow::DataStore copy;
  platform::blob out2;
  if (copy.SetFullState(out) != 1 || copy.GetFullState(out2) < 0 || out2 != out) std::abort();
  platform::blob again;
  ds.GetChanges(again);
  ds.ResetUpdate();
  ds.GetFullState(again);
  if (!datawindow::decode_full_state(again, &b).ok()) std::abort();
  return 0;
}

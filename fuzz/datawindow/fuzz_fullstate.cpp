// Fuzzes the full-state reader: bad input fails cleanly and leaves the
// DataWindow unchanged; what a loaded state writes loads and writes back to
// the same bytes.
#include <cstdlib>

#include "datawindow/datawindow.h"
#include "datawindow/fullstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::byte_span in(data, size);
  datawindow::DataStore ds;
  ds.Create("table(column=(type=long name=a dbname=\"a\"))");
  ds.InsertRow(0);
  if (ds.SetFullState(in) != 1) {
    if (ds.RowCount() != 1 || ds.ColumnCount() != 1) std::abort();
    return 0;
  }
  platform::blob out;
  ds.GetFullState(out);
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

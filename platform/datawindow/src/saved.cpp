/*
 * Packs the rows and cell values of a DataWindow into bytes and reads them back. encode_saved
 * writes the header and the column and row counts, then the rows with their cells; decode_saved
 * reads the same fields in the same order, so a change to one needs the matching change in the
 * other. Decoding takes the kind of each value from the object's columns, so both calls need the
 * same column list.
 */
#include "datawindow/saved.h"

#include "binary.h"

namespace datawindow {

using platform::Status;

namespace {

void write_saved(binary::Writer& w, const DataWindowObject& object, const std::vector<SavedRow>& rows) {
  w.header(kSavedMagic, kSavedVersion);
  w.u32(static_cast<std::uint32_t>(object.table.columns.size()));
  w.u32(static_cast<std::uint32_t>(rows.size()));
  for (const SavedRow& r : rows) {
    w.u8(static_cast<std::uint8_t>(r.buffer));
    w.u32(static_cast<std::uint32_t>(r.row));
    w.u32(static_cast<std::uint32_t>(r.cells.size()));
    for (const SavedCell& c : r.cells) {
      w.u32(c.column);
      w.value(c.value);
    }
  }
}

}  // namespace

void encode_saved(const DataWindowObject& object, const std::vector<SavedRow>& rows, platform::blob& out) {
  out.clear();
  out.reserve(16 + rows.size() * 32);
  std::size_t length = 0;
  {
    binary::Writer w(out, &length);  // into the room reserved, cut to what was written after
    write_saved(w, object, rows);
  }
  out.resize(length);
}

Status decode_saved(platform::byte_span in, const DataWindowObject& object, std::vector<SavedRow>* out) {
  binary::Reader r(in);
  auto bad = [](const char* what) { return Status::corrupt(std::string("bad saved values: ") + what); };
  std::uint16_t version = 0;
  if (const char* why = r.header(kSavedMagic, kSavedVersion, "not saved values", &version)) return bad(why);
  const auto& cols = object.table.columns;
  std::uint32_t ncols = 0, nrows = 0;
  if (!r.u32(&ncols) || ncols != cols.size()) return bad("column count does not fit the DataWindow");
  // A row takes at least 9 bytes, a cell at least 5.
  if (!r.u32(&nrows) || nrows > r.remaining() / 9) return bad("row count");
  std::vector<SavedRow> rows;
  // With 90 bytes left, at most 10 rows pass the check above, so this reserve stays in proportion
  // to the input.
  rows.reserve(nrows);
  for (std::uint32_t i = 0; i < nrows; ++i) {
    SavedRow row;
    std::uint8_t b = 0;
    std::uint32_t number = 0, ncells = 0;
    // The buffer byte must be 0 or 1 before it is cast to the enum, and row numbers start at 1.
    if (!r.u8(&b) || b > 1 || !r.u32(&number) || number == 0 || !r.u32(&ncells)) return bad("row");
    if (ncells > ncols || ncells > r.remaining() / 5) return bad("cell count");
    row.buffer = static_cast<Buffer>(b);
    row.row = static_cast<long>(number);
    row.cells.resize(ncells);
    for (std::uint32_t k = 0; k < ncells; ++k) {
      SavedCell& c = row.cells[k];
      // Cell columns are zero-based and must rise strictly, which also rules out duplicates: 0, 2,
      // 5 passes, 0, 2, 2 fails.
      if (!r.u32(&c.column) || c.column >= ncols || (k > 0 && c.column <= row.cells[k - 1].column)) {
        return bad("column");
      }
      if (!r.value(cols[c.column].type.value_kind(), &c.value)) return bad("value");
    }
    rows.push_back(std::move(row));
  }
  // The caller's rows are replaced only after this last check, so a failed decode leaves them as
  // they were.
  if (!r.done()) return bad("trailing bytes");
  *out = std::move(rows);
  return Status::success();
}

}  // namespace datawindow

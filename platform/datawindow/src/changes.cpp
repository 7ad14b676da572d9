/*
 * Encodes the changed rows of a DataWindow as one blob and reads such a blob back. encode_changes
 * counts the rows first and then writes header, update settings, columns and rows. There are two
 * ways to read: decode_changes builds every cell at once, while index_changes checks the same
 * bytes but notes only where the cells of each row start, for read_change_cells to build later.
 * Both share the head and row-head readers, so they apply the same rules. The check_changes_match
 * overloads then compare the columns that were read with those of an object.
 */
#include "datawindow/changes.h"

#include "binary.h"
#include "platform/text.h"

namespace datawindow {

using platform::Status;

namespace {

constexpr std::uint32_t kMaxColumns = 65535;

// Decides what goes into a blob. A deleted row counts only if it was not new; in the other buffers
// a row counts once it has been modified, so an untouched New row never does. Writer and reader
// both use this test.
bool is_change(Buffer b, RowStatus s) {
  if (b == Buffer::Delete) return s == RowStatus::NotModified || s == RowStatus::DataModified;
  return s == RowStatus::DataModified || s == RowStatus::NewModified;
}

}  // namespace

namespace {

// Order of the rows in the blob: deleted ones come first. The readers don't insist on it.
constexpr Buffer kChangeOrder[] = {Buffer::Delete, Buffer::Primary, Buffer::Filter};

// `count` must be the number of rows that pass is_change(), since it is written ahead of them and
// the readers trust it to find the end.
void write_changes(binary::Writer& w, const DataWindowObject& object, const RowBuffer* buffers[3], std::size_t count) {
  const auto& cols = object.table.columns;
  w.header(kChangesMagic, kChangesVersion);
  w.str(object.table.update_table);
  w.u8(static_cast<std::uint8_t>(object.table.update_where));
  w.u8(object.table.update_key_in_place ? 1 : 0);
  w.u32(static_cast<std::uint32_t>(cols.size()));
  for (const auto& c : cols) {
    w.str(c.name);
    w.str(c.dbname);
    w.str(c.type.to_string());
    // One bit per setting: a key column that is also an identity gives 1 | 4 = 5. With all four
    // set the byte is 15, the highest value read_head() accepts.
    w.u8(static_cast<std::uint8_t>((c.key ? 1 : 0) | (c.update ? 2 : 0) | (c.identity ? 4 : 0) |
                                   (c.updatewhereclause ? 8 : 0)));
  }
  w.u32(static_cast<std::uint32_t>(count));
  for (Buffer b : kChangeOrder) {
    const auto& rows = *buffers[static_cast<int>(b)];
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!is_change(b, rows.status(i))) continue;
      w.u8(static_cast<std::uint8_t>(b));
      w.u8(static_cast<std::uint8_t>(rows.status(i)));
      // Row numbers count from 1, and the reader refuses 0.
      w.u32(static_cast<std::uint32_t>(i + 1));
      // The stored cells are in the form this blob writes them.
      const platform::byte_span row = rows.bytes(i);
      // The stored row has one byte ahead of its cells, which is left out; the status was written
      // separately above.
      w.bytes(row.data() + 1, row.size() - 1);
    }
  }
}

}  // namespace

// Returns the number of changes. With none, `out` is left empty, without even a header, and
// decode_changes() would not accept that as a blob.
long encode_changes(const DataWindowObject& object, const RowBuffer* buffers[3], platform::blob& out) {
  out.clear();
  std::size_t count = 0;
  std::size_t bytes = 0;
  for (Buffer b : kChangeOrder) {
    const RowBuffer& rows = *buffers[static_cast<int>(b)];
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (is_change(b, rows.status(i))) {
        ++count;
        bytes += rows.bytes(i).size();
      }
  }
  if (count == 0) return 0;
  // The 6 bytes per row are buffer, status and row number (1 + 1 + 4). Ten columns and 3 rows of
  // 200 bytes in total reserve 256 + 480 + 18 + 200 = 954. It is only an estimate: with long names
  // the writer grows the buffer.
  const auto& cols = object.table.columns;
  // Written into room reserved for about its size, then cut to what was written.
  out.reserve(256 + cols.size() * 48 + count * 6 + bytes);
  std::size_t length = 0;
  {
    // The writer stores the final length in its destructor, so this block has to end before
    // `length` is used.
    binary::Writer w(out, &length);
    write_changes(w, object, buffers, count);
  }
  out.resize(length);
  return static_cast<long>(count);
}

namespace {

Status bad_changes(const char* what) { return Status::corrupt(std::string("bad change blob: ") + what); }

// What comes before the rows: header, update settings and columns. Null, or
// what is wrong.
const char* read_head(binary::Reader& r, std::string& table, UpdateWhere& update_where, bool& key_in_place,
                      std::vector<ChangeColumn>& columns, std::vector<ValueKind>& kinds) {
  std::uint16_t version = 0;
  if (const char* why = r.header(kChangesMagic, kChangesVersion, "not a change blob", &version)) return why;
  std::uint8_t where, inplace;
  if (!r.str(&table)) return "update table";
  if (!r.u8(&where) || where > 2) return "update-where mode";
  if (!r.u8(&inplace) || inplace > 1) return "key-in-place flag";
  update_where = static_cast<UpdateWhere>(where);
  key_in_place = inplace != 0;
  std::uint32_t ncols;
  if (!r.u32(&ncols) || ncols > kMaxColumns) return "column count";
  // A column takes at least four bytes: three length bytes and the flags. With 40 bytes left, more
  // than 10 columns can't be there, and the reserve below stays in proportion to the input.
  if (ncols > r.remaining() / 4) return "column count exceeds the data";
  columns.reserve(ncols);
  kinds.reserve(ncols);
  for (std::uint32_t c = 0; c < ncols; ++c) {
    ChangeColumn col;
    std::string_view type;
    std::uint8_t f;
    if (!r.str(&col.name) || !r.str(&col.dbname) || !r.str_view(&type) || !r.u8(&f) || f > 15) return "column";
    auto t = ColumnType::parse(type);
    // Only the spelling that to_string() produces is accepted, the one write_changes() uses.
    if (!t || t->to_string() != type) return "column type";
    col.type = *t;
    col.key = f & 1;
    col.update = f & 2;
    col.identity = f & 4;
    col.updatewhereclause = f & 8;
    // Runs parallel to `columns`; the cells carry no column number and are read in this order.
    kinds.push_back(t->value_kind());
    columns.push_back(std::move(col));
  }
  return nullptr;
}

// A row's buffer, status and number. Null, or what is wrong.
const char* read_row_head(binary::Reader& r, Buffer& buffer, RowStatus& status, long& row) {
  std::uint8_t b, s;
  std::uint32_t number;
  if (!r.u8(&b) || b > 2 || !r.u8(&s) || s > 3 || !r.u32(&number) || number == 0) return "row";
  buffer = static_cast<Buffer>(b);
  status = static_cast<RowStatus>(s);
  // The byte ranges alone would let an untouched New row through, which no encoder here writes.
  if (!is_change(buffer, status)) return "row status does not count as a change";
  row = static_cast<long>(number);
  return nullptr;
}

// Fills the caller's vector, whose cells may be left over from another row. After false it is only
// partly filled.
bool read_cells(binary::Reader& r, const std::vector<ValueKind>& kinds, std::vector<ChangeCell>& cells) {
  cells.resize(kinds.size());
  for (std::size_t c = 0; c < kinds.size(); ++c) {
    ChangeCell& cell = cells[c];
    if (!r.cell(kinds[c], &cell.current, &cell.modified, &cell.original)) return false;
    // The blob holds an original only for modified cells. For the others it equals the current
    // value, and the copy also replaces what an earlier row left in a reused cell.
    if (!cell.modified) cell.original = cell.current;
  }
  return true;
}

}  // namespace

// Everything is built in a local set and moved to *out at the very end, so a bad blob leaves *out
// unchanged.
Status decode_changes(platform::byte_span in, ChangeSet* out) {
  binary::Reader r(in);
  ChangeSet cs;
  std::vector<ValueKind> kinds;
  if (const char* why = read_head(r, cs.update_table, cs.update_where, cs.update_key_in_place, cs.columns, kinds))
    return bad_changes(why);
  std::uint32_t nrows;
  if (!r.u32(&nrows)) return bad_changes("row count");
  // A row takes 6 bytes plus at least one per column, as a null cell is just its head. With 3
  // columns and 90 bytes left, at most 10 rows fit. The divisor is never 0, even without columns.
  if (nrows > r.remaining() / (6 + kinds.size())) return bad_changes("row count exceeds the data");
  cs.rows.reserve(nrows);
  for (std::uint32_t i = 0; i < nrows; ++i) {
    ChangeRow row;
    if (const char* why = read_row_head(r, row.buffer, row.status, row.row)) return bad_changes(why);
    if (!read_cells(r, kinds, row.cells)) return bad_changes("cell");
    cs.rows.push_back(std::move(row));
  }
  if (!r.done()) return bad_changes("trailing bytes");
  *out = std::move(cs);
  return Status::success();
}

Status index_changes(platform::byte_span in, ChangeIndex* out) {
  binary::Reader r(in);
  ChangeIndex ci;
  if (const char* why = read_head(r, ci.update_table, ci.update_where, ci.update_key_in_place, ci.columns, ci.kinds))
    return bad_changes(why);
  std::uint32_t nrows;
  if (!r.u32(&nrows)) return bad_changes("row count");
  if (nrows > r.remaining() / (6 + ci.kinds.size())) return bad_changes("row count exceeds the data");
  ci.rows.reserve(nrows);
  bool canonical = true;  // any form that reads is accepted, as decode_changes does
  for (std::uint32_t i = 0; i < nrows; ++i) {
    ChangeRowRef row;
    if (const char* why = read_row_head(r, row.buffer, row.status, row.row)) return bad_changes(why);
    // The offset counts from the start of the blob to the first cell, past the row's 6-byte head.
    // It is good only for these same bytes.
    row.offset = static_cast<std::size_t>(r.position() - in.data());
    for (ValueKind k : ci.kinds)
      if (!r.check_cell(k, &canonical)) return bad_changes("cell");
    ci.rows.push_back(row);
  }
  if (!r.done()) return bad_changes("trailing bytes");
  *out = std::move(ci);
  return Status::success();
}

// Builds the cells of one indexed row. `in` must be the blob that index_changes() was given.
Status read_change_cells(platform::byte_span in, const ChangeIndex& index, const ChangeRowRef& row,
                         std::vector<ChangeCell>& cells) {
  if (row.offset > in.size()) return bad_changes("row");
  // The range runs to the end of the blob, not of the row; read_cells() stops by itself after one
  // cell per column.
  binary::Reader r(platform::byte_span(in.data() + row.offset, in.size() - row.offset));
  if (!read_cells(r, index.kinds, cells)) return bad_changes("cell");
  return Status::success();
}

namespace {

// Compares position by position, so the same columns in another order don't match. A mismatch is
// reported as invalid, not corrupt: the blob reads well but belongs to another syntax.
Status check_columns_match(const std::vector<ChangeColumn>& columns, const DataWindowObject& object) {
  const auto& cols = object.table.columns;
  if (columns.size() != cols.size())
    return Status::invalid("the change blob has " + std::to_string(columns.size()) + " columns, the syntax " +
                           std::to_string(cols.size()));
  for (std::size_t i = 0; i < cols.size(); ++i) {
    // Letter case doesn't matter in names: `Id` matches `ID`.
    if (!platform::iequals(columns[i].name, cols[i].name))
      return Status::invalid("column " + std::to_string(i + 1) + " is " + columns[i].name + " in the change blob and " +
                             cols[i].name + " in the syntax");
    // Only the kind of value is compared, so two different column types that share a kind still
    // match.
    if (columns[i].type.value_kind() != cols[i].type.value_kind())
      return Status::invalid("column " + cols[i].name + " has another type in the change blob");
  }
  return Status::success();
}

}  // namespace

// Looks at the columns alone; the update table and the update settings are not compared.
Status check_changes_match(const ChangeSet& changes, const DataWindowObject& object) {
  return check_columns_match(changes.columns, object);
}

Status check_changes_match(const ChangeIndex& changes, const DataWindowObject& object) {
  return check_columns_match(changes.columns, object);
}

}  // namespace datawindow

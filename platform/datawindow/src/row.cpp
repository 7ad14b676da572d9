// Row: values, status and originals of one row of a buffer.
#include "datawindow/row.h"

#include <cstring>

#include "binary.h"

namespace datawindow {

std::string_view to_string(Buffer b) {
  switch (b) {
    case Buffer::Primary: return "primary";
    case Buffer::Filter: return "filter";
    case Buffer::Delete: return "delete";
  }
  // A value without a case above reads as "?".
  return "?";
}

std::string_view to_string(RowStatus s) {
  switch (s) {
    case RowStatus::NotModified: return "NotModified!";
    case RowStatus::DataModified: return "DataModified!";
    case RowStatus::New: return "New!";
    case RowStatus::NewModified: return "NewModified!";
  }
  return "?";
}

bool Row::any_modified() const {
  // A row without marks has had no column changed, so the list need not exist.
  if (!marks_) return false;
  for (auto m : marks_->modified)
    if (m) return true;
  return false;
}

// Marks are created on the first change, which keeps unmodified rows small. Both lists get one
// entry for each value, because they are indexed by column.
void Row::ensure_marks() {
  if (!marks_) {
    marks_ = std::make_unique<Marks>();
    marks_->originals.resize(values_.size());
    marks_->modified.assign(values_.size(), 0);
  }
}

void Row::set(std::size_t col, Value v) {
  // The original is saved on the first change alone. Setting 5 to 7 and then to 9 keeps 5 as the
  // original.
  if (!modified(col)) {
    ensure_marks();
    marks_->originals[col] = std::move(values_[col]);
    marks_->modified[col] = 1;
  }
  values_[col] = std::move(v);
  // A changed row keeps its origin: NotModified becomes DataModified, New becomes NewModified, and
  // the two modified states stay.
  if (status_ == RowStatus::NotModified)
    status_ = RowStatus::DataModified;
  else if (status_ == RowStatus::New)
    status_ = RowStatus::NewModified;
}

// Leaves the status alone, unlike set. RowBuffer::row depends on this when it restores a row whose
// status is already known.
void Row::set_with_original(std::size_t col, Value current, Value original) {
  ensure_marks();
  values_[col] = std::move(current);
  marks_->originals[col] = std::move(original);
  marks_->modified[col] = 1;
}

void Row::reset_update() {
  // The current values become the saved ones, and a new row counts as an existing one from here
  // on.
  marks_.reset();
  status_ = RowStatus::NotModified;
}

// --- RowBuffer -----------------------------------------------------------------
//
// A stored row is its status byte followed by its cells; a cell is a head
// byte (the value's kind, bit 4 when modified), the payload and, when
// modified, the original as kind byte and payload. An unmodified cell's bytes
// are therefore also the encoding of its value. Rows in the arena are
// well-formed (checked when loaded, written here otherwise), so the walks
// below do not check bounds.

namespace {

// Reads 7 bits from each byte, lowest group first, while the high bit is set, and moves p past the
// number. The bytes 0x96 0x01 give 22 + (1 << 7) = 150.
std::uint64_t get_varint(const std::uint8_t*& p) {
  std::uint64_t r = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t b = *p++;
    r |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return r;
  }
}

const std::uint8_t* skip_payload(const std::uint8_t* p, std::uint8_t kind) {
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::Null: return p;
    case ValueKind::String:
    case ValueKind::Decimal:
    case ValueKind::Blob: {
      // These kinds carry their length in front, and get_varint has moved p to the first content
      // byte when n is added.
      const std::uint64_t n = get_varint(p);
      return p + n;
    }
    case ValueKind::Long: get_varint(p); return p;
    case ValueKind::Number: return p + 8;
    case ValueKind::Date: return p + 4;
    case ValueKind::DateTime:
      p += 7;
      get_varint(p);
      return p;
    case ValueKind::Time:
      p += 3;
      get_varint(p);
      return p;
  }
  return p;
}

const std::uint8_t* skip_cell(const std::uint8_t* p) {
  const std::uint8_t head = *p++;
  p = skip_payload(p, head & 0x0F);
  // A marked cell has a second value behind the first. Its tag is a plain kind byte without the
  // mark, so it is not masked.
  if (head & 0x10) {
    const std::uint8_t tag = *p++;
    p = skip_payload(p, tag);
  }
  return p;
}

// The end bounds the reader and may lie beyond the payload, since the kind and the stored length
// determine how much is read.
Value read_payload(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t kind) {
  Value v;
  binary::Reader r(platform::byte_span(p, static_cast<std::size_t>(end - p)));
  r.payload(static_cast<ValueKind>(kind), &v);
  return v;
}

// Writes a row into `out` (a small blob of its own: a writer may use all of
// its target's capacity while it works).
void encode_row(platform::blob& out, const Row& row) {
  binary::Writer w(out);
  w.u8(static_cast<std::uint8_t>(row.status()));
  for (std::size_t c = 0; c < row.size(); ++c) {
    const bool m = row.modified(c);
    w.cell(row.value(c), m, m ? row.original(c) : row.value(c));
  }
}

// The same status changes as in Row::set, for rows changed in their encoded form.
RowStatus marked(RowStatus s) {
  if (s == RowStatus::NotModified) return RowStatus::DataModified;
  if (s == RowStatus::New) return RowStatus::NewModified;
  return s;
}

}  // namespace

void RowBuffer::clear() {
  // Swapping with empty temporaries gives the memory back, which clear() on the containers need
  // not do.
  platform::blob().swap(arena_);
  std::vector<Slot>().swap(slots_);
  garbage_ = 0;
}

std::size_t RowBuffer::columns(std::size_t i) const {
  const std::uint8_t* p = arena_.data() + slots_[i].offset;
  const std::uint8_t* end = p + slots_[i].length;
  std::size_t n = 0;
  // Cells have no index, so counting them means walking the row, starting after the status byte.
  for (++p; p < end; p = skip_cell(p)) ++n;
  return n;
}

namespace {

// The start of cell `col` of a row, or null when the row has fewer cells.
const std::uint8_t* find_cell(const std::uint8_t* row, const std::uint8_t* end, std::size_t col) {
  const std::uint8_t* p = row + 1;
  for (std::size_t c = 0; c < col && p < end; ++c) p = skip_cell(p);
  return p < end ? p : nullptr;
}

}  // namespace

Value RowBuffer::value(std::size_t i, std::size_t col) const {
  const std::uint8_t* row = arena_.data() + slots_[i].offset;
  const std::uint8_t* end = row + slots_[i].length;
  const std::uint8_t* p = find_cell(row, end, col);
  // A column past the end of the row reads as a default Value, not as an error.
  if (!p) return Value();
  return read_payload(p + 1, end, *p & 0x0F);
}

Value RowBuffer::original(std::size_t i, std::size_t col) const {
  const std::uint8_t* row = arena_.data() + slots_[i].offset;
  const std::uint8_t* end = row + slots_[i].length;
  const std::uint8_t* p = find_cell(row, end, col);
  if (!p) return Value();
  // An unmodified cell is its own original.
  if (!(*p & 0x10)) return read_payload(p + 1, end, *p & 0x0F);
  // Skipping the current payload leads to the original's kind byte, and its payload starts one
  // byte later.
  const std::uint8_t* o = skip_payload(p + 1, *p & 0x0F);
  return read_payload(o + 1, end, *o);
}

bool RowBuffer::modified(std::size_t i, std::size_t col) const {
  const std::uint8_t* row = arena_.data() + slots_[i].offset;
  const std::uint8_t* p = find_cell(row, row + slots_[i].length, col);
  return p && (*p & 0x10);
}

Row RowBuffer::row(std::size_t i) const {
  const std::uint8_t* p = arena_.data() + slots_[i].offset;
  const std::uint8_t* end = p + slots_[i].length;
  const auto status = static_cast<RowStatus>(*p++);
  std::vector<Value> values;
  values.reserve(columns(i));
  // Collected apart, because the Row can take originals only after it has been built with its
  // values.
  std::vector<std::pair<std::size_t, Value>> originals;
  while (p < end) {
    const std::uint8_t head = *p;
    const std::uint8_t* next = skip_cell(p);
    values.push_back(read_payload(p + 1, next, head & 0x0F));
    if (head & 0x10) {
      const std::uint8_t* o = skip_payload(p + 1, head & 0x0F);
      originals.emplace_back(values.size() - 1, read_payload(o + 1, next, *o));
    }
    p = next;
  }
  Row r(std::move(values), status);
  // The current value is handed back unchanged, so this adds the original and the mark without
  // altering the status given above.
  for (auto& [c, o] : originals) r.set_with_original(c, r.value(c), std::move(o));
  return r;
}

void RowBuffer::set(std::size_t i, std::size_t col, const Value& v) {
  const std::uint8_t* row = arena_.data() + slots_[i].offset;
  const std::uint8_t* end = row + slots_[i].length;
  const std::uint8_t* a = find_cell(row, end, col);
  // A column the row does not have leaves both the row and its status as they were.
  if (!a) return;
  const std::uint8_t* b = skip_cell(a);
  // The original: kept when the cell has one, else the cell's bytes, which
  // are the encoding of its value.
  const std::uint8_t* original = (*a & 0x10) ? skip_payload(a + 1, *a & 0x0F) : a;
  // The new row is built outside the arena, because replace_bytes may make the arena grow and so
  // invalidate row, a and b.
  platform::blob nb;
  nb.reserve(static_cast<std::size_t>(end - row) + 32 + (v.kind() == ValueKind::String ? v.as_string().size() : 0));
  nb.insert(nb.end(), row, a);
  nb[0] = static_cast<std::uint8_t>(marked(static_cast<RowStatus>(row[0])));
  {
    binary::Writer w(nb);
    w.u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(v.kind()) | 0x10));
    w.payload(v);
  }
  // Setting an unmodified cell [K, old] gives [K + mark, new, K, old]: the old cell's bytes follow
  // as the original. For a cell already marked, the copy starts at the kind byte of its first
  // original.
  nb.insert(nb.end(), original, b);
  nb.insert(nb.end(), b, end);
  replace_bytes(i, nb.data(), nb.size());
}

void RowBuffer::reset_update(std::size_t i) {
  std::uint8_t* row = arena_.data() + slots_[i].offset;
  const std::uint8_t* end = row + slots_[i].length;
  row[0] = static_cast<std::uint8_t>(RowStatus::NotModified);
  // Rewritten in place: each cell loses its mark and original, never grows.
  std::uint8_t* out = row + 1;
  for (const std::uint8_t* p = row + 1; p < end;) {
    const std::uint8_t head = *p;
    const std::uint8_t* value_end = skip_payload(p + 1, head & 0x0F);
    // For a marked cell, value_end is at the original's kind byte, and skipping that original
    // leads to the next cell.
    const std::uint8_t* next = (head & 0x10) ? skip_payload(value_end + 1, *value_end) : value_end;
    const std::size_t n = static_cast<std::size_t>(value_end - p);
    if (out != p) std::memmove(out, p, n);  // cells before the first mark stay where they are
    *out &= 0x0F;
    // The write position falls behind the read position by the size of each dropped original, so
    // it cannot overtake bytes not yet read.
    out += n;
    p = next;
  }
  const std::size_t length = static_cast<std::size_t>(out - row);
  note_garbage(slots_[i].length - length);
  slots_[i].length = length;
}

void RowBuffer::set_saved(std::size_t i, std::size_t col, const Value& v) {
  // The marks of the whole row go, not just this cell's. It must come before the pointers are
  // taken, since it moves cells and may compact the arena.
  reset_update(i);
  const std::uint8_t* row = arena_.data() + slots_[i].offset;
  const std::uint8_t* end = row + slots_[i].length;
  const std::uint8_t* a = find_cell(row, end, col);
  if (!a) return;
  const std::uint8_t* b = skip_cell(a);
  thread_local platform::blob cell;
  cell.clear();
  {
    binary::Writer w(cell);
    w.u8(static_cast<std::uint8_t>(v.kind()));
    w.payload(v);
  }
  const auto old_length = static_cast<std::size_t>(b - a);
  // With equal lengths the cell is overwritten where it lies, and no other bytes have to move.
  if (cell.size() == old_length) {
    std::memcpy(arena_.data() + slots_[i].offset + static_cast<std::size_t>(a - row), cell.data(), cell.size());
  } else {
    thread_local platform::blob nb;
    nb.clear();
    nb.reserve(static_cast<std::size_t>(end - row) - old_length + cell.size());
    nb.insert(nb.end(), row, a);
    nb.insert(nb.end(), cell.begin(), cell.end());
    nb.insert(nb.end(), b, end);
    replace_bytes(i, nb.data(), nb.size());
    if (nb.capacity() > 65536) platform::blob().swap(nb);  // a large row's room is not kept
  }
  if (cell.capacity() > 65536) platform::blob().swap(cell);
}

void RowBuffer::insert(std::size_t at, const Row& r) {
  thread_local platform::blob encoded;
  encoded.clear();
  encode_row(encoded, r);
  // The bytes go to the end of the arena wherever the row is inserted. The order of rows is that
  // of slots_, so inserting in the middle moves slots and no row data.
  const std::size_t offset = arena_.size();
  arena_.insert(arena_.end(), encoded.begin(), encoded.end());
  slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(at), Slot{offset, encoded.size()});
  if (encoded.capacity() > 65536) platform::blob().swap(encoded);  // a large row's room is not kept
}

void RowBuffer::insert_rows(std::size_t at, const RowBuffer& from, std::size_t first, std::size_t last) {
  // Appending from the same buffer would read from an arena that may be reallocated during the
  // copy, so the rows pass through a separate buffer.
  if (&from == this) {
    RowBuffer copy;
    copy.insert_rows(0, from, first, last);
    insert_rows(at, copy, 0, copy.size());
    return;
  }
  std::size_t bytes = 0;
  for (std::size_t k = first; k < last; ++k) bytes += from.slots_[k].length;
  arena_.reserve(arena_.size() + bytes);
  std::vector<Slot> added;
  added.reserve(last - first);
  // Rows are copied in encoded form, with their status, marks and originals, and need no decoding.
  for (std::size_t k = first; k < last; ++k) {
    const platform::byte_span b = from.bytes(k);
    added.push_back(Slot{arena_.size(), b.size()});
    arena_.insert(arena_.end(), b.begin(), b.end());
  }
  slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
}

void RowBuffer::erase(std::size_t first, std::size_t last) {
  std::size_t n = 0;
  // The lengths are summed while the slots still exist. The bytes stay in the arena as garbage
  // until it is compacted.
  for (std::size_t k = first; k < last; ++k) n += slots_[k].length;
  slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(first), slots_.begin() + static_cast<std::ptrdiff_t>(last));
  if (slots_.empty()) {
    clear();
    return;
  }
  note_garbage(n);
}

void RowBuffer::replace_bytes(std::size_t i, const std::uint8_t* p, std::size_t n) {
  Slot& s = slots_[i];
  // A row that does not grow stays in its place and leaves the rest of its old room as garbage.
  if (n <= s.length) {
    std::memmove(arena_.data() + s.offset, p, n);
    const std::size_t freed = s.length - n;
    // The new length must be in place before note_garbage, which copies rows by their slots when
    // it compacts.
    s.length = n;
    note_garbage(freed);
    return;
  }
  const std::size_t old = s.length;
  // A grown row moves to the end of the arena. The bytes at p must lie outside the arena, because
  // the insert may reallocate it.
  s.offset = arena_.size();
  s.length = n;
  arena_.insert(arena_.end(), p, p + n);
  note_garbage(old);
}

void RowBuffer::rewrite(std::size_t i) {
  platform::blob nb;
  // Decodes the row and encodes it again, so its bytes become those that encode_row writes.
  encode_row(nb, row(i));
  replace_bytes(i, nb.data(), nb.size());
}

void RowBuffer::note_garbage(std::size_t n) {
  // With 70000 bytes unused, an arena of 130000 is compacted (140000 is enough), while one of
  // 200000 is left alone.
  garbage_ += n;
  // Compacted once at least half of the arena (and some 64 KiB) is unused.
  if (garbage_ < 65536 || garbage_ * 2 < arena_.size()) return;
  platform::blob packed;
  packed.reserve(arena_.size() - garbage_);
  // Rows are packed in slot order and their offsets updated. Pointers into the arena taken before
  // this call are invalid afterwards.
  for (Slot& s : slots_) {
    const std::size_t offset = packed.size();
    packed.insert(packed.end(), arena_.begin() + static_cast<std::ptrdiff_t>(s.offset),
                  arena_.begin() + static_cast<std::ptrdiff_t>(s.offset + s.length));
    s.offset = offset;
  }
  arena_.swap(packed);
  garbage_ = 0;
}

}  // namespace datawindow

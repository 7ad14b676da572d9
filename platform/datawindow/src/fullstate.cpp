/*
 * Writes and reads the full state of a DataWindow: a header with name and syntax, the current row,
 * three row buffers, then the children as nested states. encode_full_state() writes one from
 * existing buffers, while FullStateWriter builds one row by row and patches the counts in at the
 * end. Both share write_header(), and decode() reads the fields back in the same order, so a
 * change of layout must be made in all of them. Rows have the same bytes in memory and in the
 * state, which lets them be copied, or their memory adopted, without building values.
 */
#include "datawindow/fullstate.h"

#include "binary.h"
#include "datawindow/syntax.h"
#include "platform/text.h"

namespace datawindow {

namespace detail {

// Fills a RowBuffer with rows checked by the decoder.
struct RowBufferLoader {
  static void reserve(RowBuffer& b, std::size_t rows) { b.slots_.reserve(rows); }
  // A row at `offset` of the run that finish() hands over.
  static void add(RowBuffer& b, std::size_t offset, std::size_t length) { b.slots_.push_back({offset, length}); }
  // The arena then starts at the run, so the offsets given to add() hold unchanged.
  static void finish(RowBuffer& b, platform::byte_span run) { b.arena_.assign(run.begin(), run.end()); }
  // Takes `state` itself as the arena, the run starting at `base` in it.
  static void adopt(RowBuffer& b, platform::blob&& state, std::size_t base, std::size_t run) {
    // Slot offsets counted from the start of the run and must now count from the start of the
    // blob: with the run at byte 120, offset 0 becomes 120.
    for (auto& slot : b.slots_) slot.offset += base;
    b.arena_ = std::move(state);
    // Everything in the blob outside the run counts as garbage: a 1000-byte state with a 600-byte
    // run records 400.
    b.garbage_ = b.arena_.size() - run;
  }
  static void rewrite(RowBuffer& b, std::size_t i) { b.rewrite(i); }
};

}  // namespace detail

using platform::Status;

namespace {

constexpr std::uint32_t kMaxColumns = 65535;

// The column count repeats what the syntax says, and decode() compares the two.
void write_header(binary::Writer& w, std::string_view name, const DataWindowObject& object) {
  w.header(kFullStateMagic, kFullStateVersion);
  w.str(name);
  w.str(write_syntax(object));
  w.u32(static_cast<std::uint32_t>(object.table.columns.size()));
}

// Writes all but the child count, which the caller must add. The buffers go out in index order,
// each as a row count followed by its rows.
void write_body(binary::Writer& w, std::string_view name, const DataWindowObject& object,
                const RowBuffer* const buffers[3], long current_row) {
  write_header(w, name, object);
  // The field is unsigned, so a negative current row is stored as 0, meaning none.
  w.u32(static_cast<std::uint32_t>(current_row < 0 ? 0 : current_row));
  for (int b = 0; b < 3; ++b) {
    const RowBuffer& rows = *buffers[b];
    w.u32(static_cast<std::uint32_t>(rows.size()));
    // A stored row is already in the form the state writes.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const platform::byte_span row = rows.bytes(i);
      w.bytes(row.data(), row.size());
    }
  }
}

// The row bytes plus a fixed allowance for the header and syntax. It only sizes the reservation,
// so a low guess costs a reallocation and nothing else.
std::size_t estimate(const RowBuffer* const buffers[3]) {
  std::size_t bytes = 4096;
  for (int b = 0; b < 3; ++b)
    for (std::size_t i = 0; i < buffers[b]->size(); ++i) bytes += buffers[b]->bytes(i).size();
  return bytes;
}

// `out` is assigned only on success. Nested states are decoded with allow_children false, which
// limits the recursion to one level.
Status decode(platform::byte_span in, FullState* out, bool allow_children, platform::blob* owner = nullptr);

}  // namespace

void encode_full_state(std::string_view name, const DataWindowObject& object, const RowBuffer* buffers[3],
                       long current_row, platform::blob& out, std::span<const ChildStateRef> children) {
  out.clear();
  std::size_t size = estimate(buffers);
  for (const auto& c : children) size += estimate(c.buffers);
  out.reserve(size);
  binary::Writer w(out);
  write_body(w, name, object, buffers, current_row);
  w.u32(static_cast<std::uint32_t>(children.size()));
  platform::blob nested;
  for (const auto& c : children) {
    nested.clear();
    {
      binary::Writer cw(nested);
      write_body(cw, c.name, *c.object, c.buffers, c.current_row);
      // A child's state ends with a child count of zero, as the format needs the field and
      // children do not nest.
      cw.u32(0);
    }
    w.str(c.column);
    w.str(std::string_view(reinterpret_cast<const char*>(nested.data()), nested.size()));
  }
}

Status decode_full_state(platform::byte_span in, FullState* out) { return decode(in, out, true); }

Status decode_full_state(platform::blob&& in, FullState* out) { return decode(in, out, true, &in); }

namespace {

// With `owner` (the blob that holds `in`), a primary buffer that fills at
// least half of it takes the blob's memory instead of a copy.
Status decode(platform::byte_span in, FullState* out, bool allow_children, platform::blob* owner) {
  binary::Reader r(in);
  auto bad = [](const char* what) { return Status::corrupt(std::string("bad full state: ") + what); };
  // Versions 1 (no children) to kFullStateVersion read.
  static_assert(kFullStateVersionNoChildren == 1 && kFullStateVersion == 2);
  std::uint16_t version = 0;
  if (const char* why = r.header(kFullStateMagic, kFullStateVersion, "not a full state", &version)) return bad(why);
  FullState st;
  std::string_view syntax;
  if (!r.str(&st.name)) return bad("name");
  if (!r.str_view(&syntax)) return bad("syntax");
  if (Status s = parse_syntax(syntax, &st.object); !s) return bad("syntax does not parse");
  std::uint32_t ncols, current;
  // Checked before the count is used to size anything, then against the columns the syntax really
  // has.
  if (!r.u32(&ncols) || ncols > kMaxColumns) return bad("column count");
  if (ncols != st.object.table.columns.size()) return bad("column count differs from the syntax");
  if (!r.u32(&current)) return bad("current row");
  std::vector<ValueKind> kinds;
  kinds.reserve(ncols);
  for (const auto& c : st.object.table.columns) kinds.push_back(c.type.value_kind());
  const std::size_t min_row = 1 + ncols;  // status byte and one head byte per cell
  std::vector<std::size_t> longer;        // rows written with longer varints than needed
  std::size_t adopt_base = 0, adopt_run = 0;
  bool adopt = false;
  for (int b = 0; b < 3; ++b) {
    std::uint32_t nrows;
    if (!r.u32(&nrows)) return bad("row count");
    // Refused before memory is reserved. With 3 columns a row takes at least 4 bytes, so 40
    // remaining bytes allow 10 rows at most, whatever the count claims.
    if (nrows > r.remaining() / min_row) return bad("row count exceeds the data");
    // The rows are checked, then their bytes taken as they are.
    auto& rows = st.buffers[b];
    const std::uint8_t* run = r.position();
    detail::RowBufferLoader::reserve(rows, nrows);
    longer.clear();
    for (std::uint32_t i = 0; i < nrows; ++i) {
      const std::uint8_t* start = r.position();
      std::uint8_t status;
      // Row statuses run from 0 to 3.
      if (!r.u8(&status) || status > 3) return bad("row status");
      bool canonical = true;
      // check_cell() steps over the cell while checking it against the column's kind, so the row's
      // length is known once the loop ends.
      for (std::uint32_t c = 0; c < ncols; ++c)
        if (!r.check_cell(kinds[c], &canonical)) return bad("cell");
      detail::RowBufferLoader::add(rows, static_cast<std::size_t>(start - run),
                                   static_cast<std::size_t>(r.position() - start));
      if (!canonical) longer.push_back(i);
    }
    const auto length = static_cast<std::size_t>(r.position() - run);
    // Only the primary buffer can adopt, and only if no row needs rewriting. In a 1000-byte state
    // a run of 500 bytes is enough; a smaller one is copied, so that a short run does not keep a
    // large blob alive.
    if (b == 0 && owner && longer.empty() && length * 2 >= in.size()) {
      adopt = true;  // taken when the whole state has read
      adopt_base = static_cast<std::size_t>(run - in.data());
      adopt_run = length;
      // The slots are filled but the arena stays empty until adopt() runs at the end.
      continue;
    }
    detail::RowBufferLoader::finish(rows, platform::byte_span(run, length));
    // Written again as the encoder writes them, so that a loaded state writes back as any other.
    for (std::size_t i : longer) detail::RowBufferLoader::rewrite(rows, i);
  }
  // A version 1 state ends after the delete buffer, so no child count is read for it.
  if (version == kFullStateVersion) {
    std::uint32_t nchildren;
    if (!r.u32(&nchildren)) return bad("child count");
    if (nchildren != 0 && !allow_children) return bad("a child's state carries children");
    // A child takes at least its column's length byte and its state's.
    if (nchildren > r.remaining() / 2) return bad("child count exceeds the data");
    for (std::uint32_t i = 0; i < nchildren; ++i) {
      FullStateChild child;
      std::string_view nested;
      if (!r.str(&child.column) || child.column.empty()) return bad("child column");
      // Column names compare without case, since load_state() keys children by the lower-case
      // name.
      for (const auto& c : st.children)
        if (platform::iequals(c.column, child.column)) return bad("two children of one column");
      if (!r.str_view(&nested)) return bad("child state");
      // No owner is passed, so the child's rows are copied and do not depend on the outer blob,
      // which may be moved away later.
      Status cs = decode(platform::byte_span(reinterpret_cast<const std::uint8_t*>(nested.data()), nested.size()),
                         &child.state, false);
      if (!cs) return Status::corrupt("bad full state: child of " + child.column + ": " + cs.message());
      if (child.state.name.empty()) return bad("child without an object name");
      st.children.push_back(std::move(child));
    }
  }
  // Bytes left over make the state corrupt, for a nested state as well.
  if (!r.done()) return bad("trailing bytes");
  // Equal to the row count is allowed, since rows count from 1; 0 means no current row.
  if (current > st.buffers[0].size()) return bad("current row");
  st.current_row = static_cast<long>(current);
  // Must come last: the reader and the views used above point into the blob, and an error return
  // before this leaves the caller's blob whole.
  if (adopt) detail::RowBufferLoader::adopt(st.buffers[0], std::move(*owner), adopt_base, adopt_run);
  *out = std::move(st);
  return Status::success();
}

}  // namespace

FullStateWriter::FullStateWriter(const DataWindowObject& object, std::string_view name, std::size_t expected_rows,
                                 platform::blob buffer)
    : object_(object), out_(std::move(buffer)) {
  const std::size_t cols = object.table.columns.size();
  kinds_.reserve(cols);
  for (const auto& c : object.table.columns) kinds_.push_back(c.type.value_kind());
  // A lent buffer too small for the rows expected is not copied first.
  const std::size_t want = 4096 + expected_rows * (1 + cols * 16);
  if (out_.capacity() < want) {
    platform::blob().swap(out_);
    out_.reserve(want);
  }
  binary::Writer w(out_, &length_, &before_move_);
  write_header(w, name, object);
  // Both fields are written as zero and their place remembered, because the row count is not known
  // until Finish() patches it.
  count_at_ = w.size();  // current row, then the primary row count
  w.u32(0);
  w.u32(0);
}

// The number of values is checked before a row is begun, so a wrong count leaves the output and
// any open row untouched.
Status FullStateWriter::AppendRow(std::span<const Value> values) {
  if (values.size() != kinds_.size())
    return Status::invalid("row has " + std::to_string(values.size()) + " values for " + std::to_string(kinds_.size()) +
                           " columns");
  BeginRow();
  for (const Value& v : values) AppendValue(v);
  return EndRow();
}

// Drops an unfinished row by moving the length back to where it began; the new row overwrites its
// bytes.
void FullStateWriter::begin_row_again() {
  length_ = row_at_;
  in_row_ = false;
  fault_.clear();
  BeginRow();
}

void FullStateWriter::grow(std::size_t k) { binary::grow_room(out_, length_, k, &before_move_); }

// A cell that is not of its column's kind, or one to check: converted as
// coerce() does. Past the last column only counted, for EndRow to refuse.
void FullStateWriter::convert_cell(const Value& v) {
  const std::size_t c = col_++;
  // After the first fault the remaining cells are counted but not written, so end_row_failed() can
  // still tell a wrong cell count from a failed conversion.
  if (c >= kinds_.size() || !fault_.empty()) return;
  binary::Writer w(out_, &length_, &before_move_);
  if ((v.kind() == kinds_[c] || v.is_null()) && is_valid(v)) {
    w.cell(v, false, v);
    return;
  }
  auto conv = coerce(v, object_.table.columns[c].type);
  if (!conv) {
    fault_ = "value of column " + object_.table.columns[c].name + " does not convert to " +
             object_.table.columns[c].type.to_string();
    return;
  }
  w.cell(*conv, false, *conv);
}

void FullStateWriter::AppendNumber(double v) { convert_cell(Value(v)); }

void FullStateWriter::AppendDateTime(const platform::DateTime& v) {
  // A valid value for a datetime column is written directly. Everything else, a position past the
  // last column included, goes through convert_cell().
  if (col_ < kinds_.size() && kinds_[col_] == ValueKind::DateTime && platform::is_valid(v)) {
    binary::Writer w(out_, &length_, &before_move_);
    w.datetime_cell(v);
    ++col_;
    return;
  }
  convert_cell(Value(v));
}

void FullStateWriter::AppendValue(const Value& v) { convert_cell(v); }

Status FullStateWriter::end_row_failed() {
  if (!in_row_) return Status::invalid("no row was begun");
  in_row_ = false;
  // A wrong cell count is reported ahead of a conversion fault. In both cases the length goes back
  // to the start of the row, so the rows before it stay and the writer can go on.
  Status s = col_ != kinds_.size() ? Status::invalid("row has " + std::to_string(col_) + " values for " +
                                                     std::to_string(kinds_.size()) + " columns")
                                   : Status::invalid(fault_);
  fault_.clear();
  length_ = row_at_;
  return s;
}

// The state is decoded in full just to check it, so a bad child is refused here and not when the
// finished state is read. Its bytes are copied, and `state` need not outlive the call.
Status FullStateWriter::AddChild(std::string_view column, platform::byte_span state) {
  if (column.empty()) return Status::invalid("a child needs a column");
  for (const auto& c : children_)
    if (platform::iequals(c.first, column))
      return Status::invalid("the column " + std::string(column) + " has a child");
  FullState check;
  if (Status s = decode(state, &check, false); !s) return s;
  if (check.name.empty()) return Status::invalid("the child's state names no object");
  children_.emplace_back(std::string(column), platform::blob(state.begin(), state.end()));
  return Status::success();
}

platform::blob FullStateWriter::Finish() {
  // A row begun but never ended is left out.
  if (in_row_) {
    length_ = row_at_;
    in_row_ = false;
    fault_.clear();
  }
  {
    binary::Writer w(out_, &length_, &before_move_);
    // The current row becomes 1 when there are rows, else 0. The primary row count sits 4 bytes
    // further on.
    w.patch_u32(count_at_, rows_ > 0 ? 1 : 0);
    w.patch_u32(count_at_ + 4, static_cast<std::uint32_t>(rows_));
    w.u32(0);  // filter
    w.u32(0);  // delete
    w.u32(static_cast<std::uint32_t>(children_.size()));
    for (const auto& [column, state] : children_) {
      w.str(column);
      w.str(std::string_view(reinterpret_cast<const char*>(state.data()), state.size()));
    }
  }
  children_.clear();
  // The buffer may be larger than what was written, so it is cut to length_ before it is handed
  // over.
  out_.resize(length_);
  return std::move(out_);
}

}  // namespace datawindow

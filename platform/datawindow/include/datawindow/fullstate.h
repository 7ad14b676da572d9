// Full states: a DataWindow's object, rows, buffers and statuses as one blob.
//
// The format (docs/datawindow-fullstate.md) is versioned, little-endian and
// length-prefixed. decode_full_state checks every count and length against
// the bytes it has, never allocates more than the input can fill, and leaves
// its target unchanged when it fails. FullStateWriter lets a data server
// write the state of retrieved rows straight from its result set, without a
// DataStore in between; DataWindow::GetFullState and SetFullState use the
// same code. Encoders and decoders are thread-safe on distinct objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datawindow/object.h"
#include "datawindow/row.h"
#include "platform/status.h"
#include "platform/text.h"

namespace datawindow {

constexpr char kFullStateMagic[4] = {'Q', 'D', 'W', 'F'};
// Version 2 carries the drop-down children; version 1 (no children) is still read.
constexpr std::uint16_t kFullStateVersion = 2;
constexpr std::uint16_t kFullStateVersionNoChildren = 1;

struct FullStateChild;

// A decoded full state.
struct FullState {
  std::string name;  // the DataObject name the writer gave ("" when none)
  DataWindowObject object;
  RowBuffer buffers[3];  // primary, filter, delete
  long current_row = 0;
  std::vector<FullStateChild> children;  // in the order written
};

// The state of one drop-down child: its column and its own state, whose name
// is the child's object (the column's dddw.name). A child's state carries no
// children of its own.
struct FullStateChild {
  std::string column;
  FullState state;
};

// The state of one child for the encoder.
struct ChildStateRef {
  std::string_view column;
  std::string_view name;
  const DataWindowObject* object;
  const RowBuffer* buffers[3];
  long current_row;
};

// Writes the full state of `object` with `buffers` (indexed by Buffer) and
// `children` into `out`, replacing its contents. The rows must have one value
// per column, of the column's kind or null.
void encode_full_state(std::string_view name, const DataWindowObject& object, const RowBuffer* buffers[3],
                       long current_row, platform::blob& out, std::span<const ChildStateRef> children = {});

// Decodes `in` into `*out`; on failure `*out` is unchanged.
platform::Status decode_full_state(platform::byte_span in, FullState* out);
// The same, the rows of the primary buffer keeping the memory of `in` when
// they fill most of it (its memory then belongs to those rows); on failure
// `in` and `*out` are unchanged.
platform::Status decode_full_state(platform::blob&& in, FullState* out);

// Writes a full state of retrieved rows (primary buffer, all NotModified),
// one row at a time:
//   FullStateWriter w(object);          // or with a DataObject name
//   for (...) if (auto s = w.AppendRow(values); !s.ok()) ...
//   w.AddChild("userid", child_state);  // optional: a child's full state
//   platform::blob state = w.Finish();
// or cell by cell, straight from a result set, without a Value per cell:
//   w.BeginRow();
//   w.AppendLong(id); w.AppendString(name); w.AppendNull(); ...
//   if (auto s = w.EndRow(); !s.ok()) ...
// Both give the same bytes for the same values.
class FullStateWriter {
 public:
  // `buffer`, when given, lends its storage to the state (its bytes are
  // overwritten), so that a caller can reuse one buffer for many states.
  explicit FullStateWriter(const DataWindowObject& object, std::string_view name = {}, std::size_t expected_rows = 0,
                           platform::blob buffer = {});
  // Appends one row; each value is converted to its column's type. Fails,
  // appending nothing, when the count differs from the columns or a value
  // does not convert.
  platform::Status AppendRow(std::span<const Value> values);

  // Starts a row (a row begun and not ended is dropped).
  void BeginRow() {
    if (in_row_) return begin_row_again();
    in_row_ = true;
    row_at_ = length_;
    col_ = 0;
    *room(1) = static_cast<std::uint8_t>(RowStatus::NotModified);
  }
  // The next cell of the row begun; each converts to its column's type as
  // AppendRow does.
  void AppendNull() {
    if (col_ < kinds_.size()) *room(1) = static_cast<std::uint8_t>(ValueKind::Null);
    ++col_;
  }
  void AppendString(std::string_view s) {
    if (col_ >= kinds_.size() || kinds_[col_] != ValueKind::String) return convert_cell(Value(s));
    std::uint8_t* p = room(11 + s.size());
    *p++ = static_cast<std::uint8_t>(ValueKind::String);
    p = put_varint(p, s.size());
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    length_ = static_cast<std::size_t>(p + s.size() - out_.data());
    ++col_;
  }
  void AppendLong(std::int64_t v) {
    if (col_ >= kinds_.size() || kinds_[col_] != ValueKind::Long) return convert_cell(Value(static_cast<long long>(v)));
    std::uint8_t* p = room(11);
    *p++ = static_cast<std::uint8_t>(ValueKind::Long);
    p = put_varint(p, (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
    length_ = static_cast<std::size_t>(p - out_.data());
    ++col_;
  }
  void AppendNumber(double v);
  void AppendDateTime(const platform::DateTime& v);
  void AppendValue(const Value& v);
  // Ends the row begun. Fails, dropping the row, when it has not one cell
  // per column or a cell did not convert.
  platform::Status EndRow() {
    if (!in_row_ || col_ != kinds_.size() || !fault_.empty()) return end_row_failed();
    in_row_ = false;
    ++rows_;
    return platform::Status::success();
  }

  long rows() const { return rows_; }
  // Adds the drop-down child of `column`: `state` is a full state without
  // children (a FullStateWriter's blob, named with the child's object).
  // Fails, adding nothing, when `state` is no such state.
  platform::Status AddChild(std::string_view column, platform::byte_span state);
  // Bytes written so far, and where they are (valid until the writer's
  // buffer moves or Finish).
  std::size_t bytes() const { return length_; }
  const std::uint8_t* data() const { return out_.data(); }
  // The written bytes before this offset may still change until Finish
  // (the row counts of the header); those from it on are final.
  std::size_t final_from() const { return count_at_ + 8; }
  // Called before the written bytes move to a larger buffer, for a reader of
  // data() that must stop first; runs on the writing thread.
  void OnMove(std::function<void()> before_move) { before_move_ = std::move(before_move); }
  // The finished blob; the writer is spent afterwards.
  platform::blob Finish();

 private:
  void convert_cell(const Value& v);
  void begin_row_again();
  platform::Status end_row_failed();
  // `k` writable bytes at the end, the written length moved past them.
  std::uint8_t* room(std::size_t k) {
    if (out_.size() - length_ < k) grow(k);
    std::uint8_t* p = out_.data() + length_;
    length_ += k;
    return p;
  }
  void grow(std::size_t k);
  static std::uint8_t* put_varint(std::uint8_t* p, std::uint64_t v) {
    while (v >= 0x80) {
      *p++ = static_cast<std::uint8_t>(v | 0x80);
      v >>= 7;
    }
    *p++ = static_cast<std::uint8_t>(v);
    return p;
  }

  std::vector<std::pair<std::string, platform::blob>> children_;
  const DataWindowObject& object_;
  std::vector<ValueKind> kinds_;
  platform::blob out_;  // the state, with spare bytes past length_
  std::size_t length_ = 0;
  std::size_t count_at_ = 0;  // offset of the primary row count
  std::function<void()> before_move_;
  long rows_ = 0;
  // The row begun: where it starts, its next column, its first fault.
  std::size_t row_at_ = 0;
  std::size_t col_ = 0;
  bool in_row_ = false;
  std::string fault_;
};

}  // namespace datawindow

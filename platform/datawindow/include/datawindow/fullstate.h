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

// Writes a full state of retrieved rows (primary buffer, all NotModified),
// one row at a time:
//   FullStateWriter w(object);          // or with a DataObject name
//   for (...) if (auto s = w.AppendRow(values); !s.ok()) ...
//   w.AddChild("userid", child_state);  // optional: a child's full state
//   platform::blob state = w.Finish();
class FullStateWriter {
 public:
  explicit FullStateWriter(const DataWindowObject& object, std::string_view name = {}, std::size_t expected_rows = 0);
  // Appends one row; each value is converted to its column's type. Fails,
  // appending nothing, when the count differs from the columns or a value
  // does not convert.
  platform::Status AppendRow(std::span<const Value> values);
  long rows() const { return rows_; }
  // Adds the drop-down child of `column`: `state` is a full state without
  // children (a FullStateWriter's blob, named with the child's object).
  // Fails, adding nothing, when `state` is no such state.
  platform::Status AddChild(std::string_view column, platform::byte_span state);
  // Bytes written so far.
  std::size_t bytes() const { return out_.size(); }
  // The finished blob; the writer is spent afterwards.
  platform::blob Finish();

 private:
  std::vector<std::pair<std::string, platform::blob>> children_;
  const DataWindowObject& object_;
  std::vector<ValueKind> kinds_;
  platform::blob out_;
  std::size_t count_at_ = 0;  // offset of the primary row count
  long rows_ = 0;
};

}  // namespace datawindow

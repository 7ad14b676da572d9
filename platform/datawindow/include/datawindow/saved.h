// Saved values: what the database filled into the rows that a save inserted
// (an identity key, a column's default), as the data server answers them so
// that the client's rows hold them without a new retrieve.
//
// Layout (integers little-endian, values as in the full state):
//
//     saved  := "QDWS" version: uint16 (1) flags: uint16 (0)
//               columns: uint32            // the object's number of columns
//               rows: uint32  row[rows]
//     row    := buffer: uint8              // 0 primary, 1 filter
//               number: uint32             // 1-based row number in its buffer, as in the change blob
//               cells: uint32  cell[cells]
//     cell   := column: uint32             // 0-based, increasing within a row
//               value                      // tag and payload; null or the column's kind
//
// decode_saved checks every count against the bytes it has and against the
// object, and leaves its target unchanged on failure.
#pragma once

#include <cstdint>
#include <vector>

#include "datawindow/object.h"
#include "datawindow/row.h"
#include "datawindow/value.h"
#include "platform/status.h"
#include "platform/text.h"

namespace datawindow {

constexpr char kSavedMagic[4] = {'Q', 'D', 'W', 'S'};
constexpr std::uint16_t kSavedVersion = 1;

struct SavedCell {
  std::uint32_t column = 0;  // 0-based
  Value value;
  bool operator==(const SavedCell&) const = default;
};

struct SavedRow {
  Buffer buffer = Buffer::Primary;
  long row = 0;  // 1-based number of the row in its buffer
  std::vector<SavedCell> cells;
  bool operator==(const SavedRow&) const = default;
};

// `rows` for `object` into `out` (replaced). Each value must be null or of
// its column's kind, and the columns of a row increasing.
void encode_saved(const DataWindowObject& object, const std::vector<SavedRow>& rows, platform::blob& out);

// Decodes `in`, written for `object`, into `*out`; on failure `*out` is
// unchanged and the message starts "bad saved values: ".
platform::Status decode_saved(platform::byte_span in, const DataWindowObject& object, std::vector<SavedRow>* out);

}  // namespace datawindow

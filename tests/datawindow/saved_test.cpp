// Values that a save's database filled in: the saved-values blob and storing
// them into rows without marking anything modified.
#include <gtest/gtest.h>

#include "datawindow/datawindow.h"
#include "datawindow/saved.h"
#include "objects/objects.h"

namespace dw = datawindow;
using dw::Buffer;
using dw::RowStatus;
using dw::Value;

namespace {

// Used in two ways: as a fitting value for the datetime column operdate, and as a value the long
// column id cannot take.
const platform::DateTime kWhen{{2026, 12, 31}, {11, 0, 0, 0}};

// Gives each test a fresh store with the d_syslog object and no rows. GoogleTest runs SetUp before
// each test, so register_objects must also succeed when it is called again in the same process.
class Saved : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(objects::register_objects().ok());
    ds.SetDataObject("d_syslog");
    ASSERT_TRUE(ds.HasObject());
  }
  // A new row with a content, saved (as a save's status 1 leaves it).
  long saved_row(const std::string& content) {
    // Row 0 as the position means the end, and the returned number is the new row's.
    const long r = ds.InsertRow(0);
    EXPECT_EQ(ds.SetItem(r, "opercontent", Value(content)), 1);
    // Clears the NewModified status left by SetItem. Without this the row would still be pending,
    // and SetItemSaved refuses pending rows.
    ds.ResetUpdate();
    return r;
  }
  dw::DataStore ds;
};

TEST_F(Saved, StoredValueIsCurrentAndOriginalAndNotModified) {
  const long r = saved_row("a");
  ASSERT_EQ(ds.SetItemSaved(r, 1, Value(41)), 1);     // id
  ASSERT_EQ(ds.SetItemSaved(r, 7, Value(kWhen)), 1);  // operdate
  EXPECT_EQ(ds.GetItem(r, "id"), Value(41));
  // The last argument asks for the original value. Both must be 41, or the row would look edited.
  EXPECT_EQ(ds.GetItem(r, "id", Buffer::Primary, true), Value(41));
  EXPECT_EQ(ds.GetItem(r, "operdate"), Value(kWhen));
  EXPECT_EQ(ds.GetItem(r, "operdate", Buffer::Primary, true), Value(kWhen));
  // Column 0 asks for the status of the row as a whole, column 1 for that of the id cell.
  EXPECT_EQ(ds.GetItemStatus(r, 0), RowStatus::NotModified);
  EXPECT_EQ(ds.GetItemStatus(r, 1), RowStatus::NotModified);
  EXPECT_EQ(ds.ModifiedCount(), 0);
  platform::blob none;
  EXPECT_EQ(ds.GetChanges(none), 0);
  // A later edit is found by the stored key.
  ASSERT_EQ(ds.SetItem(r, "opercontent", Value("b")), 1);
  EXPECT_EQ(ds.GetItem(r, "id", Buffer::Primary, true), Value(41));
  EXPECT_EQ(ds.GetItemStatus(r, 0), RowStatus::DataModified);
}

TEST_F(Saved, RefusedCasesChangeNothing) {
  const long r = saved_row("a");
  const long pending = ds.InsertRow(0);
  ASSERT_EQ(ds.SetItem(pending, "opercontent", Value("not saved")), 1);
  // The saved row is row 1 and the pending one row 2, so 9 is past the end. The object has 7
  // columns, numbered from 1, so 8 is the first one past them.
  struct Case {
    const char* name;
    long row;
    int column;
    Value value;
    Buffer buffer;
  } cases[] = {
      {"row 0", 0, 1, Value(1), Buffer::Primary},
      {"row past the end", 9, 1, Value(1), Buffer::Primary},
      {"column 0", r, 0, Value(1), Buffer::Primary},
      {"column past the end", r, 8, Value(1), Buffer::Primary},
      {"value that does not convert", r, 1, Value(kWhen), Buffer::Primary},
      {"other buffer", r, 1, Value(1), Buffer::Filter},
      {"row with pending changes", pending, 1, Value(1), Buffer::Primary},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ds.SetItemSaved(c.row, c.column, c.value, c.buffer), -1) << c.name;
  }
  EXPECT_TRUE(ds.GetItem(r, "id").is_null());
  EXPECT_TRUE(ds.GetItem(pending, "id").is_null());
  // A refused call must not clear the pending status either, or the insert would never be saved.
  EXPECT_EQ(ds.GetItemStatus(pending, 0), RowStatus::NewModified);
  dw::DataStore empty;
  EXPECT_EQ(empty.SetItemSaved(1, 1, Value(1)), -1);
}

TEST_F(Saved, BlobRoundTrips) {
  // Cells count columns from 0, so 6 is the operdate that SetItemSaved calls 7. Row 70000 does not
  // fit in 16 bits, one value is null, and the last row has no cells.
  const std::vector<dw::SavedRow> rows = {
      {Buffer::Primary, 1, {{0, Value(7)}, {6, Value(kWhen)}}},
      {Buffer::Filter, 70000, {{0, Value(8)}, {6, Value()}}},
      {Buffer::Primary, 2, {}},
  };
  platform::blob b;
  dw::encode_saved(*ds.object(), rows, b);
  std::vector<dw::SavedRow> back;
  ASSERT_TRUE(dw::decode_saved(b, *ds.object(), &back).ok());
  EXPECT_EQ(back, rows);
  dw::encode_saved(*ds.object(), {}, b);
  // The target still holds the three rows from before, so decoding must replace them and not add
  // to them.
  ASSERT_TRUE(dw::decode_saved(b, *ds.object(), &back).ok());
  EXPECT_TRUE(back.empty());
}

TEST_F(Saved, BadBlobsAreRefusedAndLeaveTheTargetAlone) {
  platform::blob good;
  dw::encode_saved(*ds.object(), {{Buffer::Primary, 1, {{0, Value(7)}}}}, good);
  // good: header (8) | columns 7 (4) | rows 1 (4) | buffer (1) number (4) cells (4) | column (4) tag payload
  auto with = [&](std::size_t at, std::uint8_t byte) {
    // Works on a copy, so each case differs from the good blob in one byte.
    platform::blob b = good;
    b[at] = byte;
    return b;
  };
  platform::blob truncated(good.begin(), good.end() - 1);
  platform::blob trailing = good;
  trailing.push_back(0);
  struct Case {
    const char* name;
    platform::blob blob;
    const char* reason;
  } cases[] = {
      {"empty", {}, "not saved values"},
      {"change blob magic", with(3, 'C'), "not saved values"},
      {"version 2", with(4, 2), "unknown version"},
      {"other column count", with(8, 6), "column count"},
      {"huge row count", with(15, 0x7F), "row count"},
      {"delete buffer", with(16, 2), "row"},
      {"row number 0", with(17, 0), "row"},
      {"more cells than columns", with(21, 8), "cell count"},
      {"column past the end", with(25, 7), "column"},
      {"value of another kind", with(29, static_cast<std::uint8_t>(dw::ValueKind::String)), "value"},
      {"truncated", truncated, "value"},
      {"trailing byte", trailing, "trailing bytes"},
  };
  // Unlike anything in the blobs, so a partly written result would show.
  const std::vector<dw::SavedRow> before = {{Buffer::Filter, 3, {}}};
  for (const auto& c : cases) {
    std::vector<dw::SavedRow> out = before;
    const platform::Status st = dw::decode_saved(c.blob, *ds.object(), &out);
    ASSERT_FALSE(st.ok()) << c.name;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and the message may say more after the reason.
    EXPECT_EQ(st.message().rfind(std::string("bad saved values: ") + c.reason, 0), 0u)
        << c.name << ": " << st.message();
    EXPECT_EQ(out, before) << c.name;
  }
  // Columns must increase within a row.
  platform::blob twice;
  // The encoder writes the repeated column as given; the decoder is what refuses it.
  dw::encode_saved(*ds.object(), {{Buffer::Primary, 1, {{2, Value("x")}, {2, Value("x")}}}}, twice);
  std::vector<dw::SavedRow> out;
  EXPECT_EQ(dw::decode_saved(twice, *ds.object(), &out).message(), "bad saved values: column");
}

}  // namespace

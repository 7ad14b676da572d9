#include <gtest/gtest.h>

#include "datawindow/datawindow.h"
#include "objects/objects.h"

namespace dw = datawindow;
using dw::RowStatus;

namespace {

constexpr const char* kSyntax =
    "table(column=(type=long key=yes name=id dbname=\"t.id\")"
    " column=(type=char(20) update=yes name=name dbname=\"t.name\")"
    " column=(type=decimal(2) update=yes name=amount dbname=\"t.amount\")"
    " column=(type=datetime update=yes name=at dbname=\"t.at\")"
    " retrieve=\"select id, name, amount, at from t\" update=\"t\")"
    " column(id=1 name=id) column(id=2 name=name) column(id=3 name=amount format=\"[general]\")"
    " column(id=4 name=at format=\"[shortdate] [time]\") compute(name=no expression=\"getrow()\")";

class Rows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ds.Create(kSyntax), 1);
    for (int i = 1; i <= 3; ++i)
      ASSERT_TRUE(ds.AppendRetrievedRow({dw::Value(i), dw::Value("n" + std::to_string(i)), dw::Value("1.50"),
                                         dw::Value(platform::DateTime{{2024, 1, i}, {10, 0, 0}})})
                      .ok());
  }
  dw::DataStore ds;
};

TEST_F(Rows, RetrievedRowsAreNotModified) {
  EXPECT_EQ(ds.RowCount(), 3);
  EXPECT_EQ(ds.GetRow(), 1);
  for (long r = 1; r <= 3; ++r) EXPECT_EQ(ds.GetItemStatus(r, 0), RowStatus::NotModified);
  EXPECT_EQ(ds.GetItem(2, "amount"), dw::Value(dw::Decimal{"1.50"})) << "text converted to the column type";
  EXPECT_EQ(ds.GetItemString(3, "at"), "2024-01-03 10:00:00");
  platform::blob b{1, 2, 3};
  EXPECT_EQ(ds.GetChanges(b), 0);
  EXPECT_TRUE(b.empty());
}

TEST_F(Rows, StatusTransitions) {
  // Edit a retrieved row.
  EXPECT_EQ(ds.SetItem(2, "name", dw::Value("changed")), 1);
  EXPECT_EQ(ds.GetItemStatus(2, 0), RowStatus::DataModified);
  EXPECT_EQ(ds.GetItemStatus(2, 2), RowStatus::DataModified);
  EXPECT_EQ(ds.GetItemStatus(2, 1), RowStatus::NotModified);
  EXPECT_EQ(ds.GetItemString(2, "name", dw::Buffer::Primary, true), "n2");
  EXPECT_EQ(ds.SetItem(2, "name", dw::Value("again")), 1);
  EXPECT_EQ(ds.GetItemString(2, "name", dw::Buffer::Primary, true), "n2") << "original kept from the first edit";

  // Insert: New, then NewModified once an item is set.
  long r = ds.InsertRow(0);
  EXPECT_EQ(r, 4);
  EXPECT_EQ(ds.GetItemStatus(4, 0), RowStatus::New);
  EXPECT_TRUE(ds.GetItem(4, "id").is_null());
  EXPECT_EQ(ds.SetItem(4, 2, dw::Value("fresh")), 1);
  EXPECT_EQ(ds.GetItemStatus(4, 0), RowStatus::NewModified);
  EXPECT_EQ(ds.InsertRow(1), 1);
  EXPECT_EQ(ds.RowCount(), 5);
  EXPECT_EQ(ds.GetItemString(2, "name"), "n1");

  // Delete: a retrieved row goes to the delete buffer, a new one is dropped.
  EXPECT_EQ(ds.DeleteRow(1), 1);  // the inserted, never-set row
  EXPECT_EQ(ds.DeletedCount(), 0);
  EXPECT_EQ(ds.DeleteRow(3), 1);  // "n3"
  EXPECT_EQ(ds.DeletedCount(), 1);
  EXPECT_EQ(ds.GetItemString(1, "name", dw::Buffer::Delete), "n3");
  EXPECT_EQ(ds.GetItemStatus(1, 0, dw::Buffer::Delete), RowStatus::NotModified);
  EXPECT_EQ(ds.RowCount(), 3);
  EXPECT_EQ(ds.ModifiedCount(), 2);

  platform::blob b;
  EXPECT_EQ(ds.GetChanges(b), 3);

  EXPECT_EQ(ds.ResetUpdate(), 1);
  EXPECT_EQ(ds.DeletedCount(), 0);
  for (long k = 1; k <= ds.RowCount(); ++k) EXPECT_EQ(ds.GetItemStatus(k, 0), RowStatus::NotModified);
  EXPECT_EQ(ds.GetItemString(2, "name", dw::Buffer::Primary, true), "again") << "originals are the saved values";
  EXPECT_EQ(ds.GetChanges(b), 0);
  EXPECT_TRUE(b.empty());
}

TEST_F(Rows, BadRowsAndColumns) {
  EXPECT_EQ(ds.InsertRow(5), -1);
  EXPECT_EQ(ds.InsertRow(-1), -1);
  EXPECT_EQ(ds.DeleteRow(4), -1);
  EXPECT_EQ(ds.DeleteRow(-1), -1);
  EXPECT_EQ(ds.SetItem(4, 1, dw::Value(1)), -1);
  EXPECT_EQ(ds.SetItem(1, 5, dw::Value(1)), -1);
  EXPECT_EQ(ds.SetItem(1, "nosuch", dw::Value(1)), -1);
  EXPECT_EQ(ds.SetItem(1, "id", dw::Value("not a number")), -1);
  EXPECT_EQ(ds.SetItem(1, "at", dw::Value(platform::Date{2024, 2, 30})), -1);
  EXPECT_TRUE(ds.GetItem(9, "id").is_null());
  EXPECT_EQ(ds.GetItemStatus(1, 0), RowStatus::NotModified) << "failed sets change nothing";
  EXPECT_EQ(ds.SetItem(1, "id", dw::Value(7.9)), 1);
  EXPECT_EQ(ds.GetItem(1, "id"), dw::Value(7)) << "a number into a long truncates toward zero";
}

TEST_F(Rows, CurrentRowDeleteAndScroll) {
  dw::DataWindowControl c;
  c.Create(kSyntax);
  EXPECT_EQ(c.GetRow(), 0);
  EXPECT_EQ(c.DeleteRow(c.GetRow()), -1) << "no current row: nothing deleted";
  EXPECT_EQ(c.ScrollToRow(1), -1);
  long r = c.InsertRow(0);
  EXPECT_EQ(c.ScrollToRow(r), 1);
  EXPECT_EQ(c.GetRow(), 1);
  c.InsertRow(0);
  c.InsertRow(0);
  EXPECT_EQ(c.ScrollToRow(3), 1);
  EXPECT_EQ(c.ScrollToRow(99), 1);
  EXPECT_EQ(c.GetRow(), 3) << "past the end goes to the last row";
  EXPECT_EQ(c.DeleteRow(c.GetRow()), 1);
  EXPECT_EQ(c.GetRow(), 2);
  EXPECT_EQ(c.RowCount(), 2);
  EXPECT_EQ(c.Reset(), 1);
  EXPECT_EQ(c.GetRow(), 0);
  EXPECT_EQ(c.RowCount(), 0);
}

TEST_F(Rows, AcceptTextPutsThePendingEditIntoItsRow) {
  ASSERT_EQ(ds.ScrollToRow(2), 1);
  ASSERT_EQ(ds.SetColumn("amount"), 1);
  EXPECT_EQ(ds.AcceptText(), 1) << "nothing pending";
  EXPECT_EQ(ds.SetText("12.345"), 1);
  EXPECT_EQ(ds.GetText(), "12.345");
  EXPECT_EQ(ds.GetItemStatus(2, 0), RowStatus::NotModified) << "not in the row before AcceptText";
  EXPECT_EQ(ds.AcceptText(), 1);
  EXPECT_EQ(ds.GetItem(2, "amount"), dw::Value(dw::Decimal{"12.345"}));
  EXPECT_EQ(ds.GetItemStatus(2, 3), RowStatus::DataModified);
  EXPECT_FALSE(ds.HasPendingEdit());

  ASSERT_EQ(ds.SetColumn("at"), 1);
  EXPECT_EQ(ds.SetText("not a date"), 1);
  EXPECT_EQ(ds.AcceptText(), -1);
  EXPECT_TRUE(ds.HasPendingEdit()) << "a rejected edit stays pending";
  EXPECT_EQ(ds.SetText("2025-06-07 08:09:10"), 1);
  EXPECT_EQ(ds.AcceptText(), 1);
  EXPECT_EQ(ds.GetItemString(2, "at"), "2025-06-07 08:09:10");

  ASSERT_EQ(ds.ScrollToRow(3), 1);
  ASSERT_EQ(ds.SetColumn("name"), 1);
  EXPECT_EQ(ds.SetText("n3"), 1);
  EXPECT_EQ(ds.AcceptText(), 1);
  EXPECT_EQ(ds.GetItemStatus(3, 0), RowStatus::NotModified) << "the same value is no change";
}

TEST_F(Rows, DisplayFormatsAndRowNumbers) {
  EXPECT_EQ(ds.GetDisplayText(2, "at"), "2024-01-02 10:00:00");
  EXPECT_EQ(ds.GetDisplayText(2, "amount"), "1.50");
  EXPECT_EQ(ds.GetDisplayText(1, "no"), "1");
  EXPECT_EQ(ds.GetDisplayText(3, "no"), "3");
  EXPECT_EQ(ds.GetDisplayText(4, "no"), "");
  ds.SetItem(1, "at", dw::Value());
  EXPECT_EQ(ds.GetDisplayText(1, "at"), "");
}

TEST(Display, ColumnIdOutOfRangeFallsBackToTheName) {
  // An id that names no column (or overflows) is not used to pick a column.
  dw::DataStore d;
  ASSERT_EQ(d.Create("table(column=(type=long name=a dbname=\"a\") column=(type=long name=b dbname=\"b\"))"
                     " column(id=\"4294967297\" name=b) column(id=\"-9223372036854775808\" name=c)"
                     " column(id=0 name=a)"),
            1);
  ASSERT_TRUE(d.AppendRetrievedRow({dw::Value(1), dw::Value(2)}).ok());
  EXPECT_EQ(d.GetDisplayText(1, "b"), "2");
  EXPECT_EQ(d.GetDisplayText(1, "c"), "");
  EXPECT_EQ(d.GetDisplayText(1, "a"), "1");
}

TEST_F(Rows, RowsCopyIntoAnotherDataWindow) {
  dw::DataStore other;
  other.Create(kSyntax);
  other.InsertRow(0);
  other.SetItem(1, "name", dw::Value("old"));
  EXPECT_EQ(ds.RowsCopy(1, ds.RowCount(), dw::Buffer::Primary, other, 1, dw::Buffer::Primary), 1);
  ASSERT_EQ(other.RowCount(), 4);
  EXPECT_EQ(other.GetItemString(1, "name"), "n1");
  EXPECT_EQ(other.GetItemString(3, "name"), "n3");
  EXPECT_EQ(other.GetItemString(4, "name"), "old");
  EXPECT_EQ(other.GetItemStatus(1, 0), RowStatus::NewModified);
  EXPECT_EQ(ds.RowCount(), 3) << "the source keeps its rows";
  EXPECT_EQ(ds.RowsCopy(2, 4, dw::Buffer::Primary, other, 1, dw::Buffer::Primary), -1);
  EXPECT_EQ(ds.RowsCopy(0, 1, dw::Buffer::Primary, other, 1, dw::Buffer::Primary), -1);
  dw::DataStore narrow;
  narrow.Create("table(column=(type=long name=a dbname=\"a\"))");
  EXPECT_EQ(ds.RowsCopy(1, 1, dw::Buffer::Primary, narrow, 0, dw::Buffer::Primary), -1);
  EXPECT_EQ(narrow.RowCount(), 0);
}

TEST_F(Rows, SetDataObjectEmptiesAndUnknownLeavesNoObject) {
  ASSERT_TRUE(objects::register_objects().ok());
  dw::DataWindowControl c;
  c.SetDataObject("d_syslog");
  c.InsertRow(0);
  c.SetDataObject("d_pro");
  EXPECT_FALSE(c.HasObject());
  EXPECT_EQ(c.DataObject(), "d_pro");
  EXPECT_EQ(c.RowCount(), 0);
  EXPECT_EQ(c.InsertRow(0), -1);
  EXPECT_EQ(c.Describe("DataWindow.Processing"), "");
  c.SetDataObject("../../etc/passwd");
  EXPECT_FALSE(c.HasObject()) << "a name is never a path";
  c.SetDataObject("D_SYSLOG");
  EXPECT_TRUE(c.HasObject());
  EXPECT_EQ(c.RowCount(), 0);
}

TEST(Control, RedrawAndVisibility) {
  dw::DataWindowControl c;
  int calls = 0;
  c.SetObserver([&] { ++calls; });
  c.Create(kSyntax);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(c.SetRedraw(false), 1);
  c.InsertRow(0);
  c.InsertRow(0);
  EXPECT_EQ(calls, 1) << "no redraw while it is off";
  c.SetRedraw(true);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(c.Visible());
  c.SetVisible(false);
  EXPECT_FALSE(c.Visible());
}

}  // namespace

/*
 * Checks that a store's rows survive being written as bytes, either as a full state with all
 * buffers, values, originals and statuses, or as a change blob with just the pending rows. Most
 * tests build a store from retrieved rows, edit it, encode it, read it back and compare the two
 * sides. Change blobs have two readers, decode_changes and index_changes, which must agree on rows
 * and on error messages. Damaged input must give an error and leave the target as it was, so
 * targets are filled with a recognisable value first. The last group covers NaN and infinities,
 * where comparing with == is not enough and the bits are compared.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "datawindow/changes.h"
#include "datawindow/datawindow.h"
#include "datawindow/fullstate.h"
#include "datawindow/syntax.h"
#include "objects/objects.h"

namespace dw = datawindow;
using dw::Buffer;
using dw::RowStatus;
using dw::Value;

namespace {

// A moment in March 2024 at 12:30:45. For example, at(2, 123456) is the 2nd with 123456 in the
// fraction field.
platform::DateTime at(int d, int us = 0) { return {{2024, 3, d}, {12, 30, 45, us}}; }

// Starts each test with four retrieved rows, with id 1 to 4 and userid 11 to 14. Retrieved rows
// count as unmodified, so whatever GetChanges reports comes from the test's own edits.
class States : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(objects::register_objects().ok());
    ds.SetDataObject("d_syslog");
    // Only row 2 has a fraction of a second, so a test that edits row 2 also shows that the
    // fraction is kept.
    for (int i = 1; i <= 4; ++i)
      ASSERT_TRUE(
          ds.AppendRetrievedRow({Value(i), Value(10 + i), Value("pc" + std::to_string(i)), Value("w_main"),
                                 Value("打开"), Value("内容 " + std::to_string(i)), Value(at(i, i == 2 ? 123456 : 0))})
              .ok());
  }

  // Encodes the pending changes and decodes them again, checking on the way that the count
  // GetChanges returns is the number of rows in the blob. It uses EXPECT because ASSERT cannot be
  // used in a function that returns a value, so after a failure the caller still gets a set.
  dw::ChangeSet changes() {
    platform::blob b;
    long n = ds.GetChanges(b);
    dw::ChangeSet cs;
    platform::Status st = dw::decode_changes(b, &cs);
    EXPECT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(static_cast<long>(cs.rows.size()), n);
    return cs;
  }

  dw::DataStore ds;
};

TEST_F(States, NoChanges) {
  // Starts with a byte in it to show that GetChanges empties the blob when there is nothing to
  // report.
  platform::blob b{9};
  EXPECT_EQ(ds.GetChanges(b), 0);
  EXPECT_TRUE(b.empty());
  dw::DataStore empty;
  // A store without an object gives -1, which callers can tell from 0, no changes.
  EXPECT_EQ(empty.GetChanges(b), -1) << "no object";
  ds.InsertRow(0);
  EXPECT_EQ(ds.GetChanges(b), 0) << "a new row that was never set is not a change";
}

TEST_F(States, ColumnsAndSettingsInTheBlob) {
  // One edit is needed, because without pending changes the blob is empty and carries no columns
  // or settings.
  ds.SetItem(1, "operaction", Value("x"));
  dw::ChangeSet cs = changes();
  EXPECT_EQ(cs.update_table, "SYS_LOG");
  EXPECT_EQ(cs.update_where, dw::UpdateWhere::Key);
  EXPECT_FALSE(cs.update_key_in_place);
  ASSERT_EQ(cs.columns.size(), 7u);
  EXPECT_EQ(cs.columns[0], (dw::ChangeColumn{"id", "SYS_LOG.ID", {dw::ColumnKind::Long, 0}, true, false, true, true}));
  EXPECT_EQ(cs.columns[5].dbname, "SYS_LOG.OPERCONTENT");
  EXPECT_EQ(cs.columns[6].type.kind, dw::ColumnKind::DateTime);
  // A change set matches the object it was made from; one made from another object must be refused
  // before its changes are applied to the wrong columns.
  EXPECT_TRUE(dw::check_changes_match(cs, *ds.object()).ok());
  dw::DataStore other;
  other.SetDataObject("d_user_list");
  EXPECT_FALSE(dw::check_changes_match(cs, *other.object()).ok());
}

// The blob lists deleted rows first, then the primary buffer in row order. Deleting row 3 of 4
// leaves three rows, so the inserted row becomes row 4.
TEST_F(States, NewModifiedAndDeletedRows) {
  ds.SetItem(2, "opercontent", Value("edited"));
  ds.DeleteRow(3);
  long r = ds.InsertRow(0);
  ds.SetItem(r, "userid", Value(7));
  ds.SetItem(r, "computername", Value("computer123"));
  dw::ChangeSet cs = changes();
  ASSERT_EQ(cs.rows.size(), 3u);

  const dw::ChangeRow& del = cs.rows[0];
  EXPECT_EQ(del.buffer, Buffer::Delete);
  EXPECT_EQ(del.status, RowStatus::NotModified);
  // The number counts within the row's own buffer: the former row 3 is the first row of the delete
  // buffer. Its original id, 3, still tells which record to delete.
  EXPECT_EQ(del.row, 1);
  EXPECT_EQ(del.cells[0].original, Value(3));
  EXPECT_FALSE(del.cells[0].modified);

  const dw::ChangeRow& mod = cs.rows[1];
  EXPECT_EQ(mod.buffer, Buffer::Primary);
  EXPECT_EQ(mod.status, RowStatus::DataModified);
  EXPECT_EQ(mod.row, 2);
  EXPECT_EQ(mod.cells[5].current, Value("edited"));
  EXPECT_EQ(mod.cells[5].original, Value("内容 2"));
  EXPECT_TRUE(mod.cells[5].modified);
  // Cells that were not edited are in the blob too, with current and original alike; only the
  // modified flag sets them apart.
  EXPECT_EQ(mod.cells[0].current, Value(2));
  EXPECT_EQ(mod.cells[0].original, Value(2));
  EXPECT_FALSE(mod.cells[0].modified);
  EXPECT_EQ(mod.cells[6].current, Value(at(2, 123456)));

  const dw::ChangeRow& ins = cs.rows[2];
  EXPECT_EQ(ins.status, RowStatus::NewModified);
  EXPECT_EQ(ins.row, 4);
  EXPECT_TRUE(ins.cells[1].modified);
  EXPECT_EQ(ins.cells[1].current, Value(7));
  // A new row has no earlier value, so the original stays null even for a cell that was set.
  EXPECT_TRUE(ins.cells[1].original.is_null());
  EXPECT_FALSE(ins.cells[0].modified) << "id is left to the database";
  EXPECT_FALSE(ins.cells[6].modified) << "operdate is left to the database when not set";
  EXPECT_TRUE(ins.cells[6].current.is_null());

  ds.ResetUpdate();
  platform::blob b;
  // ResetUpdate also drops the pending delete, not just the flags of the rows that remain.
  EXPECT_EQ(ds.GetChanges(b), 0);
}

TEST_F(States, FullStateRoundTripKeepsStatusesAndOriginals) {
  // Two edits of one cell: the original must stay the retrieved w_main and not become w_other.
  ds.SetItem(1, "functionname", Value("w_other"));
  ds.SetItem(1, "functionname", Value("w_third"));
  ds.DeleteRow(2);
  long r = ds.InsertRow(0);
  ds.SetItem(r, "userid", Value(5));
  ds.InsertRow(1);  // New, never set
  // The primary buffer now holds the never-set row, then ids 1, 3 and 4, then the row with userid
  // 5. Row 3 is therefore id 3, and row 4, moved to the filter buffer next, is id 4. All three
  // buffers then have rows, and the current row is not the first.
  ds.ScrollToRow(3);
  ds.RowsMove(4, 4, Buffer::Primary, ds, 0, Buffer::Filter);

  platform::blob state;
  ASSERT_GT(ds.GetFullState(state), 0);
  // The result is the length in bytes, and writing again into a filled blob gives the same length.
  EXPECT_EQ(ds.GetFullState(state), static_cast<long>(state.size()));

  dw::DataWindowControl c;
  EXPECT_EQ(c.SetFullState(state), 1);
  EXPECT_EQ(c.DataObject(), "d_syslog");
  // The definition travels inside the state, so a control that never had an object set ends up
  // with an equal one.
  EXPECT_EQ(*c.object(), *ds.object());
  EXPECT_EQ(c.GetRow(), ds.GetRow());
  for (Buffer b : {Buffer::Primary, Buffer::Filter, Buffer::Delete}) {
    ASSERT_EQ(c.rows(b).size(), ds.rows(b).size()) << to_string(b);
    for (std::size_t i = 0; i < ds.rows(b).size(); ++i) {
      const dw::Row& x = ds.rows(b)[i];
      const dw::Row& y = c.rows(b)[i];
      EXPECT_EQ(y.status(), x.status());
      for (std::size_t col = 0; col < x.size(); ++col) {
        EXPECT_EQ(y.value(col), x.value(col));
        EXPECT_EQ(y.original(col), x.original(col));
        EXPECT_EQ(y.modified(col), x.modified(col));
      }
    }
  }
  // Row 1 is the never-set row, which reads as empty text. Row 2 is id 1, whose original is still
  // the retrieved name.
  EXPECT_EQ(c.GetItemString(1, "functionname", Buffer::Primary), "");
  EXPECT_EQ(c.GetItemString(2, "functionname", Buffer::Primary, true), "w_main");
  platform::blob a, b;
  // Equal rows are not enough: a save made from the loaded copy must send the same bytes as one
  // made from the source.
  ds.GetChanges(a);
  c.GetChanges(b);
  EXPECT_EQ(a, b) << "the same pending changes";
  platform::blob again;
  c.GetFullState(again);
  EXPECT_EQ(again, state) << "writing a loaded state gives the same bytes";
}

// The writer builds a full state from plain values without a store. Its bytes must equal those of
// a store that holds the same retrieved rows.
TEST_F(States, WriterMatchesDataStore) {
  dw::FullStateWriter w(*ds.object(), "d_syslog", 4);
  for (long r = 1; r <= 4; ++r) ASSERT_TRUE(w.AppendRow(ds.rows(Buffer::Primary)[r - 1].values()).ok());
  // Two refusals, one value for seven columns and then a text that is no date. Neither may leave
  // part of a row behind, which the row count and the byte comparison below confirm.
  EXPECT_FALSE(w.AppendRow(std::vector<Value>{Value(1)}).ok());
  std::vector<Value> bad = ds.rows(Buffer::Primary)[0].values();
  bad[6] = Value("not a date");
  EXPECT_FALSE(w.AppendRow(bad).ok());
  EXPECT_EQ(w.rows(), 4);
  platform::blob fromwriter = w.Finish();
  platform::blob fromstore;
  ds.GetFullState(fromstore);
  EXPECT_EQ(fromwriter, fromstore);
}

TEST_F(States, WriterConvertsValues) {
  // Values are converted to the column's type when they are added: 1.0 becomes the long 1, \"12\"
  // the long 12, the number 3 the text \"3\", and the last text a datetime.
  dw::FullStateWriter w(*ds.object());
  ASSERT_TRUE(w.AppendRow(std::vector<Value>{Value(1.0), Value("12"), Value(3), Value(), Value(), Value(),
                                             Value("2024-05-06 07:08:09")})
                  .ok());
  dw::DataStore d;
  ASSERT_EQ(d.SetFullState(w.Finish()), 1);
  // No object name was given to the writer, so the loaded store has a definition but an empty
  // name.
  EXPECT_EQ(d.DataObject(), "");
  EXPECT_EQ(d.GetItem(1, "id"), Value(1));
  EXPECT_EQ(d.GetItem(1, "userid"), Value(12));
  EXPECT_EQ(d.GetItem(1, "computername"), Value("3"));
  EXPECT_EQ(d.GetItem(1, "operdate"), Value(platform::DateTime{{2024, 5, 6}, {7, 8, 9}}));
  EXPECT_EQ(d.GetRow(), 1);
}

// Every truncation and many single-byte corruptions of a valid blob must fail
// cleanly or decode, never crash; failures leave the target unchanged.
TEST_F(States, ReadersRejectDamagedInput) {
  ds.SetItem(1, "opercontent", Value("x"));
  ds.DeleteRow(2);
  platform::blob state, change;
  ds.GetFullState(state);
  ds.GetChanges(change);

  for (std::size_t n = 0; n < state.size(); ++n) {
    dw::DataStore target;
    // One column and one row, unlike the seven columns of the state, so a load that stopped
    // halfway would show in the counts.
    target.Create("table(column=(type=long name=a dbname=\"a\"))");
    target.InsertRow(0);
    ASSERT_EQ(target.SetFullState(platform::byte_span(state.data(), n)), -1) << n;
    EXPECT_EQ(target.RowCount(), 1);
    EXPECT_EQ(target.ColumnCount(), 1u);
  }
  for (std::size_t n = 0; n < change.size(); ++n) {
    dw::ChangeSet cs;
    cs.update_table = "kept";
    ASSERT_FALSE(dw::decode_changes(platform::byte_span(change.data(), n), &cs).ok()) << n;
    EXPECT_EQ(cs.update_table, "kept");
  }
  for (std::size_t i = 0; i < change.size(); ++i) {
    // Flips the lowest bit, the highest bit or all bits. The result is ignored, because some flips
    // give another valid blob; the point is that decoding returns.
    for (std::uint8_t x : {0x01, 0x80, 0xFF}) {
      platform::blob c = change;
      c[i] ^= x;
      dw::ChangeSet cs;
      (void)dw::decode_changes(c, &cs);
    }
  }
  platform::blob extra = change;
  extra.push_back(0);
  dw::ChangeSet cs;
  EXPECT_FALSE(dw::decode_changes(extra, &cs).ok()) << "trailing bytes";
}

TEST(StatesFormat, HugeCountsAreRefusedWithoutAllocating) {
  // A change blob claiming 2^32-1 rows of 65535 columns in a few bytes.
  platform::blob b = {'Q', 'D', 'W', 'C', 1, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
  dw::ChangeSet cs;
  platform::Status st = dw::decode_changes(b, &cs);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "bad change blob: column count exceeds the data");
  platform::blob bad_version = {'Q', 'D', 'W', 'F', 3, 0, 0, 0};
  dw::FullState fs;
  EXPECT_EQ(dw::decode_full_state(bad_version, &fs).message(), "bad full state: unknown version");
  platform::blob empty;
  EXPECT_EQ(dw::decode_full_state(empty, &fs).message(), "bad full state: not a full state");
}

TEST(StatesFormat, HeadersOfBothFormatsAreChecked) {
  struct Case {
    const char* name;
    // A '?' stands for the format's letter and is filled in below, so one table serves both
    // decoders.
    platform::blob head;  // magic (F: full state, C: change blob), version, flags
    const char* reason;
  } cases[] = {
      {"too short", {'Q', 'D', 'W'}, "not a"},
      {"other magic", {'Q', 'D', 'W', 'X', 1, 0, 0, 0}, "not a"},
      {"version 0", {'Q', 'D', 'W', '?', 0, 0, 0, 0}, "unknown version"},
      {"version 9", {'Q', 'D', 'W', '?', 9, 0, 0, 0}, "unknown version"},
      {"a flag", {'Q', 'D', 'W', '?', 1, 0, 1, 0}, "unknown flags"},
      {"a high flag", {'Q', 'D', 'W', '?', 1, 0, 0, 0x80}, "unknown flags"},
  };
  for (const auto& c : cases) {
    platform::blob full = c.head, change = c.head;
    // The first case has only three bytes, so the size is checked before the fourth is read. The
    // 'X' is left as it is, to be wrong for both formats.
    if (full.size() > 3 && full[3] == '?') full[3] = 'F';
    if (change.size() > 3 && change[3] == '?') change[3] = 'C';
    dw::FullState fs;
    const platform::Status f = dw::decode_full_state(full, &fs);
    EXPECT_EQ(f.kind(), platform::Status::Kind::corrupt) << c.name;
    // A prefix test, since \"not a\" is followed by a different name in each format.
    EXPECT_EQ(f.message().rfind(std::string("bad full state: ") + c.reason, 0), 0u) << c.name << ": " << f.message();
    dw::ChangeSet cs;
    const platform::Status ch = dw::decode_changes(change, &cs);
    EXPECT_EQ(ch.kind(), platform::Status::Kind::corrupt) << c.name;
    EXPECT_EQ(ch.message().rfind(std::string("bad change blob: ") + c.reason, 0), 0u) << c.name << ": " << ch.message();
  }
}

TEST(StatesFormat, AllValueKindsRoundTrip) {
  dw::DataStore d;
  ASSERT_EQ(d.Create("table(column=(type=char(5) name=s dbname=\"s\") column=(type=long name=l dbname=\"l\")"
                     " column=(type=number name=n dbname=\"n\") column=(type=decimal(3) name=d dbname=\"d\")"
                     " column=(type=date name=da dbname=\"da\") column=(type=datetime name=dt dbname=\"dt\")"
                     " column=(type=time name=t dbname=\"t\") column=(type=blob name=b dbname=\"b\"))"),
            1);
  // The long is -(2^53 + 1), which a double cannot hold, so a detour through double would change
  // it. The second row is all null and the third all empty or zero; the two must not be mixed up
  // when read back.
  const std::vector<std::vector<Value>> rows = {
      {Value("ab"), Value(-9007199254740993LL), Value(0.1), Value(dw::Decimal{"-123.456"}),
       Value(platform::Date{1, 1, 1}), Value(platform::DateTime{{9999, 12, 31}, {23, 59, 59, 999999}}),
       Value(platform::Time{0, 0, 1, 5}), Value(platform::blob{0, 255, 10})},
      {Value(), Value(), Value(), Value(), Value(), Value(), Value(), Value()},
      {Value(""), Value(0), Value(-0.0), Value(dw::Decimal{"0"}), Value(platform::Date{2000, 2, 29}),
       Value(platform::DateTime{}), Value(platform::Time{}), Value(platform::blob{})},
  };
  for (const auto& r : rows) ASSERT_TRUE(d.AppendRetrievedRow(r).ok());
  // Gives one cell a null original and a current value, so that the two differ in the state.
  d.SetItem(2, "s", Value("new"));
  platform::blob state;
  d.GetFullState(state);
  dw::DataStore e;
  ASSERT_EQ(e.SetFullState(state), 1);
  for (long r = 1; r <= 3; ++r)
    for (int c = 1; c <= 8; ++c) {
      EXPECT_EQ(e.GetItem(r, c), d.GetItem(r, c)) << r << "," << c;
      EXPECT_EQ(e.GetItem(r, c, Buffer::Primary, true), d.GetItem(r, c, Buffer::Primary, true)) << r << "," << c;
    }
}

// Column names far longer than the room a change blob is first given for
// them: the blob grows and still reads back whole.
TEST(StatesFormat, ChangesWithLongColumnNamesRoundTrip) {
  // Each name is written twice, as name and as dbname, which makes 2 * 300 + 2 * 400 = 1400 bytes
  // of names.
  const std::string a(300, 'a'), b(400, 'b');
  dw::DataStore d;
  ASSERT_EQ(d.Create("table(column=(type=char(9) name=" + a + " dbname=\"" + a + "\") column=(type=long name=" + b +
                     " dbname=\"" + b + "\"))"),
            1);
  const long r = d.InsertRow(0);
  ASSERT_EQ(d.SetItem(r, 1, Value("x")), 1);
  ASSERT_EQ(d.SetItem(r, 2, Value(5)), 1);
  platform::blob blob;
  ASSERT_EQ(d.GetChanges(blob), 1);
  dw::ChangeSet cs;
  ASSERT_TRUE(dw::decode_changes(blob, &cs).ok());
  ASSERT_EQ(cs.columns.size(), 2u);
  EXPECT_EQ(cs.columns[0].name, a);
  EXPECT_EQ(cs.columns[1].dbname, b);
  ASSERT_EQ(cs.rows.size(), 1u);
  ASSERT_EQ(cs.rows[0].cells.size(), 2u);
  EXPECT_EQ(cs.rows[0].cells[0].current, Value("x"));
  EXPECT_EQ(cs.rows[0].cells[1].current, Value(5));
}

// The rows of an indexed change blob, read one by one into the same cells.
std::vector<dw::ChangeRow> rows_of_index(const platform::blob& blob, const dw::ChangeIndex& index) {
  std::vector<dw::ChangeRow> out;
  // Shared by all rows on purpose: reading a row must overwrite whatever the row before left in
  // the cells, or old values would turn up in later rows.
  std::vector<dw::ChangeCell> cells;
  for (const auto& r : index.rows) {
    const platform::Status st = dw::read_change_cells(blob, index, r, cells);
    EXPECT_TRUE(st.ok()) << st.message();
    // Copies the cells, so the next read does not change a row already collected.
    out.push_back({r.buffer, r.status, r.row, cells});
  }
  return out;
}

// Checks that the index of `blob` accepts and refuses as the decoder does,
// with the same message, and reads the same rows.
void expect_index_as_decode(const platform::blob& blob, const std::string& what) {
  dw::ChangeSet cs;
  const platform::Status d = dw::decode_changes(blob, &cs);
  dw::ChangeIndex index;
  // A marker that must survive a refusal and be replaced on success.
  index.update_table = "kept";
  const platform::Status i = dw::index_changes(blob, &index);
  // A failed ASSERT leaves only this function, so the calling loops go on with their next blob;
  // the text in what tells which one failed.
  ASSERT_EQ(i.ok(), d.ok()) << what << ": " << d.message() << " / " << i.message();
  if (!d.ok()) {
    EXPECT_EQ(i.message(), d.message()) << what;
    EXPECT_EQ(index.update_table, "kept") << what;
    EXPECT_TRUE(index.rows.empty()) << what;
    return;
  }
  EXPECT_EQ(index.update_table, cs.update_table) << what;
  EXPECT_EQ(index.update_where, cs.update_where) << what;
  EXPECT_EQ(index.update_key_in_place, cs.update_key_in_place) << what;
  EXPECT_EQ(index.columns, cs.columns) << what;
  EXPECT_EQ(rows_of_index(blob, index), cs.rows) << what;
}

// Every kind of cell, modified or not, null or not, in every buffer; the
// index reads what the decoder reads, and damaged blobs fail alike.
TEST(StatesFormat, IndexedChangeBlobReadsAsTheDecodedOne) {
  dw::DataStore d;
  ASSERT_EQ(d.Create("table(column=(type=char(5) name=s dbname=\"s\") column=(type=long name=l dbname=\"l\")"
                     " column=(type=number name=n dbname=\"n\") column=(type=decimal(3) name=d dbname=\"d\")"
                     " column=(type=date name=da dbname=\"da\") column=(type=datetime name=dt dbname=\"dt\")"
                     " column=(type=time name=t dbname=\"t\") column=(type=blob name=b dbname=\"b\")"
                     " update=\"x\" key=\"l\")"),
            1);
  // Far longer than the short strings in the other rows, so cells of very different sizes follow
  // each other in the blob.
  const std::string long_text(100, 'z');
  const std::vector<std::vector<Value>> rows = {
      {Value(long_text), Value(-9007199254740993LL), Value(0.1), Value(dw::Decimal{"-123.456"}),
       Value(platform::Date{1, 1, 1}), Value(platform::DateTime{{9999, 12, 31}, {23, 59, 59, 999999}}),
       Value(platform::Time{0, 0, 1, 5}), Value(platform::blob{0, 255, 10})},
      {Value(), Value(), Value(), Value(), Value(), Value(), Value(), Value()},
      {Value(""), Value(0), Value(-0.0), Value(dw::Decimal{"0"}), Value(platform::Date{2000, 2, 29}),
       Value(platform::DateTime{}), Value(platform::Time{}), Value(platform::blob(300, 7))},
      {Value("abc"), Value(4), Value(4.5), Value(dw::Decimal{"4"}), Value(platform::Date{2024, 1, 2}),
       Value(platform::DateTime{}), Value(platform::Time{1, 2, 3, 0}), Value()},
  };
  for (const auto& r : rows) ASSERT_TRUE(d.AppendRetrievedRow(r).ok());
  // These edits cover the changes of a cell's size: long to null, null to long, null to blob, and
  // a number replaced by one of equal size.
  d.SetItem(1, "s", Value());           // a long string becomes null
  d.SetItem(2, "s", Value(long_text));  // a null becomes a long string
  d.SetItem(2, "b", Value(platform::blob{1}));
  d.SetItem(3, "n", Value(2.5));
  d.DeleteRow(4);
  const long added = d.InsertRow(0);
  d.SetItem(added, "l", Value(99));
  d.SetItem(added, "s", Value(long_text));
  platform::blob blob;
  // Five rows: the deleted one, the three edited ones and the added one, in that order, as the
  // checks on the first and last index rows confirm.
  ASSERT_EQ(d.GetChanges(blob), 5);
  dw::ChangeIndex index;
  ASSERT_TRUE(dw::index_changes(blob, &index).ok());
  ASSERT_EQ(index.rows.size(), 5u);
  EXPECT_EQ(index.rows[0].buffer, Buffer::Delete);
  EXPECT_EQ(index.rows[4].status, RowStatus::NewModified);
  expect_index_as_decode(blob, "whole");

  // Cuts the blob at each length from 0 to one byte short of whole, so the data ends inside each
  // field in turn and both readers must give the same message.
  for (std::size_t n = 0; n < blob.size(); ++n)
    expect_index_as_decode(platform::blob(blob.begin(), blob.begin() + static_cast<long>(n)),
                           "cut at " + std::to_string(n));
  for (std::size_t i = 0; i < blob.size(); ++i) {
    for (std::uint8_t x : {0x01, 0x10, 0x80, 0xFF}) {
      platform::blob c = blob;
      c[i] ^= x;
      // A flip inside a value may still decode, just to another value. The index must then read
      // that same value, so both outcomes are compared.
      expect_index_as_decode(c, "byte " + std::to_string(i) + " ^ " + std::to_string(x));
    }
  }
  platform::blob extra = blob;
  extra.push_back(0);
  expect_index_as_decode(extra, "trailing byte");
}

TEST_F(States, BadStateLeavesControlUnchanged) {
  dw::DataWindowControl c;
  c.SetDataObject("d_syslog");
  c.InsertRow(0);
  // The header is valid and only one byte follows it, so the failure comes after the header check,
  // when loading has already begun.
  platform::blob junk = {'Q', 'D', 'W', 'F', 1, 0, 0, 0, 5};
  EXPECT_EQ(c.SetFullState(junk), -1);
  EXPECT_EQ(c.DataObject(), "d_syslog");
  EXPECT_EQ(c.RowCount(), 1);
  // The inserted row is still the current one; a refused state must not move the position.
  EXPECT_EQ(c.GetRow(), 1);
}

}  // namespace

namespace {

// Non-finite reals: NaN equals NaN, so an unchanged NaN is unchanged, and the
// bits of every real travel as they are through the full state and the
// change blob.
TEST(StatesNonFinite, RealsKeepTheirBitsAndNaNStaysUnchanged) {
  // A NaN with extra bits set in its low part. A copy that replaced it with a standard NaN would
  // still compare equal, so only its bits show whether it was kept.
  const double payload_nan = std::bit_cast<double>(std::uint64_t{0x7ff8000000000123});
  const double inf = std::numeric_limits<double>::infinity();
  // Equality of values differs from that of doubles in one way: NaN equals NaN, whatever its sign
  // or payload. It still differs from a number, from the text nan and from null, while 0.0 equals
  // -0.0 as usual.
  const struct {
    Value a, b;
    bool equal;
  } cases[] = {
      {Value(std::nan("")), Value(std::nan("")), true},
      {Value(payload_nan), Value(-std::nan("")), true},
      {Value(std::nan("")), Value(1.0), false},
      {Value(std::nan("")), Value("nan"), false},
      {Value(std::nan("")), Value(), false},
      {Value(inf), Value(inf), true},
      {Value(inf), Value(-inf), false},
      {Value(0.0), Value(-0.0), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.to_text() << " " << c.b.to_text();
    // Checked from both sides, since equality must not depend on the order of the operands.
    EXPECT_EQ(c.b == c.a, c.equal) << c.b.to_text() << " " << c.a.to_text();
  }

  dw::DataStore d;
  ASSERT_EQ(d.Create("table(column=(type=long name=id dbname=\"id\" key=yes)"
                     " column=(type=real name=x dbname=\"x\" update=yes)"
                     " column=(type=char(5) name=s dbname=\"s\" update=yes))"),
            1);
  const double values[] = {payload_nan, inf, -inf};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(d.AppendRetrievedRow({Value(i + 1), Value(values[i]), Value("a")}).ok());
  // Editing another column puts all three rows into the change blob while x itself stays untouched
  // in rows 2 and 3.
  for (long r = 1; r <= 3; ++r) d.SetItem(r, "s", Value("b"));
  // Setting a cell marks it modified even when the new value equals the old one.
  d.SetItem(1, "x", Value(std::nan("")));  // NaN over NaN: a change, with its original

  platform::blob state;
  ASSERT_GT(d.GetFullState(state), 0);
  dw::DataStore e;
  ASSERT_EQ(e.SetFullState(state), 1);
  // Row 1 is left out because its current value was just replaced; its retrieved bits are looked
  // for in the original instead.
  for (long r = 2; r <= 3; ++r) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(e.GetItem(r, "x").as_number()), std::bit_cast<std::uint64_t>(values[r - 1]));
  }
  EXPECT_EQ(std::bit_cast<std::uint64_t>(e.GetItem(1, "x", Buffer::Primary, true).as_number()),
            std::bit_cast<std::uint64_t>(payload_nan));

  platform::blob changes;
  // Taken from the loaded store, so the reals have now passed through both formats.
  ASSERT_EQ(e.GetChanges(changes), 3);
  dw::ChangeSet cs;
  ASSERT_TRUE(dw::decode_changes(changes, &cs).ok());
  ASSERT_EQ(cs.rows.size(), 3u);
  const auto& nan_cell = cs.rows[0].cells[1];
  EXPECT_TRUE(nan_cell.modified);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(nan_cell.original.as_number()), std::bit_cast<std::uint64_t>(payload_nan));
  for (int r = 1; r < 3; ++r) {
    const auto& cell = cs.rows[static_cast<std::size_t>(r)].cells[1];
    EXPECT_FALSE(cell.modified);
    EXPECT_EQ(cell.original, cell.current);
    // Index r in the set is row r + 1 of the store, whose real is values[r]: index 1 is row 2 with
    // plus infinity.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(cell.current.as_number()), std::bit_cast<std::uint64_t>(values[r]));
  }

  // An unchanged NaN next to a change.
  dw::DataStore f;
  // In the store above the NaN was itself edited. This one leaves it alone, to show that a NaN is
  // not taken for changed because it differs from itself as a double.
  ASSERT_EQ(f.Create("table(column=(type=long name=id dbname=\"id\" key=yes)"
                     " column=(type=real name=x dbname=\"x\" update=yes)"
                     " column=(type=char(5) name=s dbname=\"s\" update=yes))"),
            1);
  ASSERT_TRUE(f.AppendRetrievedRow({Value(1), Value(payload_nan), Value("a")}).ok());
  f.SetItem(1, "s", Value("b"));
  ASSERT_EQ(f.GetChanges(changes), 1);
  // The set still holds the three rows from before, and its first row has x modified. Decoding
  // must replace them, or the checks below would look at the old row.
  ASSERT_TRUE(dw::decode_changes(changes, &cs).ok());
  const auto& cell = cs.rows.at(0).cells.at(1);
  EXPECT_FALSE(cell.modified);
  EXPECT_EQ(cell.original, cell.current);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(cell.original.as_number()), std::bit_cast<std::uint64_t>(payload_nan));
}

}  // namespace

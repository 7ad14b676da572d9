// FullStateWriter's cell-by-cell rows: the bytes of AppendRow and of the
// DataStore, rows that do not fit dropped whole, a lent buffer and the moves
// of its bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "datawindow/datawindow.h"
#include "datawindow/fullstate.h"

namespace dw = datawindow;
using dw::Value;

namespace {

constexpr const char* kAllKinds =
    "table(column=(type=char(20) name=s dbname=\"s\") column=(type=long name=l dbname=\"l\")"
    " column=(type=number name=n dbname=\"n\") column=(type=decimal(2) name=d dbname=\"d\")"
    " column=(type=date name=da dbname=\"da\") column=(type=datetime name=dt dbname=\"dt\")"
    " column=(type=time name=t dbname=\"t\") column=(type=blob name=b dbname=\"b\"))";

void all_kinds(dw::DataStore& d) { ASSERT_EQ(d.Create(kAllKinds), 1); }

// Writes `v` as the next cell through the typed call that fits its kind.
void append(dw::FullStateWriter& w, const Value& v) {
  switch (v.kind()) {
    case dw::ValueKind::Null: w.AppendNull(); return;
    case dw::ValueKind::String: w.AppendString(v.as_string()); return;
    case dw::ValueKind::Long: w.AppendLong(v.as_long()); return;
    case dw::ValueKind::Number: w.AppendNumber(v.as_number()); return;
    case dw::ValueKind::DateTime: w.AppendDateTime(v.as_datetime()); return;
    default: w.AppendValue(v); return;
  }
}

platform::Status append_cells(dw::FullStateWriter& w, const std::vector<Value>& row) {
  w.BeginRow();
  for (const Value& v : row) append(w, v);
  return w.EndRow();
}

const platform::DateTime kWhen{{2024, 2, 29}, {23, 59, 58, 250000}};

// Rows of the column kinds, and rows whose cells the writer converts.
const std::vector<std::vector<Value>> kRows = {
    {Value("ab"), Value(-9007199254740993LL), Value(0.1), Value(dw::Decimal{"-123.45"}), Value(platform::Date{1, 1, 1}),
     Value(kWhen), Value(platform::Time{0, 0, 1, 5}), Value(platform::blob{0, 255, 10})},
    {Value(), Value(), Value(), Value(), Value(), Value(), Value(), Value()},
    {Value(""), Value(0), Value(-0.0), Value(dw::Decimal{"0"}), Value(platform::Date{2000, 2, 29}),
     Value(platform::DateTime{}), Value(platform::Time{}), Value(platform::blob{})},
    {Value(std::string(300, 'x')), Value(1LL << 40), Value(1e300), Value(dw::Decimal{"7.5"}),
     Value(platform::Date{9999, 12, 31}), Value(platform::DateTime{{9999, 12, 31}, {23, 59, 59, 999999}}),
     Value(platform::Time{23, 59, 59, 999999}), Value(platform::blob(70000, 7))},
    // Converted: numbers to text, text to numbers and dates, a datetime to a date.
    {Value(12), Value("34"), Value(5), Value(2.5), Value(kWhen), Value("2024-01-02 03:04:05"), Value("10:11:12"),
     Value()},
    {Value(1.5), Value(6.9), Value("7.25"), Value("8"), Value("2023-12-31"), Value(platform::Date{2023, 12, 31}),
     Value(), Value()},
    {Value(kWhen), Value(-3.99), Value(-4), Value(-5), Value(), Value("2020-02-02T02:02:02"), Value(), Value()},
};

TEST(StateWriter, CellsGiveTheBytesOfRowsAndOfTheDataStore) {
  dw::DataStore d;
  all_kinds(d);
  dw::FullStateWriter rows(*d.object());
  dw::FullStateWriter cells(*d.object());
  for (const auto& r : kRows) {
    ASSERT_TRUE(rows.AppendRow(r).ok());
    ASSERT_TRUE(append_cells(cells, r).ok());
  }
  EXPECT_EQ(cells.rows(), static_cast<long>(kRows.size()));
  EXPECT_EQ(cells.bytes(), rows.bytes());
  const platform::blob from_rows = rows.Finish();
  const platform::blob from_cells = cells.Finish();
  EXPECT_EQ(from_cells, from_rows);

  // The engine reads the state and writes the same bytes back.
  ASSERT_EQ(d.SetFullState(from_cells), 1);
  EXPECT_EQ(d.RowCount(), static_cast<long>(kRows.size()));
  EXPECT_EQ(d.GetItem(5, "l"), Value(34));
  EXPECT_EQ(d.GetItem(6, "l"), Value(6));
  EXPECT_EQ(d.GetItem(7, "s"), Value("2024-02-29 23:59:58.250000"));
  EXPECT_EQ(d.GetItem(5, "da"), Value(kWhen.date));
  platform::blob again;
  d.GetFullState(again);
  EXPECT_EQ(again, from_cells);
}

// A row that does not fit leaves nothing behind: the state is that of the
// rows that fit.
TEST(StateWriter, RowsThatDoNotFitAreDroppedWhole) {
  dw::DataStore d;
  all_kinds(d);
  const std::vector<Value> good = kRows[0];
  struct Case {
    const char* name;
    void (*write)(dw::FullStateWriter&);
    bool fails;
  } cases[] = {
      {"too few cells",
       [](dw::FullStateWriter& w) {
         w.BeginRow();
         w.AppendString("a");
       },
       true},
      {"too many cells",
       [](dw::FullStateWriter& w) {
         w.BeginRow();
         for (int i = 0; i < 9; ++i) w.AppendNull();
       },
       true},
      {"text that is no long",
       [](dw::FullStateWriter& w) {
         w.BeginRow();
         w.AppendString("a");
         w.AppendString("twelve");
         for (int i = 0; i < 6; ++i) w.AppendNull();
       },
       true},
      {"no date",
       [](dw::FullStateWriter& w) {
         w.BeginRow();
         for (int i = 0; i < 5; ++i) w.AppendNull();
         w.AppendString("2024-02-30 10:00:00");
         w.AppendNull();
         w.AppendNull();
       },
       true},
      {"invalid datetime",
       [](dw::FullStateWriter& w) {
         w.BeginRow();
         for (int i = 0; i < 5; ++i) w.AppendNull();
         w.AppendDateTime(platform::DateTime{{2023, 2, 29}, {0, 0, 0, 0}});
         w.AppendNull();
         w.AppendNull();
       },
       true},
      {"row begun again",
       [](dw::FullStateWriter& w) {
         w.BeginRow();
         w.AppendString("dropped");
       },
       false},
  };
  dw::FullStateWriter expected(*d.object());
  ASSERT_TRUE(expected.AppendRow(good).ok());
  ASSERT_TRUE(expected.AppendRow(good).ok());
  const platform::blob want = expected.Finish();
  for (const auto& c : cases) {
    dw::FullStateWriter w(*d.object());
    ASSERT_TRUE(append_cells(w, good).ok());
    c.write(w);
    if (c.fails) {
      EXPECT_FALSE(w.EndRow().ok()) << c.name;
    }
    EXPECT_EQ(w.rows(), 1) << c.name;
    ASSERT_TRUE(append_cells(w, good).ok()) << c.name;
    // A row left open at the end is dropped too.
    c.write(w);
    EXPECT_EQ(w.Finish(), want) << c.name;
  }
  dw::FullStateWriter w(*d.object());
  EXPECT_FALSE(w.EndRow().ok()) << "no row begun";
  EXPECT_EQ(w.rows(), 0);
}

// A lent buffer's old bytes never show; its bytes move only after the hook,
// which sees them where they were.
TEST(StateWriter, LentBufferAndTheMovesOfItsBytes) {
  dw::DataStore d;
  all_kinds(d);
  dw::FullStateWriter fresh(*d.object(), "d_all");
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(fresh.AppendRow(kRows[static_cast<std::size_t>(i) % kRows.size()]).ok());
  const platform::blob want = fresh.Finish();

  for (std::size_t lent : {std::size_t{0}, std::size_t{100}, want.size() / 2, want.size() * 2}) {
    platform::blob buffer(lent, 0xAB);
    dw::FullStateWriter w(*d.object(), "d_all", 0, std::move(buffer));
    const std::uint8_t* seen = w.data();
    std::size_t moves = 0;
    bool moved_unseen = false;
    platform::blob before;
    w.OnMove([&] {
      ++moves;
      // Still where they were, and whole.
      moved_unseen = moved_unseen || w.data() != seen;
      before.assign(w.data(), w.data() + w.bytes());
    });
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(append_cells(w, kRows[static_cast<std::size_t>(i) % kRows.size()]).ok());
      if (w.data() != seen) {
        EXPECT_EQ(std::memcmp(before.data(), w.data(), before.size()), 0) << lent;
        seen = w.data();
      }
    }
    EXPECT_FALSE(moved_unseen) << lent;
    if (lent < want.size() / 2) {
      EXPECT_GT(moves, 0u) << lent;
    } else if (lent > want.size()) {
      EXPECT_EQ(moves, 0u) << lent;
    }
    EXPECT_EQ(w.Finish(), want) << lent;
  }
}

}  // namespace

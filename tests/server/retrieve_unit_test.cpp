// In-process tests of the retrieve's parts: cells written straight from a
// SQLite row, answer pieces compressed while the answer is written, and the
// shared threads that compress them.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <thread>

#include "datawindow/syntax.h"
#include "dw_values.h"
#include "server/payload.h"
#include "server/sql_batch.h"
#include "sqlite_db.h"

using namespace server;
using datawindow::ColumnKind;

namespace {

class CellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() / ("quill_cells_" + std::to_string(::getpid()) + ".db");
    std::filesystem::remove(path_);
    ASSERT_TRUE(SqliteBackend::open_file(path_, true, 1000, session_).ok());
  }
  void TearDown() override {
    session_.reset();
    std::filesystem::remove(path_);
  }
  std::filesystem::path path_;
  std::shared_ptr<Session> session_;
};

// Every column type against values of every storage class, and texts that
// read or do not read as the column's kind: the cells written straight from
// the row are the bytes of the row's values appended.
TEST_F(CellTest, CellsFromTheRowAreTheBytesOfItsValues) {
  ASSERT_TRUE(exec_script(*session_,
                          "create table v (s, l, n, d, da, dt, ts, t, b);"
                          "insert into v values ('abc', 42, 1.5, '12.345', '2024-02-29', '2024-02-29 10:11:12',"
                          "  '2024-02-29T10:11:12', '10:11:12', x'00ff');"
                          "insert into v values ('', '17', '2.5', 7, '2024-02-29 01:02:03', '2024-02-30 10:11:12',"
                          "  '2024-02-29 10:11:12.5', '10:11:12.25', 'text');"
                          "insert into v values (null, null, null, null, null, null, null, null, null);"
                          "insert into v values (42, 3.9, 7, 2.5, 'nope', '2024-02-29', 'x', 'nope', 12);"
                          "insert into v values (1.25, 'abc', 'x', 'y', 20240101, 20240101, 1.5, 3, 2.5);"
                          "insert into v values (x'e6ac', -9223372036854775808, 1e308, '-0.5', '0001-01-01',"
                          "  '9999-12-31 23:59:59', '2024-1-2 3:4:5', '23:59:59.999999', '');")
                  .ok());
  const std::vector<datawindow::ResultColumn> columns = {
      {"s", {ColumnKind::Char, 20}},      {"l", {ColumnKind::Long, 0}},  {"n", {ColumnKind::Number, 0}},
      {"d", {ColumnKind::Decimal, 2}},    {"da", {ColumnKind::Date, 0}}, {"dt", {ColumnKind::DateTime, 0}},
      {"ts", {ColumnKind::Timestamp, 0}}, {"t", {ColumnKind::Time, 0}},  {"b", {ColumnKind::Blob, 0}}};
  const datawindow::DataWindowObject object = datawindow::generate_object(columns, "style(type=grid)", "");
  // The same table read as other types: every column as text, as a long, as a datetime.
  const ColumnKind others[] = {ColumnKind::Char,   ColumnKind::Int,      ColumnKind::ULong,
                               ColumnKind::Double, ColumnKind::DateTime, ColumnKind::Date};
  std::vector<datawindow::DataWindowObject> objects = {object};
  for (ColumnKind k : others) {
    std::vector<datawindow::ResultColumn> same = columns;
    for (auto& c : same) c.type = {k, k == ColumnKind::Char ? 40 : 0};
    objects.push_back(datawindow::generate_object(same, "style(type=grid)", ""));
  }
  for (const auto& o : objects) {
    std::unique_ptr<Statement> st;
    ASSERT_TRUE(session_->prepare_one("select * from v", st).ok());
    datawindow::FullStateWriter by_values(o);
    datawindow::FullStateWriter by_cells(o);
    bool has_row = false;
    std::vector<datawindow::Value> values(o.table.columns.size());
    while (st->step(has_row).ok() && has_row) {
      by_cells.BeginRow();
      for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = read_value(*st, static_cast<int>(i), o.table.columns[i].type);
        std::size_t room = std::numeric_limits<std::size_t>::max();
        ASSERT_TRUE(append_cell(*st, static_cast<int>(i), o.table.columns[i].type, by_cells, room));
      }
      ASSERT_TRUE(by_values.AppendRow(values).ok());
      ASSERT_TRUE(by_cells.EndRow().ok());
    }
    EXPECT_EQ(by_cells.rows(), 6);
    EXPECT_EQ(by_cells.Finish(), by_values.Finish()) << o.table.columns[0].type.to_string();
  }
}

// A cell is read only within the room it is given, counted as row_bytes()
// counts its value; one that does not fit is neither read nor converted nor
// written, in a UTF-8 and in a UTF-16 database.
TEST_F(CellTest, CellsAreReadOnlyWithinTheirRoom) {
  for (const char* encoding : {"UTF-8", "UTF-16le"}) {
    // The file written by another program, in its encoding.
    session_.reset();
    std::filesystem::remove(path_);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    const std::string script = std::string("pragma encoding = '") + encoding +
                               "'; create table v (c); insert into v values (null), (42), (1.5), ('abc'), ('流程'), "
                               "(''), (x'41004200'), ('2024-02-29 10:11:12');";
    EXPECT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    ASSERT_TRUE(SqliteBackend::open_file(path_, false, 1000, session_).ok());
    const datawindow::ColumnType types[] = {{ColumnKind::Char, 20},   {ColumnKind::Long, 0}, {ColumnKind::DateTime, 0},
                                            {ColumnKind::Decimal, 2}, {ColumnKind::Blob, 0}, {ColumnKind::Date, 0}};
    for (const auto& type : types) {
      const datawindow::DataWindowObject object =
          datawindow::generate_object({{"c", type}}, "style(type=grid)", "select c from v");
      // Reading a cell may convert it in place: each check on a statement of its own.
      std::unique_ptr<Statement> st, put, ref, info;
      for (auto* s : {&st, &put, &ref, &info}) ASSERT_TRUE(session_->prepare_one("select c from v", *s).ok());
      bool has_row = false;
      int row = 0;
      datawindow::FullStateWriter all(object);
      datawindow::FullStateWriter cells(object);
      while (st->step(has_row).ok() && has_row && put->step(has_row).ok() && ref->step(has_row).ok() &&
             info->step(has_row).ok()) {
        ++row;
        const std::string where = std::string(encoding) + " " + type.to_string() + " row " + std::to_string(row);
        const std::size_t held = st->cell_bytes(0);
        EXPECT_EQ(held, info->row_bytes()) << where;
        // Beyond its room the text is not read; within it, it is what as_text() reads and takes its bytes.
        std::string_view text;
        std::size_t room = held - 1;
        if (held > 0) {
          EXPECT_EQ(st->text_within(0, room, text), Statement::Text::longer) << where;
          EXPECT_EQ(room, held - 1) << where;
        }
        room = held;
        const Statement::Text read = st->text_within(0, room, text);
        if (info->kind(0) == SqlValue::Kind::null) {
          EXPECT_EQ(read, Statement::Text::null) << where;
          EXPECT_EQ(room, held) << where;
        } else {
          EXPECT_EQ(read, Statement::Text::read) << where;
          EXPECT_EQ(text, info->as_text(0)) << where;
          EXPECT_EQ(room, 0u) << where;
        }
        // A cell one byte short of its room is not written; with its room it is, as read_value() reads it.
        const std::size_t before = cells.bytes();
        cells.BeginRow();
        room = kCellBytes + held - 1;
        EXPECT_FALSE(append_cell(*put, 0, type, cells, room)) << where;
        EXPECT_EQ(room, kCellBytes + held - 1) << where;
        EXPECT_EQ(cells.bytes(), before + 1) << where;  // the row's status only
        room = kCellBytes + held;
        EXPECT_TRUE(append_cell(*put, 0, type, cells, room)) << where;
        EXPECT_EQ(room, 0u) << where;
        ASSERT_TRUE(cells.EndRow().ok()) << where;
        const datawindow::Value values[] = {read_value(*ref, 0, type)};
        ASSERT_TRUE(all.AppendRow(values).ok()) << where;
      }
      EXPECT_EQ(row, 8);
      EXPECT_EQ(cells.Finish(), all.Finish()) << encoding << " " << type.to_string();
    }
  }
}

platform::blob test_bytes(std::size_t n) {
  platform::blob data(n);
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>((i * 7 + i / 1000) % 251);
  return data;
}

// Pieces started while the payload grows, with its head changed at the end,
// are the pieces of the finished payload.
TEST(PieceDeflater, PiecesStartedWhileWritingAreThoseOfTheWhole) {
  constexpr std::size_t kPiece = 4096;
  struct Case {
    std::size_t size;
    std::size_t final_from;
    std::size_t step;
  } cases[] = {
      {0, 0, 1},
      {100, 8, 10},
      {kPiece, 8, 1000},
      {kPiece * 5 + 17, 8, 1000},
      {kPiece * 5, 8, kPiece},
      {kPiece * 6 + 1, kPiece * 2 + 3, 333},  // a head longer than two pieces
  };
  for (const auto& c : cases) {
    platform::blob want = test_bytes(c.size);
    std::vector<platform::blob> want_pieces;
    std::vector<std::int32_t> want_sizes;
    deflate_pieces(want, 1, want_pieces, want_sizes, kPiece);

    // Written step by step; the head holds zeros until the end.
    platform::blob data(c.size, 0);
    PieceDeflater d(1, kPiece);
    for (std::size_t at = 0; at < c.size; at += c.step) {
      const std::size_t end = std::min(c.size, at + c.step);
      for (std::size_t i = std::max(at, c.final_from); i < end; ++i) data[i] = want[i];
      d.add(data.data(), c.final_from, end);
    }
    for (std::size_t i = 0; i < std::min(c.final_from, c.size); ++i) data[i] = want[i];
    std::vector<platform::blob> pieces;
    std::vector<std::int32_t> sizes;
    d.finish(data.data(), data.size(), pieces, sizes);
    EXPECT_EQ(sizes, want_sizes) << c.size;
    EXPECT_EQ(pieces, want_pieces) << c.size;
    platform::blob back;
    ASSERT_TRUE(inflate_pieces(pieces, sizes, Limits{}, back).ok());
    EXPECT_EQ(back, want) << c.size;
  }
}

// A deflater given up before finish() waits for its pieces; nothing runs later.
TEST(PieceDeflater, GivenUpBeforeTheEnd) {
  auto data = std::make_unique<platform::blob>(test_bytes(4096 * 20));
  {
    PieceDeflater d(1, 4096);
    d.add(data->data(), 0, data->size());
  }
  data.reset();
  PieceDeflater again(1, 4096);
  platform::blob more = test_bytes(4096 * 3);
  again.add(more.data(), 0, more.size());
  again.wait();
  std::vector<platform::blob> pieces;
  std::vector<std::int32_t> sizes;
  again.finish(more.data(), more.size(), pieces, sizes);
  platform::blob back;
  ASSERT_TRUE(inflate_pieces(pieces, sizes, Limits{}, back).ok());
  EXPECT_EQ(back, more);
}

// Many callers at once: each job runs exactly once, and wait() returns after
// all of a caller's jobs, whoever ran them.
TEST(JobGroup, EveryJobRunsOnceForManyCallers) {
  constexpr int kCallers = 12, kJobs = 40;
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&wrong] {
      for (int round = 0; round < 5; ++round) {
        std::vector<std::atomic<int>> runs(kJobs);
        JobGroup g;
        for (int j = 0; j < kJobs; ++j) g.add([&runs, j] { runs[static_cast<std::size_t>(j)]++; });
        g.wait();
        for (const auto& r : runs)
          if (r.load() != 1) ++wrong;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

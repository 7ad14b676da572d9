// In-process tests of the data server's parts: names, conditions, batches,
// passwords, payload pieces and settings.
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dw_values.h"
#include "server/auth.h"
#include "server/budget.h"
#include "server/db.h"
#include "server/password.h"
#include "server/payload.h"
#include "server/save.h"
#include "server/service.h"
#include "server/settings.h"
#include "server/sql_batch.h"
#include "sqlite_db.h"

using wire::tns__str_dw;

using namespace server;

namespace {

// The names taken here consist of ASCII letters, digits, underscore, hyphen and single inner dots.
// Path separators of both kinds, a leading dot, two dots in a row, a colon, a trailing blank, a
// byte outside ASCII and the empty name are refused, so an accepted name cannot lead out of the
// data folder.
TEST(DatabaseName, OnlyPlainFileNamesInTheDataFolder) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {
      {"demo.db", true},      {"Demo_2-x.sqlite", true}, {"a", true},     {"", false},
      {"..", false},          {"../demo.db", false},     {"a/b", false},  {"/etc/passwd", false},
      {"a\\b", false},        {".hidden", false},        {"x..y", false}, {"demo.db ", false},
      {"d\xC3\xA9mo", false}, {"c:demo", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_database_name(c.name), c.safe) << c.name;
  // Length is a rule of its own: 129 letters are refused although a name of one such letter
  // passes.
  EXPECT_FALSE(is_safe_database_name(std::string(129, 'a')));
}

// Ties the two functions together: a name that identifier_parts() accepts is quoted part by part,
// and one it refuses is quoted whole as a single identifier. So "a.b" style names keep their dots
// outside the quotes, while a.b.c.d, with one part too many, becomes one quoted name with the dots
// inside. Refused text therefore still ends up as a name and never as SQL around it.
TEST(Identifier, PartsAreNamesAndTheServerQuotesThem) {
  struct Case {
    std::string name;
    bool valid;
    std::string quoted;
  };
  // Quotes within a name are doubled. A part that came in quoted is unquoted first and quoted
  // again, so "SYS_LOG"."ID" comes out unchanged, while an opening quote without its end is
  // treated as an ordinary character and doubled.
  const std::vector<Case> cases = {
      {"SYS_LOG", true, "\"SYS_LOG\""},
      {"SYS_LOG.ID", true, "\"SYS_LOG\".\"ID\""},
      {"\"SYS_LOG\".\"ID\"", true, "\"SYS_LOG\".\"ID\""},
      {"\"a \"\"b\"\"\"", true, "\"a \"\"b\"\"\""},
      {"main.t.c", true, "\"main\".\"t\".\"c\""},
      {"用户", true, "\"用户\""},
      {"a.b.c.d", false, "\"a.b.c.d\""},
      {"1abc", false, "\"1abc\""},
      {"", false, "\"\""},
      {"a b", false, "\"a b\""},
      {"a.", false, "\"a.\""},
      {"\"open", false, "\"\"\"open\""},
      {"\"t\" (x) SELECT 1 --", false, "\"\"\"t\"\" (x) SELECT 1 --\""},
      {"t;drop", false, "\"t;drop\""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> parts;
    EXPECT_EQ(server::identifier_parts(c.name, parts), c.valid) << c.name;
    EXPECT_EQ(server::quote_identifier(c.name), c.quoted) << c.name;
  }
}

TEST(Accounts, IterationsBoundedUnknownAccountsCostAlikeFailuresThrottled) {
  using server::AccountCheck;
  using server::LoginResult;
  // The iteration counts lie on both sides of the bound of 400'000 given below: heavy is under it
  // and beyond is a single iteration over it, with the same correct password for all three.
  const std::map<std::string, std::string> accounts = {
      {"light", server::hash_password("pw", 2'000)},
      {"heavy", server::hash_password("pw", 300'000)},
      {"beyond", server::hash_password("pw", 400'001)},
  };
  // The second value is the number of failures after which logins are held back, and the third how
  // long they are held. A minute is far longer than the cases take, so no hold runs out in the
  // middle of the test.
  AccountCheck check(accounts, {400'000, 2, std::chrono::milliseconds(60'000)});
  EXPECT_EQ(check.unknown_account_cost(), 300'000) << "as costly as the costliest account within the bound";
  struct Case {
    const char* what;
    std::string logid, password, client;
    LoginResult expected;
  };
  // The order matters, because check remembers failures between cases. Two wrong passwords for
  // light from client c hold back both sides: light is then throttled from d even with its correct
  // password, and c is throttled even for heavy. Heavy from e shares neither the account nor the
  // address and gets in. The refusal of beyond comes from the iteration bound, not from its
  // password.
  const std::vector<Case> cases = {
      {"good", "light", "pw", "a", LoginResult::ok},
      {"over the bound", "beyond", "pw", "b", LoginResult::refused},
      {"first failure", "light", "x", "c", LoginResult::refused},
      {"second failure", "light", "y", "c", LoginResult::refused},
      {"account waits", "light", "pw", "d", LoginResult::throttled},
      {"address waits", "heavy", "pw", "c", LoginResult::throttled},
      {"others go on", "heavy", "pw", "e", LoginResult::ok},
  };
  for (const auto& c : cases) EXPECT_EQ(check.verify(c.logid, c.password, c.client), c.expected) << c.what;
}

// Holders that need more of the budget: one waits for it, the others fail
// at once, so that they never all wait for each other.
TEST(MemoryBudget, OneHolderWaitsForMoreTheOthersFail) {
  using namespace std::chrono_literals;
  // The three takings that follow fill the budget exactly: 40 + 40 + 20 = 100. From there on,
  // acquire_more() can succeed only after a release.
  server::MemoryBudget budget(100);
  ASSERT_TRUE(budget.acquire(40, 0ms));
  ASSERT_TRUE(budget.acquire(40, 0ms));
  EXPECT_TRUE(budget.acquire_more(20, 0ms)) << "free bytes are taken at once";
  // The request exceeds the budget itself, so no release could ever satisfy it, whatever time it
  // is given.
  EXPECT_FALSE(budget.acquire_more(101, 1000ms)) << "more than the whole budget";
  std::atomic<int> waiter{0};  // 1: took its share, -1: failed
  // Runs on its own thread because the call blocks. The loop after it polls holder_waiting(), so
  // the test goes on only once this thread really holds the waiting place, and also ends if the
  // call returned early.
  std::thread first([&] { waiter = budget.acquire_more(30, 20000ms) ? 1 : -1; });
  while (!budget.holder_waiting() && waiter == 0) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(waiter, 0);
  // Ten bytes come free while a second holder asks for ten: it does not
  // wait for them, the first one waits on for its thirty.
  std::thread freeing([&] {
    // The pause lets the call to acquire_more(10) start first, so the bytes come free within the
    // five seconds it was given. A call that waited would find its ten bytes and return true.
    std::this_thread::sleep_for(200ms);
    budget.release(10);
  });
  EXPECT_FALSE(budget.acquire_more(10, 5000ms));
  // Joining first makes sure the ten bytes have been released before the waiter is looked at; ten
  // free bytes are less than its thirty, so it must still be waiting.
  freeing.join();
  EXPECT_EQ(waiter, 0);
  // With the ten from before, 30 bytes are now free, just what the first thread asked for. It
  // takes them and the budget is full again.
  budget.release(20);
  first.join();
  EXPECT_EQ(waiter, 1);
  EXPECT_FALSE(budget.holder_waiting());
  // The waiter's place is free again.
  std::thread late([&] {
    std::this_thread::sleep_for(100ms);
    budget.release(30);
  });
  // This call waits on the main thread with the budget full and gets the 30 bytes that late
  // releases. It would fail at once if the first waiter had not given up its place.
  EXPECT_TRUE(budget.acquire_more(30, 20000ms));
  late.join();
}

// Answers and payloads that fill the budget leave its reserve to request
// bodies, so that the next small request is still taken in; bodies never go
// past the whole budget.
TEST(MemoryBudget, FullBudgetStillTakesInABody) {
  using namespace std::chrono_literals;
  // The second argument is the reserve, so acquire() and acquire_more() work up to 90 while
  // take_intake() may go up to 100. The takings below reach the first mark with 60 + 30 and the
  // second with 6 + 4; asking for 5 in between would make 101 and is refused.
  server::MemoryBudget budget(100, 10);
  EXPECT_EQ(budget.limit(), 90u);
  EXPECT_FALSE(budget.acquire(91, 0ms)) << "more than the budget less its reserve";
  ASSERT_TRUE(budget.acquire(60, 0ms));
  EXPECT_TRUE(budget.acquire_more(30, 0ms));
  EXPECT_FALSE(budget.acquire_more(1, 50ms)) << "the reserve is not for answers";
  EXPECT_FALSE(budget.acquire(1, 0ms));
  EXPECT_TRUE(budget.take_intake(6)) << "a body takes the reserve";
  EXPECT_FALSE(budget.take_intake(5)) << "nor past the whole budget";
  EXPECT_TRUE(budget.take_intake(4));
  // Bodies and answers are given back through the same release(), which takes a byte count and no
  // kind. After both calls 85 bytes are in use, so acquire(5) reaches the limit of 90 and one byte
  // more is refused.
  budget.release(10);  // the bodies
  budget.release(5);   // part of the answer
  EXPECT_TRUE(budget.acquire(5, 0ms));
  EXPECT_FALSE(budget.acquire(1, 0ms));
  // The limit stops at zero here; an unsigned 4 - 8 would wrap around to a huge number and let
  // everything through. Bodies can still use all four bytes.
  server::MemoryBudget tiny(4, 8);
  EXPECT_EQ(tiny.limit(), 0u) << "a reserve larger than the budget leaves nothing for the rest";
  EXPECT_FALSE(tiny.acquire(1, 0ms));
  EXPECT_TRUE(tiny.take_intake(4));
}

// A result that is not empty starts with a blank, so it can be appended directly to a statement. A
// condition that already begins with the word where, in either case, does not get a second one,
// but the word has to end there: a tab after it counts as its end, and whereabouts is a column
// name.
TEST(WhereClause, BlankConditionGivesNoWhere) {
  EXPECT_EQ(where_clause(""), "");
  EXPECT_EQ(where_clause("   "), "");
  EXPECT_EQ(where_clause("id = 1"), " WHERE id = 1");
  EXPECT_EQ(where_clause(" where id = 1"), " where id = 1");
  EXPECT_EQ(where_clause("WHERE\tid = 1"), " WHERE\tid = 1");
  EXPECT_EQ(where_clause("whereabouts = 1"), " WHERE whereabouts = 1");
}

// Gives each test a new database file with an empty table t (a, b) and one open session. The
// process id in the name keeps test processes that run at the same time apart, and SetUp removes
// what an earlier run with the same id may have left.
class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() / ("quill_batch_" + std::to_string(::getpid()) + ".db");
    std::filesystem::remove(path_);
    ASSERT_TRUE(SqliteBackend::open_file(path_, true, 1000, session_).ok());
    ASSERT_TRUE(exec_script(*session_, "create table t (a integer, b text);").ok());
  }
  void TearDown() override {
    // The session is let go before the files are removed, so that SQLite closes the database while
    // its files still exist. The -wal and -shm files are those SQLite keeps beside a database in
    // WAL mode.
    session_.reset();
    std::filesystem::remove(path_);
    std::filesystem::remove(path_.string() + "-wal");
    std::filesystem::remove(path_.string() + "-shm");
  }
  std::filesystem::path path_;
  std::shared_ptr<Session> session_;
};

// A line break is only a possible border between items. It stays inside the item when the text
// before it is unfinished, when the next line cannot start a statement (a where after a complete
// update), or when it lies in a string literal. A semicolon within a line does not divide: two
// statements on one line stay one item. Blank lines before and after are dropped.
TEST_F(BatchTest, ItemsJoinedByCrLfAndStatementsSpanningLines) {
  struct Case {
    std::string text;
    std::vector<std::string> items;
  } cases[] = {
      {"update t set a = 1", {"update t set a = 1"}},
      {"update t set a = 1\r\ndelete from t", {"update t set a = 1", "delete from t"}},
      {"update t set a = 1\r\n where b = 'x'", {"update t set a = 1\r\n where b = 'x'"}},
      {"select a,\r\n b\r\nfrom t\r\nwhere a = 1", {"select a,\r\n b\r\nfrom t\r\nwhere a = 1"}},
      {"insert into t(a)\r\nselect a from t", {"insert into t(a)\r\nselect a from t"}},
      {"delete from t;\r\ndelete from t;", {"delete from t;", "delete from t;"}},
      {"delete from t; update t set a = 2\r\ninsert into t(a) values(1)",
       {"delete from t; update t set a = 2", "insert into t(a) values(1)"}},
      {"insert into t(b) values('a\r\nb')", {"insert into t(b) values('a\r\nb')"}},
      {"create table u (x)\r\ninsert into u values (1)", {"create table u (x)", "insert into u values (1)"}},
      {"\r\n\r\ndelete from t\r\n\r\n", {"delete from t"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> items;
    ASSERT_TRUE(split_batch(*session_, c.text, 100, items).ok()) << c.text;
    EXPECT_EQ(items, c.items) << c.text;
  }
  std::vector<std::string> items;
  std::string many;
  // Twenty statements against a limit of ten items: the batch fails as a whole instead of being
  // cut off at the tenth.
  for (int i = 0; i < 20; ++i) many += "delete from t\r\n";
  EXPECT_FALSE(split_batch(*session_, many, 10, items).ok());
}

// What follows the first statement decides: comments, a semicolon and blanks are accepted, but
// further text is refused even when it is no valid SQL. Text without any statement is refused too,
// so success means there is a statement to step.
TEST_F(BatchTest, PrepareOneRefusesASecondStatement) {
  std::unique_ptr<Statement> st;
  EXPECT_TRUE(session_->prepare_one("select a from t -- comment", st).ok());
  EXPECT_TRUE(session_->prepare_one("select a from t;  ", st).ok());
  EXPECT_FALSE(session_->prepare_one("select a from t; delete from t", st).ok());
  EXPECT_FALSE(session_->prepare_one("select a from t; garbage", st).ok());
  EXPECT_FALSE(session_->prepare_one("  -- nothing", st).ok());
  // It does not matter here whether attach is refused when prepared or when run, as long as one of
  // the two fails. The && calls the lambda only after a successful prepare, so st holds a
  // statement when it is stepped.
  EXPECT_FALSE(session_->prepare_one("attach database 'x.db' as x", st).ok() && [&] {
    bool row = false;
    return st->step(row).ok();
  }());
}

// An UPDATE compares what the update-where mode names with the values as
// retrieved; a row changed meanwhile in a compared column is not touched and
// fails the save.
TEST_F(BatchTest, UpdateWhereModesCompareWhatTheyName) {
  using datawindow::Value;
  struct Case {
    WhereMode mode;
    const char* concurrent;  // change made by someone else after retrieval
    bool saved;
  } cases[] = {
      {WhereMode::key, "update t set b = 'other'", true},
      {WhereMode::key_and_updatable, "update t set b = 'other'", false},
      {WhereMode::key_and_modified, "update t set b = 'other'", true},  // b is not modified by us
      {WhereMode::key_and_modified, "update t set c = 5", false},       // c is
      {WhereMode::key, "delete from t", false},
  };
  ASSERT_TRUE(exec_script(*session_, "create table w (a integer primary key, b text, c integer);").ok());
  for (const auto& c : cases) {
    ASSERT_TRUE(exec_script(*session_, "delete from w; insert into w values (1, 'b', 1);").ok());
    std::string change = c.concurrent;
    // The cases are written against t, but the test works on its own table w. Replacing the first
    // " t" turns "update t set b = 'other'" into "update w set b = 'other'", and "delete from t"
    // into "delete from w".
    change.replace(change.find(" t"), 2, " w");
    ASSERT_TRUE(exec_script(*session_, change).ok());
    SaveTarget target{"w", {{"a", true, false, false}, {"b", false, true, false}, {"c", false, true, false}}, c.mode};
    ChangedRow row;
    row.kind = ChangedRow::Kind::modified;
    row.row = 1;
    // Each cell holds the new value, the value as retrieved and whether it was modified. Only c is
    // modified, from 1 to 2, so key_and_modified looks for a = 1 and c = 1: a foreign change of b
    // still matches, while c = 5 leaves no row to update.
    row.cells = {{Value(1), Value(1), false}, {Value("b"), Value("b"), false}, {Value(2), Value(1), true}};
    std::string where;
    ASSERT_TRUE(session_->begin_write().ok());
    bool saved = apply_changes(*session_, target, {row}, where).ok();
    // Rolls back whether the save worked or not, so that the next case can refill w and begin a
    // write of its own.
    session_->rollback();
    EXPECT_EQ(saved, c.saved) << c.concurrent << " mode " << static_cast<int>(c.mode);
    if (!saved) {
      EXPECT_EQ(where, "update of row 1");
    }
  }
}

// A statement the database cannot prepare fails the save at that row.
TEST_F(BatchTest, AStatementThatCannotBePreparedFailsTheSave) {
  using datawindow::Value;
  struct Case {
    ChangedRow::Kind kind;
    const char* where;
  } cases[] = {
      {ChangedRow::Kind::deleted, "delete of row 2"},
      {ChangedRow::Kind::modified, "update of row 2"},
      {ChangedRow::Kind::inserted, "insert of row 2"},
  };
  // The same row goes through all three kinds of change. The 2 in the expected text comes from
  // row.row and not from the position in the list, where this row is the first and only one.
  for (const auto& c : cases) {
    SaveTarget target{"no_such_table", {{"a", true, false, false}, {"b", false, true, false}}, WhereMode::key};
    ChangedRow row;
    row.kind = c.kind;
    row.row = 2;
    row.cells = {{Value(1), Value(1), false}, {Value("new"), Value("old"), true}};
    std::string where;
    ASSERT_TRUE(session_->begin_write().ok());
    Status s = apply_changes(*session_, target, {row}, where);
    session_->rollback();
    EXPECT_FALSE(s.ok()) << c.where;
    // The message must carry the database's own text, which names the missing table; where adds
    // the kind of change and the row.
    EXPECT_NE(s.message().find("no_such_table"), std::string::npos) << s.message();
    EXPECT_EQ(where, c.where);
  }
}

// Values bound in place read back as the text to_sql gives them.
TEST_F(BatchTest, BoundValuesAreTheTextsOfToSql) {
  using datawindow::Value;
  // The values include the borders of their types: empty text, which must not turn into null, the
  // first and last dates, midnight, fractions of a second with leading zeros, a blob with a zero
  // byte, and null itself.
  const Value values[] = {
      Value("text"),
      Value(""),
      Value(datawindow::Decimal{"-12.50"}),
      Value(platform::Date{1, 1, 1}),
      Value(platform::Date{2024, 2, 29}),
      Value(platform::Time{0, 0, 0, 0}),
      Value(platform::Time{23, 59, 59, 5}),
      Value(platform::DateTime{{9999, 12, 31}, {23, 59, 59, 999999}}),
      Value(platform::DateTime{{2026, 1, 5}, {8, 30, 0, 0}}),
      Value(platform::blob{0, 1, 255}),
      Value(7),
      Value(),
  };
  std::unique_ptr<Statement> st;
  // The parameter ?1 is the same as the first ?, so one bind fills both columns.
  ASSERT_TRUE(session_->prepare_one("select ?, typeof(?1)", st).ok());
  // One buffer serves all values and starts with foreign text, so a bind that appended to it
  // instead of replacing its content would show. It is declared outside the loop and so still
  // exists when step() reads a value bound from it.
  std::string scratch = "left over";
  for (const Value& v : values) {
    // SQLite refuses to bind to a statement that has been stepped and not reset, so this comes
    // before the next bind.
    st->reset();
    ASSERT_TRUE(bind_value(*st, 1, v, scratch).ok());
    bool row = false;
    ASSERT_TRUE(st->step(row).ok());
    ASSERT_TRUE(row);
    const SqlValue want = to_sql(v);
    EXPECT_EQ(st->kind(0), want.kind) << v.to_text();
    if (want.kind == SqlValue::Kind::text || want.kind == SqlValue::Kind::blob) {
      EXPECT_EQ(st->as_text(0), want.bytes) << v.to_text();
    }
    if (want.kind == SqlValue::Kind::integer) {
      EXPECT_EQ(st->as_integer(0), want.i);
    }
  }
}

// Rows of different shapes (the columns they set) take turns; each gets its
// own statement and its own values, and each insert gives back the columns
// it left to the database. A table without rowid saves all the same, with
// nothing given back.
TEST_F(BatchTest, InsertsOfSeveralShapesAndWhatTheyGiveBack) {
  using datawindow::ColumnKind;
  using datawindow::Value;
  // Rows of `sql` as "a|b|c" ("" for null).
  auto query_rows = [](Session& session, const std::string& sql) {
    // Null and empty text look the same in these lines, since text_or_null() then adds nothing:
    // row 2 below reads "2||20". A failed prepare is only reported by EXPECT, so the loop checks
    // st before using it.
    std::vector<std::string> out;
    std::unique_ptr<Statement> st;
    EXPECT_TRUE(session.prepare_one(sql, st).ok()) << sql;
    bool row = false;
    while (st && st->step(row).ok() && row) {
      std::string line;
      for (int i = 0; i < st->column_count(); ++i) {
        std::string_view v;
        if (i > 0) line += '|';
        if (st->text_or_null(i, v)) line += v;
      }
      out.push_back(line);
    }
    return out;
  };
  ASSERT_TRUE(exec_script(*session_,
                          "create table ins (id integer primary key autoincrement, b text, c integer default 7);"
                          "create table norowid (k text primary key, v text default 'dv') without rowid;")
                  .ok());
  const datawindow::ColumnType id_t{ColumnKind::Long, 0}, text_t{ColumnKind::Char, 10};
  SaveTarget target{
      "ins",
      {{"id", true, false, true, id_t}, {"b", false, true, false, text_t}, {"c", false, true, false, id_t}},
      WhereMode::key};
  // Builds an inserted row whose id is never set. A cell with its flag false is left out of the
  // INSERT, which is different from setting it to null: the column then gets its default.
  auto insert = [](long number, Value b, Value c, bool set_b, bool set_c) {
    ChangedRow r;
    r.kind = ChangedRow::Kind::inserted;
    r.row = number;
    r.cells = {{Value(), Value(), false}, {b, Value(), set_b}, {c, Value(), set_c}};
    return r;
  };
  // There are three shapes: b alone, c alone, and both. Rows 1 and 4 share a shape with two others
  // between them, so the statement for it is needed again after others were used, and must not
  // keep the values of row 1.
  const std::vector<ChangedRow> rows = {
      insert(1, Value("one"), Value(), true, false), insert(2, Value(), Value(20), false, true),
      insert(3, Value("three"), Value(30), true, true), insert(4, Value("four"), Value(), true, false)};
  std::vector<datawindow::SavedRow> saved;
  std::string where;
  ASSERT_TRUE(session_->begin_write().ok());
  ASSERT_TRUE(apply_changes(*session_, target, rows, where, &saved).ok()) << where;
  ASSERT_TRUE(session_->commit().ok());
  EXPECT_EQ(query_rows(*session_, "select id, b, c from ins order by id"),
            (std::vector<std::string>{"1|one|7", "2||20", "3|three|30", "4|four|7"}));
  using Cell = datawindow::SavedCell;
  // The number in a cell is the column's index in target. Row 1 set only b, so it gives back id
  // and the default 7 of c; row 2 set only c and gives back id and a null b; row 3 set both and
  // gives back its id alone.
  const std::vector<datawindow::SavedRow> expected = {
      {datawindow::Buffer::Primary, 1, {Cell{0, Value(1)}, Cell{2, Value(7)}}},
      {datawindow::Buffer::Primary, 2, {Cell{0, Value(2)}, Cell{1, Value()}}},
      {datawindow::Buffer::Primary, 3, {Cell{0, Value(3)}}},
      {datawindow::Buffer::Primary, 4, {Cell{0, Value(4)}, Cell{2, Value(7)}}}};
  EXPECT_EQ(saved, expected);

  SaveTarget other{"norowid", {{"k", true, true, false, text_t}, {"v", false, true, false, text_t}}, WhereMode::key};
  ChangedRow r;
  r.kind = ChangedRow::Kind::inserted;
  r.row = 1;
  r.cells = {{Value("key"), Value(), true}, {Value(), Value(), false}};
  // Emptied first, so that an empty list after the save shows that this save added nothing,
  // although the database did fill v with its default.
  saved.clear();
  ASSERT_TRUE(session_->begin_write().ok());
  ASSERT_TRUE(apply_changes(*session_, other, {r}, where, &saved).ok()) << where;
  ASSERT_TRUE(session_->commit().ok());
  EXPECT_TRUE(saved.empty());
  EXPECT_EQ(query_rows(*session_, "select k, v from norowid"), std::vector<std::string>{"key|dv"});
}

// An insert that leaves only its integer key to the database gives back the
// key the row got, whether SQLite keeps it as the row id (an INTEGER PRIMARY
// KEY, however declared) or as a column of its own (INTEGER PRIMARY KEY DESC,
// INT PRIMARY KEY, which stay null here), also when a trigger inserts
// elsewhere meanwhile.
TEST_F(BatchTest, InsertedKeyIsTheOneTheRowGot) {
  using datawindow::Value;
  // The ids are what SQLite stores for three inserts without an id: 1, 2, 3 where the column is
  // the row id, and null where it is not. In the trigger case the other table already holds key
  // 100, so its own new keys start at 101 and cannot be mistaken for those of k.
  struct Case {
    const char* table;  // columns id and b
    std::vector<Value> ids;
  } cases[] = {
      {"create table k (id integer primary key, b text)", {Value(1), Value(2), Value(3)}},
      {"create table k (b text, id INTEGER primary key autoincrement)", {Value(1), Value(2), Value(3)}},
      {"create table k (id integer, b text, primary key (id desc))", {Value(1), Value(2), Value(3)}},
      {"create table k (id integer primary key desc, b text)", {Value(), Value(), Value()}},
      {"create table k (id int primary key, b text)", {Value(), Value(), Value()}},
      {"create table k (id integer primary key, b text);"
       "create table other (x integer primary key, v);"
       "insert into other values (100, 0);"
       "create trigger tr after insert on k begin insert into other (v) values (new.id); end",
       {Value(1), Value(2), Value(3)}},
  };
  const datawindow::ColumnType id_t{datawindow::ColumnKind::Long, 0}, text_t{datawindow::ColumnKind::Char, 10};
  const SaveTarget target{"k", {{"id", true, false, true, id_t}, {"b", false, true, false, text_t}}, WhereMode::key};
  for (const auto& c : cases) {
    // Clears what the case before left, so each table starts without rows and its keys begin at 1
    // again; "if exists" covers the first round, where there is nothing to drop.
    ASSERT_TRUE(
        exec_script(*session_, "drop trigger if exists tr; drop table if exists k; drop table if exists other;").ok());
    ASSERT_TRUE(exec_script(*session_, c.table).ok()) << c.table;
    std::vector<ChangedRow> rows;
    for (long i = 1; i <= 3; ++i) {
      ChangedRow r;
      r.kind = ChangedRow::Kind::inserted;
      r.row = i;
      r.cells = {{Value(), Value(), false}, {Value("row " + std::to_string(i)), Value(), true}};
      rows.push_back(r);
    }
    std::vector<datawindow::SavedRow> saved;
    std::string where;
    ASSERT_TRUE(session_->begin_write().ok());
    ASSERT_TRUE(apply_changes(*session_, target, rows, where, &saved).ok()) << c.table << ": " << where;
    ASSERT_TRUE(session_->commit().ok());
    ASSERT_EQ(saved.size(), 3u) << c.table;
    for (std::size_t i = 0; i < 3; ++i) {
      // What the table holds for the row.
      std::unique_ptr<Statement> st;
      // Looks the row up by its text in b, because id may be null and could not identify it.
      ASSERT_TRUE(session_->prepare_one("select id from k where b = 'row " + std::to_string(i + 1) + "'", st).ok());
      bool has_row = false;
      ASSERT_TRUE(st->step(has_row).ok() && has_row);
      const Value stored = st->kind(0) == SqlValue::Kind::null ? Value() : Value(st->as_integer(0));
      // Two separate checks: this one pins what SQLite stored, and the one on saved below pins
      // that the save reported the same value. For a key that stayed null, exactly one cell
      // holding null is expected, not the hidden row id.
      EXPECT_EQ(stored, c.ids[i]) << c.table << ", row " << i + 1;
      ASSERT_EQ(saved[i].cells.size(), 1u) << c.table;
      EXPECT_EQ(saved[i].row, static_cast<long>(i + 1)) << c.table;
      EXPECT_EQ(saved[i].cells[0].column, 0u) << c.table;
      EXPECT_EQ(saved[i].cells[0].value, stored) << c.table << ", row " << i + 1;
    }
  }
}

// The sessions a request opens stop by that request's deadline, and only
// while it runs: when it ends, its worker keeps the connection, free of the
// deadline, for its next request; another worker has a connection of its own.
class RequestContextTest : public ::testing::Test {
 protected:
  // The folder is made anew with c.db in it. The setup session belongs to no request and is
  // released when SetUp ends, so the sessions in the tests come from the backend's own open().
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("quill_context_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::shared_ptr<Session> setup;
    ASSERT_TRUE(SqliteBackend::open_file(dir_ / "c.db", true, 1000, setup).ok());
    ASSERT_TRUE(exec_script(*setup, "create table t (a integer);").ok());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Passes the address of ctx along with the database name; through it the session finds the
  // request's deadline and the worker that keeps the connection.
  Status open(SqliteBackend& backend, RequestContext& ctx, std::shared_ptr<Session>& out) {
    return backend.open({"SQLITE", "", "c.db", "", "", "", &ctx}, out);
  }
  // Runs `sql` (one statement) to its end.
  static Status run(Session& session, const std::string& sql) {
    // A failed prepare skips the loop and is returned as it is. Otherwise the statement is stepped
    // until it has no more rows or a step fails, so a stop by the deadline comes back as the
    // status of that step.
    std::unique_ptr<Statement> st;
    Status s = session.prepare_one(sql, st);
    bool row = true;
    while (s && row) s = st->step(row);
    return s;
  }
  // Seconds long, so that it ends by itself when nothing stops it.
  static constexpr const char* kLong =
      "with recursive n(i) as (select 1 union all select i + 1 from n where i < 10000000) select count(*) from n";

  std::filesystem::path dir_;
};

TEST_F(RequestContextTest, StatementsStopByTheirRequestsDeadline) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    milliseconds limit;
    bool cancelled;
    const char* reason;
  } cases[] = {
      {"time limit", milliseconds(50), false, "stopped: the request ran longer than its time limit of 50 ms"},
      {"client gone", milliseconds(0), true, "stopped: the client went away"},
  };
  SqliteBackend backend(dir_, 1000);
  for (const auto& c : cases) {
    // Declared outside the inner block, so the worker outlives the request and can hand its
    // connection to the next one.
    WorkerContext worker;
    std::shared_ptr<Session> session;
    {
      // A limit of 0 ms means no time limit: in the second case it is the flag, already true, that
      // stops the statement, as the expected reason shows. Opening the connection succeeds all the
      // same.
      RequestContext ctx(worker, "", RequestDeadline(c.limit, std::make_shared<std::atomic<bool>>(c.cancelled)));
      ASSERT_TRUE(open(backend, ctx, session).ok()) << c.name;
      EXPECT_EQ(session->deadline(), &ctx.deadline) << c.name;
      Status s = run(*session, kLong);
      EXPECT_FALSE(s.ok()) << c.name;
      EXPECT_NE(s.message().find(c.reason), std::string::npos) << c.name << ": " << s.message();
    }
    // The deadline was a member of ctx, which is destroyed by now. A session still pointing to it
    // would read freed memory in its next statement.
    EXPECT_EQ(session->deadline(), nullptr) << c.name;
    // The worker's next request, without a limit, gets the same connection.
    RequestContext next(worker);
    std::shared_ptr<Session> again;
    ASSERT_TRUE(open(backend, next, again).ok()) << c.name;
    EXPECT_EQ(again, session) << c.name;
    EXPECT_EQ(again->deadline(), &next.deadline) << c.name;
    // The connection must be usable after a statement on it was broken off, not merely be the same
    // object.
    EXPECT_TRUE(run(*again, "select count(*) from t").ok()) << c.name;
  }
}

TEST_F(RequestContextTest, EachWorkerHasItsOwnConnections) {
  SqliteBackend backend(dir_, 1000);
  WorkerContext one, two;
  RequestContext first(one);
  // Without a time limit but already cancelled, so its statements stop while open() still works.
  RequestContext stopped(two, "", RequestDeadline({}, std::make_shared<std::atomic<bool>>(true)));
  std::shared_ptr<Session> a, b;
  ASSERT_TRUE(open(backend, first, a).ok());
  ASSERT_TRUE(open(backend, stopped, b).ok());
  EXPECT_NE(a, b);
  EXPECT_EQ(one.sqlite_sessions.size(), 1u);
  EXPECT_EQ(two.sqlite_sessions.size(), 1u);
  // The stopped request of the second worker stops its own statements only.
  EXPECT_FALSE(run(*b, kLong).ok());
  EXPECT_TRUE(run(*a, "select count(*) from t").ok());
}

TEST(Answers, AFailureWithoutDatabaseCodeAnswersCodeZero) {
  // A record that still carries the code of an earlier answer: a failure that
  // has no database code must not pass that code on.
  ServerSettings settings;
  // The folder has to exist, but no database is needed in it: the cases are expected to fail
  // before a statement could give a database code.
  settings.data_dir = std::filesystem::temp_directory_path();
  DataService service(settings);
  struct Case {
    wire::Operation op;
    const char* dbtype;
  } cases[] = {
      {wire::Operation::of_select, "ORACLE"},
      {wire::Operation::of_retrieve, "ORACLE"},
      {wire::Operation::of_select, "SQLITE"},  // no table name
  };
  for (const auto& c : cases) {
    tns__str_dw rec;
    rec.istr_config.dbtype = c.dbtype;
    rec.istr_config.database = "nosuch.db";
    rec.ii_sqlca_code = 19;
    WorkerContext worker;
    RequestContext ctx(worker);
    // The failure must show in both places, the returned value and the record, with a text in
    // is_return; the 19 set above must be gone.
    EXPECT_EQ(service.run(ctx, c.op, rec), -1) << c.dbtype;
    EXPECT_EQ(rec.ii_return, -1) << c.dbtype;
    EXPECT_EQ(rec.ii_sqlca_code, 0) << c.dbtype << ": " << rec.is_return;
    EXPECT_FALSE(rec.is_return.empty()) << c.dbtype;
  }
}

// The stored text starts with the method and the iteration count, so verify_password() can repeat
// the calculation from the text alone. The salt makes two hashes of one password differ. A
// malformed text gives false and no exception: missing parts, a count that is no number or is
// zero, another method, or parts that cannot be decoded. The low count of 1000 keeps the test
// fast.
TEST(Password, HashesAreSaltedAndVerify) {
  std::string a = hash_password("geheim", 1000);
  std::string b = hash_password("geheim", 1000);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind("pbkdf2-sha256$1000$", 0), 0u);
  EXPECT_EQ(a.find("geheim"), std::string::npos);
  EXPECT_TRUE(verify_password("geheim", a));
  EXPECT_FALSE(verify_password("Geheim", a));
  EXPECT_FALSE(verify_password("", a));
  for (const char* bad : {"", "pbkdf2-sha256", "pbkdf2-sha256$x$AAAA$AAAA", "md5$1$a$b",
                          "pbkdf2-sha256$0$AAAAAAAAAAAAAAAAAAAAAA==$AAAA", "pbkdf2-sha256$1000$!!$!!"}) {
    EXPECT_FALSE(verify_password("geheim", bad)) << bad;
  }
  EXPECT_NE(random_token(15), random_token(15));
  // An argument of 15 gives 20 characters, the length of 15 bytes in base64, which needs no
  // padding there.
  EXPECT_EQ(random_token(15).size(), 20u);
}

TEST(Payload, PiecesRoundTripAndLiesAreCaught) {
  Limits limits;
  // Two full pieces and a remainder, so the sizes must be kPieceBytes, kPieceBytes and 17.
  platform::blob data(kPieceBytes * 2 + 17);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 % 251);
  std::vector<platform::blob> pieces;
  std::vector<std::int32_t> sizes;
  deflate_pieces(data, 6, pieces, sizes);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(sizes, (std::vector<std::int32_t>{static_cast<std::int32_t>(kPieceBytes),
                                              static_cast<std::int32_t>(kPieceBytes), 17}));
  platform::blob back;
  ASSERT_TRUE(inflate_pieces(pieces, sizes, limits, back).ok());
  EXPECT_EQ(back, data);
  // Empty data gives no piece at all, not one empty piece. The vectors still held three entries,
  // so this also shows that deflate_pieces() replaces their content instead of adding to it.
  deflate_pieces({}, 6, pieces, sizes);
  EXPECT_TRUE(pieces.empty());

  std::vector<platform::blob> one;
  std::vector<std::int32_t> one_size;
  deflate_pieces({1, 2, 3}, 6, one, one_size);
  // The true case would be the one piece with size 3. Declared sizes too small, too large or
  // negative are refused, as are more or fewer sizes than pieces, bytes that are no compressed
  // stream, and a size above that of a full piece.
  struct Case {
    std::vector<platform::blob> pieces;
    std::vector<std::int32_t> sizes;
  } bad[] = {
      {one, {2}},
      {one, {4}},
      {one, {-1}},
      {one, {3, 3}},
      {one, {}},
      {{{1, 2, 3}}, {3}},
      {one, {static_cast<std::int32_t>(kPieceBytes) + 1}},
  };
  for (const auto& c : bad) EXPECT_FALSE(inflate_pieces(c.pieces, c.sizes, limits, back).ok());
  Limits few;
  few.max_pieces = 2;
  // Compressed again because the empty call above cleared the vectors. The same three pieces then
  // fail twice, first for their number and then for their total size.
  deflate_pieces(data, 1, pieces, sizes);
  EXPECT_FALSE(inflate_pieces(pieces, sizes, few, back).ok());
  Limits small;
  small.max_payload_bytes = 1000;
  EXPECT_FALSE(inflate_pieces(pieces, sizes, small, back).ok());
}

// A size that the piece's compressed bytes cannot hold is refused before any
// allocation; a real stream at deflate's best ratio (all zeros) still passes.
TEST(Payload, SizeBeyondWhatThePieceCanHoldIsRefused) {
  Limits limits;
  platform::blob zeros(kPieceBytes, 0);
  std::vector<platform::blob> pieces;
  std::vector<std::int32_t> sizes;
  deflate_pieces(zeros, 9, pieces, sizes);
  ASSERT_EQ(pieces.size(), 1u);
  platform::blob back;
  ASSERT_TRUE(inflate_pieces(pieces, sizes, limits, back).ok());
  EXPECT_EQ(back, zeros);

  // Each piece has four bytes and claims to hold a full one. Deflate yields at most about 1032
  // bytes from one, so four can give little more than 4 KB.
  std::vector<platform::blob> tiny(55, platform::blob{0x78, 0x9c, 0x03, 0x00});
  std::vector<std::int32_t> lies(55, static_cast<std::int32_t>(kPieceBytes));
  Status st = inflate_pieces(tiny, lies, limits, back);
  ASSERT_FALSE(st.ok());
  // The text is checked because these pieces could also fail later, while being inflated; it shows
  // that the size check stopped them. back held the zeros from above, so finding it empty shows
  // that a refusal leaves no old data.
  EXPECT_NE(st.message().find("compressed bytes can hold"), std::string::npos) << st.message();
  EXPECT_TRUE(back.empty());
}

TEST(Payload, CompressedSyntaxMustHaveItsDeclaredLength) {
  Limits limits;
  std::string text = "datawindow(processing=1) 文字";
  platform::blob bytes(text.begin(), text.end());
  std::vector<platform::blob> pieces;
  std::vector<std::int32_t> sizes;
  deflate_pieces(bytes, 6, pieces, sizes);
  std::string out;
  // The declared length is what platform::len() gives for the text, which contains characters of
  // several bytes, and not the size of the byte buffer. One more or one less is refused, and so is
  // a negative length; no bytes with length 0 is a valid empty syntax.
  auto n = static_cast<std::int32_t>(platform::len(text));
  EXPECT_TRUE(inflate_syntax(pieces[0], n, limits, out).ok());
  EXPECT_EQ(out, text);
  EXPECT_FALSE(inflate_syntax(pieces[0], n - 1, limits, out).ok());
  EXPECT_FALSE(inflate_syntax(pieces[0], n + 1, limits, out).ok());
  EXPECT_FALSE(inflate_syntax(pieces[0], -1, limits, out).ok());
  EXPECT_FALSE(inflate_syntax({1, 2, 3}, n, limits, out).ok());
  EXPECT_TRUE(inflate_syntax({}, 0, limits, out).ok());
}

TEST(Settings, WrittenFileReadsBack) {
  auto path = std::filesystem::temp_directory_path() / ("quill_settings_" + std::to_string(::getpid()) + ".ini");
  ServerSettings s;
  s.port = 9123;
  s.workers = 3;
  s.limits.max_pieces = 7;
  s.accounts["Demo"] = "pbkdf2-sha256$1$AAAA$BBBB";
  ASSERT_TRUE(write_config_file(path, s).ok());
  ServerSettings r;
  bool exists = false;
  ASSERT_TRUE(load_config_file(path, r, exists).ok());
  EXPECT_TRUE(exists);
  EXPECT_EQ(r.port, 9123);
  EXPECT_EQ(r.workers, 3);
  EXPECT_EQ(r.limits.max_pieces, 7u);
  EXPECT_EQ(r.accounts, s.accounts);
  // The file holds the accounts' password hashes, so other users of the machine must not be able
  // to read it.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
  {
    std::ofstream bad(path);
    // The block closes the stream, so the text is on disk before the file is loaded. A port that
    // is no number makes the load fail instead of falling back to a default.
    bad << "[server]\nport = many\n";
  }
  EXPECT_FALSE(load_config_file(path, r, exists).ok());
  std::filesystem::remove(path);
  // A missing file is no error: the load succeeds and reports it through exists, which was true
  // from the first load and must be set back.
  ASSERT_TRUE(load_config_file(path, r, exists).ok());
  EXPECT_FALSE(exists);
}

}  // namespace

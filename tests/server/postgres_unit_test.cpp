// The PostgreSQL backend's text work without a database: the statement
// scanner, server names, identifier quoting, and the procedure call form.
#include <gtest/gtest.h>

#include "postgres_scan.h"
#include "server/postgres_db.h"
#include "server/proc_call.h"

using namespace server;

namespace {

// One statement to scan and what the scanner must report for it; the name also becomes the last
// part of the test's name.
struct ScanCase {
  const char* name;
  std::string sql;
  // Leaves out the ending semicolon but keeps blanks and comments before it: "SELECT ';' ; x"
  // gives "SELECT ';' " with its trailing space.
  std::string text;                      // the statement as sent
  // Entry n-1 belongs to $n. A plain ? gives an empty name and a new number at each use, while a
  // repeated name shares one: :fn, :fn, :uid become $1, $1, $2 with two entries. Numbered marks
  // keep their own number, so ?2 written before ?1 still lists ?1 first.
  std::vector<std::string> param_names;  // per $n
  // Bytes used up including the semicolon, so the next statement starts at this offset: "DELETE
  // FROM t; SELECT 1" has 13 bytes of text and uses 14. Without a semicolon it is the full length.
  std::size_t consumed;
  // Judged from the statement's words, not from what its functions do: select set_config(...)
  // counts as read-only, while SELECT INTO, a WITH that holds a DELETE, and SET do not.
  bool readonly;
  // Also true for START TRANSACTION and COMMIT AND CHAIN, so it covers more than a plain end.
  // ROLLBACK TO a savepoint leaves the transaction open and gives false, as does PREPARE of an
  // ordinary statement, unlike PREPARE TRANSACTION.
  bool ends_transaction;
};

// GoogleTest finds this overload through the argument's type and prints the case name in failures
// instead of a dump of the struct's bytes.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class ScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, TranslatesParametersAndSplitsStatements) {
  const ScanCase& c = GetParam();
  PgStatement st;
  std::size_t used = 0;
  // A failed scan stops the case here, so the checks below do not compare a half-filled statement.
  ASSERT_TRUE(scan_pg_statement(c.sql, st, used)) << c.sql;
  EXPECT_EQ(st.text, c.text);
  EXPECT_EQ(st.param_names, c.param_names);
  EXPECT_EQ(used, c.consumed);
  EXPECT_EQ(st.readonly, c.readonly);
  EXPECT_EQ(st.ends_transaction, c.ends_transaction);
}

// Many rows come in pairs that differ in one rule. In E'a\';b' the backslash escapes the quote, so
// the semicolon after it is text; in U&'a\' it does not, and the string ends there. A $$ inside a
// $a$ body does not close it, because the tags differ. If a line comment ran past the carriage
// return, INTO would be hidden and the statement would wrongly pass as read-only. The last
// argument builds the test names, which must be unique and hold just letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanTest,
    ::testing::Values(
        ScanCase{"Positional",
                 "SELECT a FROM t WHERE a = ? AND b = ?",
                 "SELECT a FROM t WHERE a = $1 AND b = $2",
                 {"", ""},
                 37,
                 true,
                 false},
        ScanCase{"Named",
                 "SELECT a FROM t WHERE a = :fn OR b = :fn OR c = :uid",
                 "SELECT a FROM t WHERE a = $1 OR b = $1 OR c = $2",
                 {":fn", ":uid"},
                 52,
                 true,
                 false},
        ScanCase{"Numbered",
                 "UPDATE t SET a = ?2 WHERE b = ?1",
                 "UPDATE t SET a = $2 WHERE b = $1",
                 {"?1", "?2"},
                 32,
                 false,
                 false},
        ScanCase{"NativeDollar", "SELECT $1::int", "SELECT $1::int", {"?1"}, 14, true, false},
        ScanCase{"CastIsNoParameter", "SELECT a::text FROM t", "SELECT a::text FROM t", {}, 21, true, false},
        ScanCase{"QuotesKeepMarks",
                 "SELECT '?', ':x', \"a?\" FROM t -- ?\n",
                 "SELECT '?', ':x', \"a?\" FROM t -- ?\n",
                 {},
                 35,
                 true,
                 false},
        ScanCase{"SplitAtSemicolon", "DELETE FROM t; SELECT 1", "DELETE FROM t", {}, 14, false, false},
        ScanCase{"SemicolonInsideQuotes", "SELECT ';' ; x", "SELECT ';' ", {}, 12, true, false},
        ScanCase{"DollarQuotedBody",
                 "CREATE FUNCTION f() RETURNS int AS $b$ SELECT 1; $b$ LANGUAGE sql; x",
                 "CREATE FUNCTION f() RETURNS int AS $b$ SELECT 1; $b$ LANGUAGE sql",
                 {},
                 66,
                 false,
                 false},
        ScanCase{"EscapeString", "SELECT E'a\\';b' ; x", "SELECT E'a\\';b' ", {}, 17, true, false},
        ScanCase{"WritingWith",
                 "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d",
                 "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d",
                 {},
                 53,
                 false,
                 false},
        ScanCase{"SelectInto", "SELECT * INTO t2 FROM t", "SELECT * INTO t2 FROM t", {}, 23, false, false},
        ScanCase{"SessionSet", "SET search_path = x", "SET search_path = x", {}, 19, false, false},
        ScanCase{"LocalSet", "SET LOCAL search_path = x", "SET LOCAL search_path = x", {}, 25, false, false},
        ScanCase{"TempTable", "create temp table s (x int)", "create temp table s (x int)", {}, 27, false, false},
        ScanCase{"SetConfig",
                 "select set_config('a.b', 'c', false)",
                 "select set_config('a.b', 'c', false)",
                 {},
                 36,
                 true,
                 false},
        ScanCase{"AdvisoryLock", "select pg_advisory_lock(1)", "select pg_advisory_lock(1)", {}, 26, true, false},
        ScanCase{"TransactionLock",
                 "select pg_advisory_xact_lock(1)",
                 "select pg_advisory_xact_lock(1)",
                 {},
                 31,
                 true,
                 false},
        // A line comment ends at CR as well as at LF.
        ScanCase{"CommentEndsAtCarriageReturn",
                 "SELECT 1 AS x --x\rINTO t; y",
                 "SELECT 1 AS x --x\rINTO t",
                 {},
                 25,
                 false,
                 false},
        ScanCase{"CommentEndsAtCarriageReturnBeforeSemicolon",
                 "SELECT 1 --x\r; COMMIT",
                 "SELECT 1 --x\r",
                 {},
                 14,
                 true,
                 false},
        // Block comments nest.
        ScanCase{"NestedCommentBeforeCommit", "/* /* */ */ COMMIT; x", "/* /* */ */ COMMIT", {}, 19, false, true},
        ScanCase{
            "UnicodeStringTakesNoBackslashEscape", "SELECT U&'a\\'; COMMIT", "SELECT U&'a\\'", {}, 14, true, false},
        ScanCase{"DollarTagInsideBody",
                 "DO $a$ BEGIN PERFORM $$;$$; END $a$; COMMIT",
                 "DO $a$ BEGIN PERFORM $$;$$; END $a$",
                 {},
                 36,
                 false,
                 false},
        ScanCase{"Abort", "ABORT", "ABORT", {}, 5, false, true},
        ScanCase{"CommitAndChain", "commit and chain", "commit and chain", {}, 16, false, true},
        ScanCase{"StartTransaction", "START TRANSACTION", "START TRANSACTION", {}, 17, false, true},
        ScanCase{"End", "END WORK", "END WORK", {}, 8, false, true},
        ScanCase{"PrepareTransaction", "PREPARE TRANSACTION 'x'", "PREPARE TRANSACTION 'x'", {}, 23, false, true},
        ScanCase{"RollbackTransaction", "ROLLBACK TRANSACTION", "ROLLBACK TRANSACTION", {}, 20, false, true},
        ScanCase{"RollbackToSavepoint", "ROLLBACK WORK TO s", "ROLLBACK WORK TO s", {}, 18, false, false},
        ScanCase{"Savepoint", "SAVEPOINT s", "SAVEPOINT s", {}, 11, false, false},
        ScanCase{"PrepareStatement", "PREPARE p AS SELECT 1", "PREPARE p AS SELECT 1", {}, 21, false, false}),
    [](const ::testing::TestParamInfo<ScanCase>& i) { return std::string(i.param.name); });

TEST(PostgresScan, BlankStatementsAndUnfinishedTexts) {
  PgStatement st;
  std::size_t used = 0;
  // Comments and a lone semicolon still scan successfully; the blank flag tells the caller that
  // there is nothing to send.
  ASSERT_TRUE(scan_pg_statement("  -- note\n /* c /* nested */ */ ;", st, used));
  EXPECT_TRUE(st.blank);
  // An unclosed string, quoted name, block comment and dollar quote, all reported with the same
  // message.
  for (const char* text : {"SELECT 'open", "SELECT \"open", "SELECT /* open", "SELECT $$ open"}) {
    Status s = scan_pg_statement(text, st, used);
    EXPECT_FALSE(s) << text;
    EXPECT_NE(s.message().find("incomplete input"), std::string::npos) << s.message();
  }
}

// The port defaults to 5432 and the host is put in lower case. Brackets separate an IPv6 address
// from its port; a bare ::1 is taken whole as the host, not as a host with port 1. Outer blanks
// are dropped, but one inside the name is refused, as are / and =. Port 0 and 99999 lie outside
// the valid range 1 to 65535.
TEST(PostgresServers, NamesReadAsHostAndPort) {
  struct Case {
    std::string text;
    bool ok;
    std::string host;
    int port;
  } cases[] = {
      {"localhost", true, "localhost", 5432},
      {"DB.Example:6543", true, "db.example", 6543},
      {"[::1]:5433", true, "::1", 5433},
      {"::1", true, "::1", 5432},
      {" 127.0.0.1:5432 ", true, "127.0.0.1", 5432},
      {"", false, "", 0},
      {"host:0", false, "", 0},
      {"host:99999", false, "", 0},
      {"host:54x", false, "", 0},
      {"host name", false, "", 0},
      {"host/db", false, "", 0},
      {"a=b", false, "", 0},
  };
  for (const auto& c : cases) {
    std::pair<std::string, int> hp;
    EXPECT_EQ(parse_pg_server(c.text, hp), c.ok) << c.text;
    // Refused names have no expected host or port; the values in those rows are fillers.
    if (c.ok) {
      EXPECT_EQ(hp, std::make_pair(c.host, c.port)) << c.text;
    }
  }
}

// Unquoted parts are folded as PostgreSQL itself folds them, and then quoted, so the result names
// the same table as the bare spelling would. Each dotted part is treated separately, and a part
// already in quotes keeps its case.
TEST(PostgresNames, UnquotedPartsFoldToLowerCase) {
  EXPECT_EQ(pg_quote_name("SYS_LOG"), "\"sys_log\"");
  EXPECT_EQ(pg_quote_name("Public.SYS_LOG"), "\"public\".\"sys_log\"");
  EXPECT_EQ(pg_quote_name("\"MixedCase\".id"), "\"MixedCase\".\"id\"");
  // The doubled quote stands for one quote inside the name a"b and must come out doubled again, or
  // the name would end early.
  EXPECT_EQ(pg_quote_name("\"a\"\"b\""), "\"a\"\"b\"");
}

TEST(ProcedureCall, AcceptsTheOneFormWithLiteralArguments) {
  ProcedureCall call;
  // Covers the literal kinds in one call, with blanks around the name, the parentheses and the
  // commas.
  ASSERT_TRUE(parse_procedure_call("  public.p_add ( 1, -2.5, 'it''s', NULL, true, 1e3 )  ", call));
  EXPECT_EQ(call.name, "public.p_add");
  ASSERT_EQ(call.arguments.size(), 6u);
  EXPECT_EQ(call.arguments[0].kind, SqlValue::Kind::integer);
  EXPECT_EQ(call.arguments[0].i, 1);
  // Numbers that are not integers keep their spelling as text: -2.5 stays "-2.5" and 1e3 is not
  // turned into 1000.
  EXPECT_EQ(call.arguments[1].bytes, "-2.5");
  // String arguments arrive without their outer quotes and with '' reduced to a single quote.
  EXPECT_EQ(call.arguments[2].bytes, "it's");
  EXPECT_EQ(call.arguments[3].kind, SqlValue::Kind::null);
  EXPECT_EQ(call.arguments[4].bytes, "true");
  EXPECT_EQ(call.arguments[5].bytes, "1e3");
  // A bare name is a call without arguments, and its quotes stay part of the name. The same object
  // still holds six arguments from the parse above, so the empty list also shows that a parse
  // replaces old results.
  ASSERT_TRUE(parse_procedure_call("\"My Proc\"", call));
  EXPECT_EQ(call.name, "\"My Proc\"");
  EXPECT_TRUE(call.arguments.empty());
  ASSERT_TRUE(parse_procedure_call("p()", call));
  EXPECT_TRUE(call.arguments.empty());
}

// Arguments must be literals, so expressions, function calls and column names fail. Nothing may
// follow the closing parenthesis, not even a comment or a lone semicolon. A name has at most two
// parts, cannot start with a digit and cannot be an empty pair of quotes.
TEST(ProcedureCall, RefusesEverythingElse) {
  for (const char* text : {"", "p(1); DROP TABLE t", "p(1) -- c", "p(1 + 1)", "p(now())", "p(x)", "exec p 1", "p(1,)",
                           "p('open", "a.b.c()", "1p()", "p(1) p(2)", "p(1); ", "p(\"\")"}) {
    ProcedureCall call;
    Status s = parse_procedure_call(text, call);
    EXPECT_FALSE(s) << text;
  }
}

}  // namespace

/*
 * Tests the conversion of PBSELECT( ... ) text into SQL, mostly from tables of named inputs with
 * their exact expected SQL or error message. good_cases() feeds the text comparison, the argument
 * test and a run against a real SQLite file, so a new entry must also fit the schema in SqliteFile
 * unless its sqlite flag is false. Error positions in bad_cases() are one-based and depend on the
 * length of the shared fragments and of the prefix that pb() adds. Further tests look below the
 * conversion, at the parse tree, the tilde escapes and the form check, and push nesting and item
 * counts to large sizes.
 */
#include "painter/painter_sql.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace painter {
namespace {

// The d_syslog retrieve statement, with its blank at the end.
const std::string kSyslog =
    R"P(PBSELECT( VERSION(400) TABLE(NAME="SYS_LOG" ) COLUMN(NAME="SYS_LOG.ID") COLUMN(NAME="SYS_LOG.USERID") COLUMN(NAME="SYS_LOG.COMPUTERNAME") COLUMN(NAME="SYS_LOG.FUNCTIONNAME") COLUMN(NAME="SYS_LOG.OPERACTION") COLUMN(NAME="SYS_LOG.OPERCONTENT") COLUMN(NAME="SYS_LOG.OPERDATE")) )P";

// 47 bytes with the trailing blank. Together with the 55 bytes of kIdName this puts the item after
// both at position 24 + 47 + 55 = 126 inside pb(), the number that the JOIN errors in bad_cases()
// expect.
const std::string kLogUser = R"P(TABLE(NAME="SYS_LOG" ) TABLE(NAME="SYS_USER" ) )P";
// The columns name both tables of kLogUser, so the two fragments are used together. The blank at
// the end lets a further item be appended directly.
const std::string kIdName = R"P(COLUMN(NAME="SYS_LOG.ID") COLUMN(NAME="SYS_USER.NAME") )P";

// The prefix is 23 bytes long, so the body starts at position 24. A change to the prefix shifts
// the positions expected in bad_cases(), and DeepNestingFailsCleanly relies on the text ending in
// exactly two bytes, the parenthesis and the blank.
std::string pb(const std::string& body) { return "PBSELECT( VERSION(400) " + body + ") "; }

// One input that must convert. The member order matters because the cases are brace-initialised by
// position, with sqlite left out where its default applies.
struct Good {
  // Used as the suffix of the generated test name, so it must be unique and consist of letters,
  // digits and underscores.
  std::string name;
  std::string painter;
  std::string sql;
  // Set to false for the quantified comparison (>= ALL) and the :: cast, which SQLite does not
  // accept. EveryGoodCasePreparesAndRuns skips those, while the text comparison still covers them.
  bool sqlite = true;  // also valid on SQLite (some cases are PostgreSQL-only)
};

// The join kind depends on which table is already in FROM, not just on the attribute. OUTER1 keeps
// the rows of the LEFT side and OUTER2 those of the RIGHT side. In three_tables_placed_by_links
// the first JOIN links SYS_USER to SYS_GROUP, but FROM holds just SYS_LOG, so the second JOIN is
// written first and brings in SYS_USER. SYS_GROUP comes next, and since OUTER2 keeps the rows of
// that new table, the result is a RIGHT OUTER JOIN, although SYS_GROUP was declared before
// SYS_USER.
std::vector<Good> good_cases() {
  // Some expectations guard the meaning, not the layout. A JOIN inside one table becomes a WHERE
  // filter, and the OR chain after it gets parentheses, since AND would otherwise bind to its
  // first condition alone. In still_quoted_as_in_the_syntax one level of tilde quoting covers the
  // whole statement: ~"~~~"SYS_LOG~~~"~" first becomes "~"SYS_LOG~"" and then the quoted name
  // "SYS_LOG". In escapes, ~065~h42~o103 gives ABC from decimal, hexadecimal and octal codes, and
  // the line break after OPERCONTENT is trimmed.
  return {
      {"syslog", kSyslog,
       "SELECT SYS_LOG.ID, SYS_LOG.USERID, SYS_LOG.COMPUTERNAME, SYS_LOG.FUNCTIONNAME, SYS_LOG.OPERACTION, "
       "SYS_LOG.OPERCONTENT, SYS_LOG.OPERDATE FROM SYS_LOG"},
      {"lower_case_tight", R"P(pbselect(version(400)table(name="SYS_LOG")column(name="SYS_LOG.ID")))P",
       "SELECT SYS_LOG.ID FROM SYS_LOG"},
      {"whitespace",
       "\r\n PBSELECT (\tVERSION ( 400 )\r\nTABLE ( NAME = \"SYS_LOG\" )\n COLUMN( NAME =\"SYS_LOG.ID\" ) )\r\n",
       "SELECT SYS_LOG.ID FROM SYS_LOG"},
      {"no_version", R"P(PBSELECT(TABLE(NAME="SYS_LOG") COLUMN(NAME="SYS_LOG.ID")))P",
       "SELECT SYS_LOG.ID FROM SYS_LOG"},
      {"distinct_parens", pb(R"P(DISTINCT () TABLE(NAME="SYS_LOG" ) COLUMN(NAME="SYS_LOG.USERID"))P"),
       "SELECT DISTINCT SYS_LOG.USERID FROM SYS_LOG"},
      {"distinct_bare", pb(R"P(TABLE(NAME="SYS_LOG" ) DISTINCT COLUMN(NAME="SYS_LOG.USERID"))P"),
       "SELECT DISTINCT SYS_LOG.USERID FROM SYS_LOG"},
      {"compute_in_order",
       pb(R"P(TABLE(NAME="SYS_LOG" ) COLUMN(NAME="SYS_LOG.USERID") COMPUTE(NAME="count(*)") COLUMN(NAME="SYS_LOG.COMPUTERNAME") COMPUTE(NAME="max( SYS_LOG.OPERDATE )") GROUP(NAME="SYS_LOG.USERID") GROUP(NAME="SYS_LOG.COMPUTERNAME"))P"),
       "SELECT SYS_LOG.USERID, count(*), SYS_LOG.COMPUTERNAME, max( SYS_LOG.OPERDATE ) FROM SYS_LOG GROUP BY "
       "SYS_LOG.USERID, SYS_LOG.COMPUTERNAME"},
      {"inner_join", pb(kLogUser + kIdName + R"P(JOIN (LEFT="SYS_LOG.USERID" OP ="=" RIGHT="SYS_USER.ID" ))P"),
       "SELECT SYS_LOG.ID, SYS_USER.NAME FROM SYS_LOG INNER JOIN SYS_USER ON SYS_LOG.USERID = SYS_USER.ID"},
      {"left_outer",
       pb(kLogUser + kIdName +
          R"P(JOIN (LEFT="SYS_LOG.USERID" OP ="=" RIGHT="SYS_USER.ID" OUTER1 ="SYS_LOG.USERID" ))P"),
       "SELECT SYS_LOG.ID, SYS_USER.NAME FROM SYS_LOG LEFT OUTER JOIN SYS_USER ON SYS_LOG.USERID = SYS_USER.ID"},
      {"right_outer",
       pb(kLogUser + kIdName + R"P(JOIN (LEFT="SYS_LOG.USERID" OP ="=" RIGHT="SYS_USER.ID" OUTER2 ="SYS_USER.ID" ))P"),
       "SELECT SYS_LOG.ID, SYS_USER.NAME FROM SYS_LOG RIGHT OUTER JOIN SYS_USER ON SYS_LOG.USERID = SYS_USER.ID"},
      {"full_outer",
       pb(kLogUser + kIdName +
          R"P(JOIN (LEFT="SYS_LOG.USERID" OP ="=" RIGHT="SYS_USER.ID" OUTER1 ="SYS_LOG.USERID" OUTER2 ="SYS_USER.ID" ))P"),
       "SELECT SYS_LOG.ID, SYS_USER.NAME FROM SYS_LOG FULL OUTER JOIN SYS_USER ON SYS_LOG.USERID = SYS_USER.ID"},
      // The join names the second table first: keeping the new table's rows is a RIGHT join.
      {"outer_from_the_other_side",
       pb(kLogUser + kIdName + R"P(JOIN (LEFT="SYS_USER.ID" OP ="=" RIGHT="SYS_LOG.USERID" OUTER1 ="SYS_USER.ID" ))P"),
       "SELECT SYS_LOG.ID, SYS_USER.NAME FROM SYS_LOG RIGHT OUTER JOIN SYS_USER ON SYS_USER.ID = SYS_LOG.USERID"},
      {"compound_join",
       pb(kLogUser + kIdName +
          R"P(JOIN (LEFT="SYS_LOG.USERID" OP ="=" RIGHT="SYS_USER.ID" ) JOIN (LEFT="SYS_LOG.COMPUTERNAME" OP ="<>" RIGHT="SYS_USER.CODE" ))P"),
       "SELECT SYS_LOG.ID, SYS_USER.NAME FROM SYS_LOG INNER JOIN SYS_USER ON SYS_LOG.USERID = SYS_USER.ID AND "
       "SYS_LOG.COMPUTERNAME <> SYS_USER.CODE"},
      {"three_tables_placed_by_links",
       pb(R"P(TABLE(NAME="SYS_LOG") TABLE(NAME="SYS_GROUP") TABLE(NAME="SYS_USER") COLUMN(NAME="SYS_LOG.ID") COLUMN(NAME="SYS_GROUP.NAME") JOIN (LEFT="SYS_USER.GROUPID" OP ="=" RIGHT="SYS_GROUP.ID" OUTER2 ="SYS_GROUP.ID") JOIN (LEFT="SYS_LOG.USERID" OP ="=" RIGHT="SYS_USER.ID"))P"),
       "SELECT SYS_LOG.ID, SYS_GROUP.NAME FROM SYS_LOG INNER JOIN SYS_USER ON SYS_LOG.USERID = SYS_USER.ID "
       "RIGHT OUTER JOIN SYS_GROUP ON SYS_USER.GROUPID = SYS_GROUP.ID"},
      {"cross_join", pb(kLogUser + kIdName), "SELECT SYS_LOG.ID, SYS_USER.NAME FROM SYS_LOG CROSS JOIN SYS_USER"},
      {"self_join_with_aliases",
       pb(R"P(TABLE(NAME="SYS_USER" ALIAS="u") TABLE(NAME="SYS_USER" ALIAS="boss") COLUMN(NAME="u.NAME") COLUMN(NAME="boss.NAME") JOIN (LEFT="u.GROUPID" OP ="=" RIGHT="boss.ID" OUTER1 ="u.GROUPID"))P"),
       "SELECT u.NAME, boss.NAME FROM SYS_USER u LEFT OUTER JOIN SYS_USER boss ON u.GROUPID = boss.ID"},
      {"join_within_one_table_is_a_filter",
       pb(R"P(TABLE(NAME="SYS_USER") COLUMN(NAME="SYS_USER.ID") JOIN (LEFT="SYS_USER.ID" OP ="=" RIGHT="SYS_USER.GROUPID") WHERE(EXP1="SYS_USER.ID" OP=">" EXP2="1" LOGIC="or") WHERE(EXP1="SYS_USER.ID" OP="<" EXP2="0"))P"),
       "SELECT SYS_USER.ID FROM SYS_USER WHERE SYS_USER.ID = SYS_USER.GROUPID AND (SYS_USER.ID > 1 OR SYS_USER.ID < 0)"},
      {"schema_qualified_table",
       pb(R"P(TABLE(NAME="main.SYS_LOG") TABLE(NAME="SYS_USER") COLUMN(NAME="SYS_LOG.ID") JOIN (LEFT="SYS_LOG.USERID" OP ="=" RIGHT="SYS_USER.ID"))P"),
       "SELECT SYS_LOG.ID FROM main.SYS_LOG INNER JOIN SYS_USER ON SYS_LOG.USERID = SYS_USER.ID"},
      {"where_one",
       pb(R"P(TABLE(NAME="SYS_LOG" ) COLUMN(NAME="SYS_LOG.ID") WHERE( EXP1 ="SYS_LOG.FUNCTIONNAME" OP ="=" EXP2 ="'w_flow_work_new'" ))P"),
       "SELECT SYS_LOG.ID FROM SYS_LOG WHERE SYS_LOG.FUNCTIONNAME = 'w_flow_work_new'"},
      {"where_logic_chain",
       pb(R"P(TABLE(NAME="SYS_LOG" ) COLUMN(NAME="SYS_LOG.ID") WHERE( EXP1 ="SYS_LOG.USERID" OP ="=" EXP2 ="1" LOGIC ="and" ) WHERE( EXP1 ="SYS_LOG.ID" OP =">=" EXP2 ="10" LOGIC ="Or" ) WHERE( EXP1 ="SYS_LOG.OPERACTION" OP ="not like" EXP2 ="'del%'" ))P"),
       "SELECT SYS_LOG.ID FROM SYS_LOG WHERE SYS_LOG.USERID = 1 AND SYS_LOG.ID >= 10 OR SYS_LOG.OPERACTION NOT LIKE "
       "'del%'"},
      {"where_parens_in_expressions",
       pb(R"P(TABLE(NAME="SYS_LOG" ) COLUMN(NAME="SYS_LOG.ID") WHERE( EXP1 ="( SYS_LOG.USERID" OP ="=" EXP2 ="1" LOGIC ="or" ) WHERE( EXP1 ="SYS_LOG.USERID" OP ="=" EXP2 ="2 )" LOGIC ="and" ) WHERE( EXP1 ="SYS_LOG.ID" OP =">" EXP2 ="10" ))P"),
       "SELECT SYS_LOG.ID FROM SYS_LOG WHERE ( SYS_LOG.USERID = 1 OR SYS_LOG.USERID = 2 ) AND SYS_LOG.ID > 10"},
      {"where_nested_groups",
       pb(R"P(TABLE(NAME="SYS_LOG" ) COLUMN(NAME="SYS_LOG.ID") WHERE( WHERE( EXP1 ="SYS_LOG.USERID" OP ="=" EXP2 ="1" LOGIC ="or" ) WHERE( WHERE( EXP1 ="SYS_LOG.USERID" OP ="=" EXP2 ="2" LOGIC ="and" ) WHERE( EXP1 ="SYS_LOG.ID" OP ="<" EXP2 ="5" ) ) LOGIC ="and" ) WHERE( EXP1 ="SYS_LOG.ID" OP =">" EXP2 ="10" ))P"),
       "SELECT SYS_LOG.ID FROM SYS_LOG WHERE (SYS_LOG.USERID = 1 OR (SYS_LOG.USERID = 2 AND SYS_LOG.ID < 5)) AND "
       "SYS_LOG.ID > 10"},
      {"where_operators",
       pb(R"P(TABLE(NAME="SYS_LOG" ) COLUMN(NAME="SYS_LOG.ID") WHERE( EXP1 ="SYS_LOG.OPERCONTENT" OP ="is not" EXP2 ="NULL" LOGIC ="and" ) WHERE( EXP1 ="SYS_LOG.ID" OP ="not   between" EXP2 ="1 and 5" LOGIC ="and" ) WHERE( EXP1 ="SYS_LOG.USERID" OP ="IN" EXP2 ="(1, 2, 3)" LOGIC ="and" ) WHERE( EXP1 ="SYS_LOG.ID" OP ="!=" EXP2 ="7" ))P"),
       "SELECT SYS_LOG.ID FROM SYS_LOG WHERE SYS_LOG.OPERCONTENT IS NOT NULL AND SYS_LOG.ID NOT BETWEEN 1 and 5 AND "
       "SYS_LOG.USERID IN (1, 2, 3) AND SYS_LOG.ID != 7"},
      {"where_nest_subquery",
       pb(R"P(TABLE(NAME="SYS_LOG" ) COLUMN(NAME="SYS_LOG.ID") WHERE( EXP1 ="SYS_LOG.USERID" OP ="in" NEST = PBSELECT( VERSION(400) TABLE(NAME="SYS_USER" ) COLUMN(NAME="SYS_USER.ID") WHERE( EXP1 ="SYS_USER.GROUPID" OP ="=" EXP2 ="1" )) ))P"),
       "SELECT SYS_LOG.ID FROM SYS_LOG WHERE SYS_LOG.USERID IN (SELECT SYS_USER.ID FROM SYS_USER WHERE "
       "SYS_USER.GROUPID = 1)"},
      {"where_exists", pb(R"P(TABLE(NAME="SYS_USER" ) COLUMN(NAME="SYS_USER.NAME") WHERE( OP ="not exists" NEST = PBSELECT( TABLE(NAME="SYS_LOG" ) COLUMN(NAME="SYS_LOG.ID") WHERE( EXP1 ="SYS_LOG.USERID" OP ="=" EXP2 ="SYS_USER.ID" )) ))P"),
       "SELECT SYS_USER.NAME FROM SYS_USER WHERE NOT EXISTS (SELECT SYS_LOG.ID FROM SYS_LOG WHERE SYS_LOG.USERID = "
       "SYS_USER.ID)"},
      {"where_quantified_pg",
       pb(R"P(TABLE(NAME="SYS_LOG" ) COLUMN(NAME="SYS_LOG.ID") WHERE( EXP1 ="SYS_LOG.USERID" OP =">= all" NEST = PBSELECT( TABLE(NAME="SYS_USER" ) COLUMN(NAME="SYS_USER.ID")) ))P"),
       "SELECT SYS_LOG.ID FROM SYS_LOG WHERE SYS_LOG.USERID >= ALL (SELECT SYS_USER.ID FROM SYS_USER)", false},
      {"order_asc_desc",
       pb(R"P(TABLE(NAME="SYS_LOG" ) COLUMN(NAME="SYS_LOG.ID") ORDER(NAME="SYS_LOG.OPERDATE" ASC=no ) ORDER(NAME="SYS_LOG.ID" ASC=yes ) ORDER(NAME="upper( SYS_LOG.COMPUTERNAME )" ) ORDER(NAME="1" ASC=NO))P"),
       "SELECT SYS_LOG.ID FROM SYS_LOG ORDER BY SYS_LOG.OPERDATE DESC, SYS_LOG.ID ASC, upper( SYS_LOG.COMPUTERNAME ) "
       "ASC, 1 DESC"},
      {"group_having",
       pb(R"P(TABLE(NAME="SYS_LOG" ) COLUMN(NAME="SYS_LOG.USERID") COMPUTE(NAME="count(*)") GROUP(NAME="SYS_LOG.USERID") HAVING ( EXP1 ="count(*)" OP =">" EXP2 ="1" LOGIC ="and" ) HAVING ( HAVING ( EXP1 ="max(SYS_LOG.ID)" OP ="<" EXP2 ="100" LOGIC ="or" ) HAVING ( EXP1 ="min(SYS_LOG.ID)" OP ="=" EXP2 ="0" ) ) ORDER(NAME="SYS_LOG.USERID" ASC=yes))P"),
       "SELECT SYS_LOG.USERID, count(*) FROM SYS_LOG GROUP BY SYS_LOG.USERID HAVING count(*) > 1 AND "
       "(max(SYS_LOG.ID) < 100 OR min(SYS_LOG.ID) = 0) ORDER BY SYS_LOG.USERID ASC"},
      {"arguments",
       pb(R"P(TABLE(NAME="SYS_LOG" ) COLUMN(NAME="SYS_LOG.ID") WHERE( EXP1 ="SYS_LOG.FUNCTIONNAME" OP ="=" EXP2 =":as_func" LOGIC ="and" ) WHERE( EXP1 ="SYS_LOG.USERID" OP ="=" EXP2 =":al_user" LOGIC ="or" ) WHERE( EXP1 ="SYS_LOG.COMPUTERNAME" OP ="=" EXP2 =":AS_FUNC" ) ARG(NAME = "al_user" TYPE = number) ARG(NAME = "as_func" TYPE = string))P"),
       "SELECT SYS_LOG.ID FROM SYS_LOG WHERE SYS_LOG.FUNCTIONNAME = :as_func AND SYS_LOG.USERID = :al_user OR "
       "SYS_LOG.COMPUTERNAME = :AS_FUNC"},
      {"colon_in_literal_is_no_argument",
       pb(R"P(TABLE(NAME="SYS_LOG" ) COLUMN(NAME="SYS_LOG.ID") WHERE( EXP1 ="SYS_LOG.OPERCONTENT" OP ="like" EXP2 ="'%12:30%'" ))P"),
       "SELECT SYS_LOG.ID FROM SYS_LOG WHERE SYS_LOG.OPERCONTENT LIKE '%12:30%'"},
      {"cast_is_no_argument_pg",
       pb(R"P(TABLE(NAME="SYS_LOG" ) COLUMN(NAME="SYS_LOG.ID") WHERE( EXP1 ="SYS_LOG.ID::text" OP ="=" EXP2 =":as_id" ) ARG(NAME="as_id" TYPE=string))P"),
       "SELECT SYS_LOG.ID FROM SYS_LOG WHERE SYS_LOG.ID::text = :as_id", false},
      {"escapes",
       pb(R"P(TABLE(NAME="~"SYS_LOG~"" ) COLUMN(NAME="~"SYS_LOG~".~"ID~"") WHERE( EXP1 ="~"SYS_LOG~".OPERCONTENT~r~n" OP ="=" EXP2 ="'a~~b~tc~'~'d~"~065~h42~o103'" ))P"),
       "SELECT \"SYS_LOG\".\"ID\" FROM \"SYS_LOG\" WHERE \"SYS_LOG\".OPERCONTENT = 'a~b\tc''d\"ABC'"},
      {"names_quoted_when_needed",
       pb(R"P(TABLE(NAME="order" ) COLUMN(NAME="order.select") COLUMN(NAME="order.first name") COMPUTE(NAME="max(~"order~".id)") ORDER(NAME="order.select" ASC=yes) GROUP(NAME="order.select") GROUP(NAME="ORDER.FIRST NAME"))P"),
       "SELECT \"order\".\"select\", \"order\".\"first name\", max(\"order\".id) FROM \"order\" GROUP BY \"order\".\"select\", "
       "\"order\".\"first name\" ORDER BY \"order\".\"select\" ASC"},
      {"names_quoted_when_needed_sqlite",
       pb(R"P(TABLE(NAME="order" ) COLUMN(NAME="order.first name") COLUMN(NAME="order.id") ORDER(NAME="order.first name" ASC=no) GROUP(NAME="order.first name") GROUP(NAME="order.id"))P"),
       "SELECT \"order\".\"first name\", \"order\".id FROM \"order\" GROUP BY \"order\".\"first name\", \"order\".id "
       "ORDER BY \"order\".\"first name\" DESC"},
      {"still_quoted_as_in_the_syntax",
       R"P(PBSELECT( VERSION(400) TABLE(NAME=~"~~~"SYS_LOG~~~"~" ) COLUMN(NAME=~"~~~"SYS_LOG~~~".ID~") WHERE( EXP1 =~"~~~"SYS_LOG~~~".OPERCONTENT~" OP =~"=~" EXP2 =~"'a~~~~b~~~"'~" )) )P",
       "SELECT \"SYS_LOG\".ID FROM \"SYS_LOG\" WHERE \"SYS_LOG\".OPERCONTENT = 'a~b\"'"},
      {"left_join_where_group_order_arg",
       R"P(PBSELECT( VERSION(400) TABLE(NAME="SYS_LOG" ) TABLE(NAME="SYS_USER" ) COLUMN(NAME="SYS_LOG.ID") COLUMN(NAME="SYS_USER.NAME") JOIN (LEFT="SYS_LOG.USERID" OP ="=" RIGHT="SYS_USER.ID" OUTER1 ="SYS_LOG.USERID" ) WHERE( EXP1 ="SYS_LOG.FUNCTIONNAME" OP ="=" EXP2 =":as_func" LOGIC ="and" ) WHERE( EXP1 ="( SYS_LOG.ID" OP =">" EXP2 ="10" LOGIC ="or" ) WHERE( EXP1 ="SYS_LOG.ID" OP ="<" EXP2 ="0 )" ) ORDER(NAME="SYS_LOG.ID" ASC=no ) ARG(NAME = "as_func" TYPE = string) ) )P",
       "SELECT SYS_LOG.ID, SYS_USER.NAME FROM SYS_LOG LEFT OUTER JOIN SYS_USER ON SYS_LOG.USERID = SYS_USER.ID WHERE "
       "SYS_LOG.FUNCTIONNAME = :as_func AND ( SYS_LOG.ID > 10 OR SYS_LOG.ID < 0 ) ORDER BY SYS_LOG.ID DESC"},
      {"unicode_names", pb(R"P(TABLE(NAME="日志" ) COLUMN(NAME="日志.编号"))P"), "SELECT 日志.编号 FROM 日志"},
  };
}

// Carries no state of its own; it exists to bind the Good parameter to the TEST_P below.
class PainterGood : public ::testing::TestWithParam<Good> {};

TEST_P(PainterGood, ConvertsToSql) {
  const Good& c = GetParam();
  const PainterResult r = painter_to_sql(c.painter);
  // Stops here on failure, so that a refused input shows its message and not a confusing
  // difference against an empty SQL text.
  ASSERT_TRUE(r.status.ok()) << r.status.message();
  // An exact comparison, so blanks and letter case count. Operators come out in upper case with
  // single blanks, as "not   between" gives NOT BETWEEN, while expression text stays as written:
  // the "1 and 5" after it keeps its lower-case and.
  EXPECT_EQ(r.sql, c.sql);
  EXPECT_EQ(r.status.message(), "");
}

// The lambda replaces the default numeric suffix by the case name, so a failure reads as
// Cases/PainterGood.ConvertsToSql/left_outer and a single case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Cases, PainterGood, ::testing::ValuesIn(good_cases()),
                         [](const auto& info) { return info.param.name; });

// The two lists have different orders. The input declares al_user and then as_func, which fixes
// the order of arguments, but uses as_func first, which fixes the order of argument_names.
TEST(PainterArguments, ListedInOrderOfUseAndTiedToTheirArg) {
  // Held in a variable because the iterator found below points into it; searching a temporary
  // would leave that iterator dangling.
  const auto cases = good_cases();
  const auto it = std::find_if(cases.begin(), cases.end(), [](const Good& g) { return g.name == "arguments"; });
  // The case is found by its name, so renaming it in good_cases() stops the test here, before the
  // iterator is dereferenced.
  ASSERT_NE(it, cases.end());
  const PainterResult r = painter_to_sql(it->painter);
  ASSERT_TRUE(r.status.ok()) << r.status.message();
  ASSERT_EQ(r.arguments.size(), 2u);
  EXPECT_EQ(r.arguments[0].name, "al_user");
  EXPECT_EQ(r.arguments[0].type, "number");
  EXPECT_EQ(r.arguments[1].name, "as_func");
  EXPECT_EQ(r.arguments[1].type, "string");
  // The third placeholder, :AS_FUNC, adds no entry, because argument names are matched without
  // regard to case and the first spelling is the one listed.
  EXPECT_EQ(r.argument_names, (std::vector<std::string>{"as_func", "al_user"}));
  ASSERT_EQ(r.placeholders.size(), 3u);
  // Indexes into arguments, by placeholder: as_func is entry 1, al_user entry 0, and AS_FUNC goes
  // back to entry 1.
  const std::size_t expect_argument[] = {1, 0, 1};
  const char* expect_name[] = {"as_func", "al_user", "AS_FUNC"};
  for (std::size_t i = 0; i < 3; ++i) {
    const Placeholder& p = r.placeholders[i];
    // Unlike argument_names, a placeholder keeps the spelling it has in the SQL, which is why
    // AS_FUNC is expected in upper case.
    EXPECT_EQ(p.name, expect_name[i]);
    EXPECT_EQ(p.argument, expect_argument[i]);
    // The offset is zero-based and points at the colon, not at the name, hence one byte more than
    // the name's length. For as_func that cuts out the eight bytes ":as_func".
    EXPECT_EQ(r.sql.substr(p.offset, p.name.size() + 1), ":" + p.name);
  }
  // Strictly rising offsets mean that placeholders are listed from left to right, so a caller can
  // walk the SQL once while replacing them.
  EXPECT_LT(r.placeholders[0].offset, r.placeholders[1].offset);
  EXPECT_LT(r.placeholders[1].offset, r.placeholders[2].offset);
}

// al_group is declared in both the inner and the outer select, and its one use is in the inner
// one. The inner use must reach the result of the outer statement, with an index into the merged
// argument list.
TEST(PainterArguments, ArgumentsOfANestedSelectCount) {
  const PainterResult r = painter_to_sql(pb(
      R"P(TABLE(NAME="SYS_LOG" ) COLUMN(NAME="SYS_LOG.ID") WHERE( EXP1 ="SYS_LOG.USERID" OP ="in" NEST = PBSELECT( TABLE(NAME="SYS_USER" ) COLUMN(NAME="SYS_USER.ID") WHERE( EXP1 ="SYS_USER.GROUPID" OP ="=" EXP2 =":al_group" ) ARG(NAME="al_group" TYPE=number)) ) ARG(NAME="al_group" TYPE=number) ARG(NAME="ad_day" TYPE=datetimelist))P"));
  ASSERT_TRUE(r.status.ok()) << r.status.message();
  // Three ARG items give two arguments: repeating a name with the same type is allowed and merged.
  // With different types it is an error, as arg_conflict in bad_cases() shows.
  ASSERT_EQ(r.arguments.size(), 2u);
  EXPECT_EQ(r.arguments[1].type, "datetimelist");
  // ad_day is declared but never used, so it appears in arguments and not here.
  EXPECT_EQ(r.argument_names, (std::vector<std::string>{"al_group"}));
  ASSERT_EQ(r.placeholders.size(), 1u);
  EXPECT_EQ(r.placeholders[0].argument, 0u);
}

// The syslog statement has neither ARG items nor colons, so the three lists must be empty and not
// hold a blank entry.
TEST(PainterArguments, NoneWithoutPlaceholders) {
  const PainterResult r = painter_to_sql(kSyslog);
  ASSERT_TRUE(r.status.ok());
  EXPECT_TRUE(r.arguments.empty());
  EXPECT_TRUE(r.argument_names.empty());
  EXPECT_TRUE(r.placeholders.empty());
}

// One input that must be refused. The error is the full message with its position, so a changed
// wording or a shifted byte fails the case.
struct Bad {
  std::string name;
  std::string painter;
  std::string error;
};

// Where the error lies decides the position. An item error gives the start of the item's keyword,
// a token error the token itself, and text that ends too early one past its end: "  PBSELECT" has
// 10 bytes and reports 11. Positions in a nested select still count from the start of the whole
// text, as with 113 in nested_select_error.
std::vector<Bad> bad_cases() {
  // Valid table and column items for cases whose fault comes later, so that the missing TABLE or
  // COLUMN checks do not answer first.
  const std::string t =
      R"P(TABLE(NAME="SYS_LOG" ) COLUMN(NAME="SYS_LOG.ID") )P";  // 49 bytes from position 24: the next item is at 73
  // The last parenthesis before P" closes the raw string and is not part of the input, so
  // not_closed really lacks its final parenthesis. For text still quoted with tildes, positions
  // refer to the text after one level is removed: UNION is reported at 60 though it stands at 64
  // in the input, four tildes later. If that removal fails, as with the lone ~ at the end of
  // still_quoted_and_unreadable, the error describes the input as given, with its first ~ at 22.
  return {
      {"empty", "", "PBSELECT: the text does not start with PBSELECT( at position 1"},
      {"plain_sql", "SELECT ID FROM SYS_LOG", "PBSELECT: the text does not start with PBSELECT( at position 1"},
      {"no_parenthesis", "  PBSELECT", "PBSELECT: ( expected after PBSELECT at position 11"},
      {"not_closed", R"P(PBSELECT( TABLE(NAME="SYS_LOG") )P", "PBSELECT: PBSELECT not closed by ) at position 1"},
      {"item_not_closed", R"P(PBSELECT( TABLE(NAME="SYS_LOG")P", "PBSELECT: TABLE not closed by ) at position 11"},
      {"string_not_closed", R"P(PBSELECT( TABLE(NAME="SYS_LOG))P", "PBSELECT: string not closed at position 22"},
      {"text_after", kSyslog + "x", "PBSELECT: unexpected text after the closing ) at position 277"},
      {"still_quoted_and_bad", R"P(PBSELECT( TABLE(NAME=~"SYS_LOG~" ) COLUMN(NAME=~"SYS_LOG.ID~") UNION()) )P",
       "PBSELECT: UNION at position 60: unsupported item"},
      {"still_quoted_and_unreadable", R"P(PBSELECT( TABLE(NAME=~"SYS_LOG~" ) COLUMN(NAME=~"SYS_LOG.ID~")~)P",
       "PBSELECT: unexpected \"~\" at position 22"},
      {"still_quoted_and_malformed", R"P(PBSELECT( TABLE(NAME=~"SYS_LOG~" ) COLUMN(NAME=~"SYS_LOG.ID~") x )P",
       "PBSELECT: PBSELECT not closed by ) at position 1"},
      {"single_quotes", R"P(PBSELECT( TABLE(NAME='SYS_LOG'))P", "PBSELECT: unexpected \"'\" at position 22"},
      {"control_character", "PBSELECT( TABLE(NAME\x01))", "PBSELECT: unexpected character at position 21"},
      {"value_missing", R"P(PBSELECT( TABLE(NAME=))P", "PBSELECT: unexpected \")\" at position 22"},
      {"value_at_end", R"P(PBSELECT( TABLE(NAME=)P", "PBSELECT: value expected after NAME= at position 22"},
      {"call_as_value", R"P(PBSELECT( TABLE(NAME=upper("x")))P", "PBSELECT: ( after the value of NAME= at position 27"},
      {"bad_escape_end", R"P(PBSELECT( TABLE(NAME="SYS_LOG~"))P", "PBSELECT: string not closed at position 22"},
      {"bad_escape_decimal", R"P(PBSELECT( TABLE(NAME="A~999"))P",
       "PBSELECT: bad ~ escape or NUL character in the string at position 22"},
      {"bad_escape_hex", R"P(PBSELECT( TABLE(NAME="A~hZZ"))P",
       "PBSELECT: bad ~ escape or NUL character in the string at position 22"},
      {"escape_nul", R"P(PBSELECT( TABLE(NAME="A~000"))P",
       "PBSELECT: bad ~ escape or NUL character in the string at position 22"},
      {"union", pb(t + R"P(UNION(PBSELECT( TABLE(NAME="SYS_USER") COLUMN(NAME="SYS_USER.ID"))))P"),
       "PBSELECT: UNION at position 73: unsupported item"},
      {"unknown_flag", pb(t + "TOP"), "PBSELECT: TOP at position 73: unsupported item"},
      {"unknown_attribute", pb(R"P(TABLE(NAME="SYS_LOG" OWNER="dbo") COLUMN(NAME="SYS_LOG.ID"))P"),
       "PBSELECT: TABLE at position 24: unknown attribute OWNER at position 45"},
      {"attribute_twice", pb(R"P(TABLE(NAME="SYS_LOG" NAME="X") COLUMN(NAME="SYS_LOG.ID"))P"),
       "PBSELECT: TABLE at position 24: NAME given twice"},
      {"top_level_attribute", R"P(PBSELECT( NAME="x" ))P",
       "PBSELECT: PBSELECT at position 1: unexpected attribute NAME at position 11"},
      {"version_twice", pb(t + "VERSION(400)"), "PBSELECT: VERSION at position 73: given twice"},
      {"version_word", R"P(PBSELECT( VERSION(abc) TABLE(NAME="SYS_LOG" ) COLUMN(NAME="SYS_LOG.ID")))P",
       "PBSELECT: VERSION at position 11: must be VERSION(number)"},
      {"distinct_with_value", pb(t + "DISTINCT(yes)"), "PBSELECT: DISTINCT at position 73: takes nothing"},
      {"no_table", pb(R"P(COLUMN(NAME="SYS_LOG.ID"))P"), "PBSELECT: PBSELECT at position 1: no TABLE"},
      {"no_column", pb(R"P(TABLE(NAME="SYS_LOG"))P"), "PBSELECT: PBSELECT at position 1: no COLUMN or COMPUTE"},
      {"empty_name", pb(R"P(TABLE(NAME="  ") COLUMN(NAME="SYS_LOG.ID"))P"),
       "PBSELECT: TABLE at position 24: NAME is empty"},
      {"bad_column_name", pb(R"P(TABLE(NAME="SYS_LOG") COLUMN(NAME="SYS_LOG..ID"))P"),
       "PBSELECT: COLUMN at position 46: NAME is not a valid name"},
      {"table_twice", pb(R"P(TABLE(NAME="SYS_LOG") TABLE(NAME="sys_log") COLUMN(NAME="SYS_LOG.ID"))P"),
       "PBSELECT: TABLE at position 46: table sys_log given twice; give it an ALIAS"},
      {"join_unknown_table", pb(kLogUser + kIdName + R"P(JOIN (LEFT="SYS_LOG.USERID" OP ="=" RIGHT="SYS_GROUP.ID" ))P"),
       "PBSELECT: JOIN at position 126: RIGHT names no TABLE of the statement"},
      {"join_unqualified", pb(kLogUser + kIdName + R"P(JOIN (LEFT="USERID" OP ="=" RIGHT="SYS_USER.ID" ))P"),
       "PBSELECT: JOIN at position 126: LEFT must name a column as table.column"},
      {"join_operator", pb(kLogUser + kIdName + R"P(JOIN (LEFT="SYS_LOG.USERID" OP ="like" RIGHT="SYS_USER.ID" ))P"),
       "PBSELECT: JOIN at position 126: unknown join operator like"},
      {"outer1_wrong",
       pb(kLogUser + kIdName + R"P(JOIN (LEFT="SYS_LOG.USERID" OP ="=" RIGHT="SYS_USER.ID" OUTER1 ="SYS_USER.ID" ))P"),
       "PBSELECT: JOIN at position 126: OUTER1 must repeat LEFT"},
      {"outer_mixed",
       pb(kLogUser + kIdName +
          R"P(JOIN (LEFT="SYS_LOG.USERID" OP ="=" RIGHT="SYS_USER.ID" OUTER1 ="SYS_LOG.USERID" ) JOIN (LEFT="SYS_LOG.COMPUTERNAME" OP ="=" RIGHT="SYS_USER.CODE" ))P"),
       "PBSELECT: JOIN at position 209: the joins of table SYS_USER mix different kinds of join"},
      {"outer_left_and_right",
       pb(kLogUser + kIdName +
          R"P(JOIN (LEFT="SYS_LOG.USERID" OP ="=" RIGHT="SYS_USER.ID" OUTER1 ="sys_log.userid" ) JOIN (LEFT="SYS_LOG.COMPUTERNAME" OP ="=" RIGHT="SYS_USER.CODE" OUTER2 ="SYS_USER.CODE" ))P"),
       "PBSELECT: JOIN at position 209: the joins of table SYS_USER mix different kinds of join"},
      {"outer_same_table",
       pb(R"P(TABLE(NAME="SYS_USER") COLUMN(NAME="SYS_USER.ID") JOIN (LEFT="SYS_USER.ID" OP ="=" RIGHT="SYS_USER.GROUPID" OUTER2="SYS_USER.GROUPID"))P"),
       "PBSELECT: JOIN at position 74: an outer join needs two different tables"},
      {"ambiguous_join_side",
       pb(R"P(TABLE(NAME="a.SYS_USER") TABLE(NAME="b.SYS_USER") COLUMN(NAME="a.SYS_USER.ID") JOIN (LEFT="SYS_USER.ID" OP ="=" RIGHT="b.SYS_USER.ID"))P"),
       "PBSELECT: JOIN at position 103: LEFT could belong to more than one TABLE"},
      {"alias_with_extra_text", pb(R"P(TABLE(NAME="SYS_LOG" ALIAS="~"l~" CROSS JOIN ~"x~"") COLUMN(NAME="l.ID"))P"),
       "PBSELECT: TABLE at position 24: ALIAS is not a valid name"},
      {"alias_dotted", pb(R"P(TABLE(NAME="SYS_LOG" ALIAS="a.b") COLUMN(NAME="a.ID"))P"),
       "PBSELECT: TABLE at position 24: ALIAS is not a valid name"},
      {"where_logic_missing",
       pb(t + R"P(WHERE( EXP1 ="SYS_LOG.ID" OP ="=" EXP2 ="1" ) WHERE( EXP1 ="SYS_LOG.ID" OP ="=" EXP2 ="2" ))P"),
       "PBSELECT: WHERE at position 73: LOGIC missing before the next condition"},
      {"where_logic_last", pb(t + R"P(WHERE( EXP1 ="SYS_LOG.ID" OP ="=" EXP2 ="1" LOGIC ="and" ))P"),
       "PBSELECT: WHERE at position 73: LOGIC after the last condition"},
      {"where_logic_word",
       pb(t +
          R"P(WHERE( EXP1 ="SYS_LOG.ID" OP ="=" EXP2 ="1" LOGIC ="xor" ) WHERE( EXP1 ="SYS_LOG.ID" OP ="=" EXP2 ="2" ))P"),
       "PBSELECT: WHERE at position 73: LOGIC must be and or or"},
      {"where_operator", pb(t + R"P(WHERE( EXP1 ="SYS_LOG.ID" OP ="==" EXP2 ="1" ))P"),
       "PBSELECT: WHERE at position 73: unknown operator =="},
      {"where_no_exp2", pb(t + R"P(WHERE( EXP1 ="SYS_LOG.ID" OP ="=" ))P"),
       "PBSELECT: WHERE at position 73: EXP2 missing"},
      {"where_empty", pb(t + R"P(WHERE( ))P"), "PBSELECT: WHERE at position 73: empty condition"},
      {"where_second_statement", pb(t + R"P(WHERE( EXP1 ="SYS_LOG.ID" OP ="=" EXP2 ="1; DELETE FROM SYS_LOG" ))P"),
       "PBSELECT: WHERE at position 73: EXP2 holds a ;"},
      {"where_comment", pb(t + R"P(WHERE( EXP1 ="SYS_LOG.ID" OP ="=" EXP2 ="1 -- rest" ))P"),
       "PBSELECT: WHERE at position 73: EXP2 holds a -- comment"},
      {"where_block_comment", pb(t + R"P(WHERE( EXP1 ="SYS_LOG.ID /* x */" OP ="=" EXP2 ="1" ))P"),
       "PBSELECT: WHERE at position 73: EXP1 holds a /* comment"},
      {"where_open_quote", pb(t + R"P(WHERE( EXP1 ="SYS_LOG.OPERCONTENT" OP ="=" EXP2 ="'abc" ))P"),
       "PBSELECT: WHERE at position 73: EXP2 holds an unclosed ' quote"},
      {"where_unbalanced", pb(t + R"P(WHERE( EXP1 ="( SYS_LOG.ID" OP ="=" EXP2 ="1" ))P"),
       "PBSELECT: WHERE at position 73: the WHERE conditions have unbalanced parentheses"},
      {"where_close_first",
       pb(t +
          R"P(WHERE( EXP1 ="SYS_LOG.ID" OP ="=" EXP2 ="1 )" LOGIC="and") WHERE( EXP1 ="( SYS_LOG.ID" OP ="=" EXP2 ="1" ))P"),
       "PBSELECT: WHERE at position 73: the WHERE conditions have unbalanced parentheses"},
      {"where_exp2_and_nest",
       pb(t +
          R"P(WHERE( EXP1 ="SYS_LOG.ID" OP ="in" EXP2 ="(1)" NEST=PBSELECT(TABLE(NAME="SYS_USER") COLUMN(NAME="SYS_USER.ID"))))P"),
       "PBSELECT: WHERE at position 73: both EXP2 and NEST given"},
      {"nest_not_a_select", pb(t + R"P(WHERE( EXP1 ="SYS_LOG.ID" OP ="in" NEST="(1, 2)"))P"),
       "PBSELECT: WHERE at position 73: NEST must hold a PBSELECT( ... )"},
      {"exists_with_exp1",
       pb(t +
          R"P(WHERE( EXP1 ="SYS_LOG.ID" OP ="exists" NEST=PBSELECT(TABLE(NAME="SYS_USER") COLUMN(NAME="SYS_USER.ID"))))P"),
       "PBSELECT: WHERE at position 73: EXISTS takes no EXP1"},
      {"quantified_without_nest", pb(t + R"P(WHERE( EXP1 ="SYS_LOG.ID" OP ="= any" EXP2="(1)"))P"),
       "PBSELECT: WHERE at position 73: = ANY needs NEST"},
      {"group_with_foreign_item", pb(t + R"P(WHERE( HAVING( EXP1 ="SYS_LOG.ID" OP ="=" EXP2="1")))P"),
       "PBSELECT: WHERE at position 73: unexpected item HAVING at position 80"},
      {"nested_select_error", pb(t + R"P(WHERE( EXP1 ="SYS_LOG.ID" OP ="in" NEST=PBSELECT(TABLE(NAME="SYS_USER"))))P"),
       "PBSELECT: PBSELECT at position 113: no COLUMN or COMPUTE"},
      {"order_asc_word", pb(t + R"P(ORDER(NAME="SYS_LOG.ID" ASC=maybe))P"),
       "PBSELECT: ORDER at position 73: ASC must be yes or no"},
      {"compute_unbalanced", pb(t + R"P(COMPUTE(NAME="count(*"))P"),
       "PBSELECT: COMPUTE at position 73: NAME has unbalanced parentheses"},
      {"arg_type", pb(t + R"P(ARG(NAME="a" TYPE=blob))P"), "PBSELECT: ARG at position 73: unknown TYPE blob"},
      {"arg_name", pb(t + R"P(ARG(NAME="a b" TYPE=string))P"),
       "PBSELECT: ARG at position 73: NAME is not a valid argument name"},
      {"arg_conflict", pb(t + R"P(ARG(NAME="a" TYPE=string) ARG(NAME="A" TYPE=number))P"),
       "PBSELECT: ARG at position 99: argument A declared twice with different types"},
      {"arg_with_dollar", pb(t + R"P(WHERE( EXP1 ="SYS_LOG.ID" OP ="=" EXP2 =":al$id" ) ARG(NAME="al" TYPE=number))P"),
       "PBSELECT: argument :al$id is not declared by an ARG"},
      {"arg_undeclared", pb(t + R"P(WHERE( EXP1 ="SYS_LOG.ID" OP ="=" EXP2 =":al_id" ))P"),
       "PBSELECT: argument :al_id is not declared by an ARG"},
  };
}

// Kept apart from PainterGood because the parameter type differs; a TestWithParam fixture takes
// one type.
class PainterBad : public ::testing::TestWithParam<Bad> {};

TEST_P(PainterBad, FailsWithMessage) {
  const Bad& c = GetParam();
  const PainterResult r = painter_to_sql(c.painter);
  // Not fatal, unlike in the good cases: if a bad input is accepted, the checks below still run
  // and show the SQL it produced.
  EXPECT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.message(), c.error);
  // Some errors appear late, such as arg_undeclared, where the conditions themselves are well
  // formed. Even then no partial SQL or placeholder may be returned.
  EXPECT_EQ(r.sql, "");
  EXPECT_TRUE(r.placeholders.empty());
}

// Follows the same naming rule as the good cases, so the names in bad_cases() must be unique among
// themselves.
INSTANTIATE_TEST_SUITE_P(Cases, PainterBad, ::testing::ValuesIn(bad_cases()),
                         [](const auto& info) { return info.param.name; });

// Three ways to nest without end: unknown items, WHERE groups and NEST selects. Each must end in
// the depth error, not in a stack overflow or in a complaint that the statement is not closed.
TEST(PainterHostile, DeepNestingFailsCleanly) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  std::string deep_items = "PBSELECT(";
  // The first A stands at position 10 and each level adds two bytes, so position 72 is the 32nd A.
  // The expected number moves if the depth limit changes.
  for (int i = 0; i < 100000; ++i) deep_items += "A(";
  std::string deep_groups = pb(R"P(TABLE(NAME="T") COLUMN(NAME="T.A") )P");
  // Cuts off the closing parenthesis and blank that pb() added, so that the groups appended next
  // fall inside the statement.
  deep_groups.resize(deep_groups.size() - 2);
  // The enclosing PBSELECT counts as a level too, so this many groups is one more than allowed.
  // They are never closed, so the depth has to be noticed while reading forward.
  for (int i = 0; i < kMaxPainterDepth; ++i) deep_groups += "WHERE(";
  std::string deep_nest = "PBSELECT(TABLE(NAME=\"T\") COLUMN(NAME=\"T.A\")";
  // Each round opens two levels, a WHERE and the PBSELECT in its NEST. This shows that a nested
  // select continues the count of the outer one and does not begin again at zero.
  for (int i = 0; i < 50; ++i)
    deep_nest += " WHERE(EXP1=\"T.A\" OP=\"in\" NEST=PBSELECT(TABLE(NAME=\"T\") COLUMN(NAME=\"T.A\")";
  const Case cases[] = {
      {"items", deep_items, "PBSELECT: items nested too deeply at position 72"},
      {"groups", deep_groups, "PBSELECT: items nested too deeply at position "},
      {"nest", deep_nest, "PBSELECT: items nested too deeply at position "},
  };
  for (const auto& c : cases) {
    const PainterResult r = painter_to_sql(c.text);
    EXPECT_FALSE(r.status.ok()) << c.name;
    // rfind with start 0 can match at the beginning alone, so this is a starts-with test. It lets
    // the groups and nest cases leave out the number that follows "position".
    EXPECT_EQ(r.status.message().rfind(c.error, 0), 0u) << c.name << ": " << r.status.message();
  }
}

// Pins the limit from both sides, using the constant itself, so it still holds if kMaxPainterDepth
// is changed.
TEST(PainterHostile, NestingWithinTheLimitWorks) {
  // Groups up to the limit convert; one more level is refused.
  auto groups = [](int levels) {
    std::string body = R"P(TABLE(NAME="T") COLUMN(NAME="T.A") )P";
    // The innermost WHERE holds the condition and the others act as groups around it. With levels
    // = 3 the body is WHERE(WHERE(WHERE(EXP1...))) and the SQL has two pairs of parentheses, ((T.A
    // = 1)).
    for (int i = 0; i < levels; ++i) body += "WHERE(";
    body += R"P(EXP1="T.A" OP="=" EXP2="1")P";
    for (int i = 0; i < levels; ++i) body += ")";
    return "PBSELECT(" + body + ")";
  };
  // PBSELECT takes one level, which leaves kMaxPainterDepth - 1 for WHERE.
  const PainterResult ok = painter_to_sql(groups(kMaxPainterDepth - 1));
  ASSERT_TRUE(ok.status.ok()) << ok.status.message();
  // One pair of parentheses fewer than there are WHERE items, because the innermost one is a plain
  // condition and gets none.
  EXPECT_EQ(ok.sql, "SELECT T.A FROM T WHERE " + std::string(kMaxPainterDepth - 2, '(') + "T.A = 1" +
                        std::string(kMaxPainterDepth - 2, ')'));
  // The same well-formed text with one level more; every parenthesis is closed, so depth is the
  // sole reason to refuse it.
  const PainterResult refused = painter_to_sql(groups(kMaxPainterDepth));
  EXPECT_FALSE(refused.status.ok());
  EXPECT_EQ(refused.status.message().rfind("PBSELECT: items nested too deeply", 0), 0u) << refused.status.message();
}

// A long chain of joins given in the least helpful order. It guards against a result that depends
// on the order of the JOIN items, and a costly search for the next table would show as a slow
// test.
TEST(PainterHostile, ManyTablesAndJoins) {
  std::string body;
  const int n = 3000;
  for (int i = 0; i < n; ++i) body += "TABLE(NAME=\"T" + std::to_string(i) + "\") ";
  body += "COLUMN(NAME=\"T0.A\") ";
  // Counts down, so the JOIN that links T1 to T0 comes last. Since T0 starts the FROM, a single
  // pass over the list from the front could place just one table.
  for (int i = n - 1; i > 0; --i)
    body += "JOIN(LEFT=\"T" + std::to_string(i) + ".A\" OP=\"=\" RIGHT=\"T" + std::to_string(i - 1) + ".A\") ";
  const PainterResult r = painter_to_sql("PBSELECT(" + body + ")");
  ASSERT_TRUE(r.status.ok()) << r.status.message();
  // Tables are placed from T0 outwards, but each condition keeps its sides as written: T1.A =
  // T0.A, not the reverse.
  EXPECT_EQ(r.sql.rfind("SELECT T0.A FROM T0 INNER JOIN T1 ON T1.A = T0.A INNER JOIN T2 ON T2.A = T1.A", 0), 0u);
  // The far end of the chain is checked as well, since the prefix above would also match if later
  // joins were dropped.
  EXPECT_NE(r.sql.find("INNER JOIN T2999 ON T2999.A = T2998.A"), std::string::npos);
}

// Declarations and uses run in opposite order, so that an index confused between the two lists is
// caught at both ends. The size also makes a linear search per placeholder noticeable.
TEST(PainterHostile, ManyArgumentsAndPlaceholders) {
  const int n = 20000;
  std::string body = R"P(TABLE(NAME="T") COLUMN(NAME="T.A") )P";
  for (int i = 0; i < n; ++i) body += "ARG(NAME=\"a" + std::to_string(i) + "\" TYPE=number) ";
  // Condition i uses argument n - 1 - i: the first names a19999 and the last a0. LOGIC is left off
  // the last condition, because a trailing one is refused.
  for (int i = 0; i < n; ++i)
    body += "WHERE(EXP1=\"T.A\" OP=\"=\" EXP2=\":a" + std::to_string(n - 1 - i) + "\"" +
            (i + 1 < n ? " LOGIC=\"or\")" : ")");
  const PainterResult r = painter_to_sql("PBSELECT(" + body + ")");
  ASSERT_TRUE(r.status.ok()) << r.status.message();
  ASSERT_EQ(r.arguments.size(), static_cast<std::size_t>(n));
  ASSERT_EQ(r.placeholders.size(), static_cast<std::size_t>(n));
  // First use decides this order, so a19999 leads here although it was declared last.
  EXPECT_EQ(r.argument_names.front(), "a" + std::to_string(n - 1));
  // The index refers to the declaration order, in which a19999 is entry 19999 and a0 is entry 0.
  EXPECT_EQ(r.placeholders.front().argument, static_cast<std::size_t>(n - 1));
  EXPECT_EQ(r.placeholders.back().argument, 0u);
}

// is_painter_form looks for the marker anywhere and in any letter case, but with no blank before
// the parenthesis. It does not check that the text converts: "pbselect(" alone passes, though it
// is never closed. In the other direction "PBSELECT (" fails here, while painter_to_sql accepts
// that spelling.
TEST(PainterForm, MarkerInAnyCase) {
  struct Case {
    std::string text;
    bool painter;
  } cases[] = {
      {kSyslog, true},
      {"pbselect(", true},
      {"x PbSelect( y", true},
      {"PBSELECT (", false},
      {"SELECT * FROM SYS_LOG", false},
      {"", false},
      {"PBSELECT", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_painter_form(c.text), c.painter) << c.text;
}

// Numeric codes have a fixed length: three decimal digits, h with two hexadecimal digits, or o
// with three octal digits. They may not exceed 255, so ~256 and ~o400 are refused. A code above
// 127 becomes UTF-8, as ~233 gives two bytes. Before any other character the tilde is simply
// dropped.
TEST(PainterTilde, Escapes) {
  struct Case {
    std::string body;
    // nullopt means the body is refused as a whole. The literal NUL case is built with an explicit
    // length, since a plain C string would end after the a.
    std::optional<std::string> text;
  } cases[] = {
      {"plain", "plain"},       {"~\"q~\"", "\"q\""},
      {"~'~~", "'~"},           {"~t~r~n~f~v~b", "\t\r\n\f\v\b"},
      {"~065~h61~o102", "AaB"}, {"~233", "\xC3\xA9"},  // U+00E9
      {"~x~.", "x."},           {"中~t文", "中\t文"},
      {"end~", std::nullopt},   {"~25", std::nullopt},
      {"~256", std::nullopt},   {"~h4", std::nullopt},
      {"~o400", std::nullopt},  {"~o08", std::nullopt},
      {"~000", std::nullopt},   {std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tilde_unescape(c.body), c.text) << c.body;
}

// Examines the tree before any SQL is made. The input is in lower case to show that keywords and
// attribute names are turned into upper case, while values keep their spelling.
TEST(PainterTree, KeepsItemsAndValues) {
  const PainterParse p = parse_painter(
      R"P(pbselect( version(400) distinct table(name="A" alias=b) where( exp1="x~"y" op="in" nest=pbselect(table(name="C"))) ))P");
  ASSERT_TRUE(p.status.ok()) << p.status.message();
  EXPECT_EQ(p.root.keyword, "PBSELECT");
  ASSERT_EQ(p.root.children.size(), 4u);
  EXPECT_EQ(p.root.children[0].keyword, "VERSION");
  ASSERT_EQ(p.root.children[0].children.size(), 1u);
  // A bare word inside parentheses is stored as a child item, not as an attribute, so the version
  // number is found as a keyword.
  EXPECT_EQ(p.root.children[0].children[0].keyword, "400");
  // has_body tells a bare DISTINCT from DISTINCT (), a difference that the children list alone
  // would not show, as it is empty for both.
  EXPECT_FALSE(p.root.children[1].has_body);
  const PainterNode& table = p.root.children[2];
  ASSERT_EQ(table.attributes.size(), 2u);
  EXPECT_EQ(table.attributes[0].name, "NAME");
  // The quoted flag keeps "A" and a bare word like b apart after the quotes have been removed from
  // the text.
  EXPECT_TRUE(table.attributes[0].quoted);
  EXPECT_EQ(table.attributes[1].name, "ALIAS");
  EXPECT_FALSE(table.attributes[1].quoted);
  EXPECT_EQ(table.attributes[1].text, "b");
  const PainterNode& where = p.root.children[3];
  ASSERT_EQ(where.attributes.size(), 3u);
  // The escape is already resolved in the tree: x~"y is stored as x"y, and the escaped quote did
  // not end the string.
  EXPECT_EQ(where.attributes[0].text, "x\"y");
  // A PBSELECT given as a value is stored as one node in nested, with its own children below it.
  ASSERT_EQ(where.attributes[2].nested.size(), 1u);
  EXPECT_EQ(where.attributes[2].nested[0].children[0].keyword, "TABLE");
}

// Every SQL that a good case produces is one statement that a real SQLite
// prepares and runs against the demo tables, with the placeholders as its
// parameters.
class SqliteFile {
 public:
  // The checks here are EXPECT and not ASSERT, because a fatal assertion returns from the function
  // with a form that a constructor does not allow.
  SqliteFile() {
    char path[] = "/tmp/painter_sql_XXXXXX";
    // mkstemp creates the file and writes the chosen name over the X characters, so path must be a
    // writable array and is copied only afterwards.
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    // SQLite opens the file by name, so this descriptor would otherwise leak. The empty file left
    // behind is a valid empty database.
    if (fd >= 0) close(fd);
    path_ = path;
    EXPECT_EQ(sqlite3_open(path_.c_str(), &db_), SQLITE_OK);
    // Needs every table and column that a good case with sqlite set refers to, including names
    // that need quotes and non-ASCII ones. The second log row has USERID 3, which matches no user;
    // SyslogReadsTheRows depends on that to get a null from its outer join.
    const char* schema =
        "CREATE TABLE SYS_LOG(ID INTEGER PRIMARY KEY AUTOINCREMENT, USERID INTEGER, COMPUTERNAME TEXT, "
        "FUNCTIONNAME TEXT, OPERACTION TEXT, OPERCONTENT TEXT, OPERDATE TEXT DEFAULT CURRENT_TIMESTAMP);"
        "CREATE TABLE SYS_USER(ID INTEGER PRIMARY KEY, CODE TEXT, NAME TEXT, EMPLOYEEID TEXT, GROUPID INTEGER);"
        "CREATE TABLE SYS_GROUP(ID INTEGER PRIMARY KEY, NAME TEXT);"
        "CREATE TABLE \"order\"(id INTEGER, \"select\" TEXT, \"first name\" TEXT);"
        "CREATE TABLE 日志(编号 INTEGER);"
        "CREATE TABLE T(A INTEGER);"
        "INSERT INTO SYS_USER VALUES(1, 'c1', 'n1', 'e1', 1), (2, 'c2', 'n2', 'e2', 1);"
        "INSERT INTO SYS_LOG(USERID, COMPUTERNAME, FUNCTIONNAME) VALUES(1, 'pc', 'w_flow_work_new'), (3, 'pc', 'x');";
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, schema, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    // The message text is allocated by SQLite and must go back through its own function. With no
    // error the pointer is still null, which sqlite3_free accepts.
    sqlite3_free(err);
  }
  ~SqliteFile() {
    // Statements have to be finalized before this point. With one still open, sqlite3_close
    // reports busy and leaves the connection open.
    sqlite3_close(db_);
    std::remove(path_.c_str());
  }
  // The handle stays owned by this object, so it must not be closed by the caller or used after
  // the object is gone.
  sqlite3* db() const { return db_; }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

// Needs an SQLite that supports RIGHT and FULL OUTER JOIN, since several good cases produce them.
// One database serves all the cases, which works because they just read.
TEST(PainterSqlite, EveryGoodCasePreparesAndRuns) {
  SqliteFile file;
  int checked = 0;
  for (const Good& c : good_cases()) {
    if (!c.sqlite) continue;
    const PainterResult r = painter_to_sql(c.painter);
    ASSERT_TRUE(r.status.ok()) << c.name << ": " << r.status.message();
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // Fatal on failure, because stepping or binding below would have no valid statement. The
    // message adds the case name, as this loop has no separate test name per case.
    ASSERT_EQ(sqlite3_prepare_v2(file.db(), r.sql.c_str(), static_cast<int>(r.sql.size()), &stmt, &tail), SQLITE_OK)
        << c.name << ": " << sqlite3_errmsg(file.db()) << "\n"
        << r.sql;
    // tail points behind the first statement. It is empty when the SQL is exactly one statement,
    // so a second one that SQLite would silently leave unread shows up here.
    EXPECT_EQ(std::string(tail), "") << c.name;
    // SQLite numbers named parameters by first use, case-sensitively.
    std::vector<std::string> params;
    // Parameter indexes start at 1, not 0, and the names returned include the leading colon.
    for (int i = 1; i <= sqlite3_bind_parameter_count(stmt); ++i)
      params.emplace_back(sqlite3_bind_parameter_name(stmt, i));
    std::vector<std::string> expected;
    // Duplicates are dropped by exact spelling to match SQLite, so the arguments case expects
    // three parameters, :as_func, :al_user and :AS_FUNC, though argument_names lists two.
    for (const Placeholder& p : r.placeholders)
      if (std::find(expected.begin(), expected.end(), ":" + p.name) == expected.end()) expected.push_back(":" + p.name);
    EXPECT_EQ(params, expected) << c.name;
    // The value is arbitrary: the aim is that the statement runs with its parameters set, not that
    // it finds particular rows.
    for (int i = 1; i <= sqlite3_bind_parameter_count(stmt); ++i) sqlite3_bind_int(stmt, i, 1);
    int rc;
    // The rows are read and ignored. Some errors appear during stepping and not while preparing,
    // so the loop runs to the end and the last code is checked.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    EXPECT_EQ(rc, SQLITE_DONE) << c.name << ": " << sqlite3_errmsg(file.db());
    // Done in each round, so that no statement is still open when the SqliteFile destructor closes
    // the connection.
    sqlite3_finalize(stmt);
    ++checked;
  }
  // Keeps the test from passing without having done its work, for example if the sqlite flag were
  // false in most cases. At present 35 of the 37 cases are run.
  EXPECT_GT(checked, 30);
}

// Checks the meaning of the SQL and not its text: the outer join must keep a log row without a
// user, and ASC=no must put the newest row first.
TEST(PainterSqlite, SyslogReadsTheRows) {
  SqliteFile file;
  const PainterResult r = painter_to_sql(pb(
      R"P(TABLE(NAME="SYS_LOG" ) TABLE(NAME="SYS_USER" ) COLUMN(NAME="SYS_LOG.FUNCTIONNAME") COLUMN(NAME="SYS_USER.NAME") JOIN (LEFT="SYS_LOG.USERID" OP ="=" RIGHT="SYS_USER.ID" OUTER1 ="SYS_LOG.USERID" ) ORDER(NAME="SYS_LOG.ID" ASC=no))P"));
  ASSERT_TRUE(r.status.ok()) << r.status.message();
  sqlite3_stmt* stmt = nullptr;
  // A length of -1 makes SQLite read up to the terminating NUL, and the null tail pointer says
  // that the rest is of no interest.
  ASSERT_EQ(sqlite3_prepare_v2(file.db(), r.sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
  std::vector<std::string> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // Result columns are numbered from 0, unlike parameters. A null pointer stands for SQL NULL,
    // which this column has when no user matches. The text belongs to the statement and lasts
    // until the next step, so it is copied into rows at once.
    const auto* name = sqlite3_column_text(stmt, 1);
    rows.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + "/" +
                   (name ? reinterpret_cast<const char*>(name) : "null"));
  }
  sqlite3_finalize(stmt);
  // The row with ID 2 comes first: its USERID 3 has no user, giving x/null. The row with ID 1
  // belongs to user 1, named n1. An inner join would return the second entry alone.
  EXPECT_EQ(rows, (std::vector<std::string>{"x/null", "w_flow_work_new/n1"}));
}

}  // namespace
}  // namespace painter

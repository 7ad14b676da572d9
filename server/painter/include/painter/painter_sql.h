// painter_sql: the DataWindow painter's retrieve statement, "PBSELECT( ... )",
// converted to one plain SQL SELECT that SQLite (3.39 or later) and PostgreSQL
// both accept.
//
// Input is the retrieve text with the DataWindow source's own quoting already
// removed, e.g.
//   PBSELECT( VERSION(400) TABLE(NAME="SYS_LOG" ) COLUMN(NAME="SYS_LOG.ID"))
// Strings inside it still use the painter's tilde escapes (~" ~' ~~ ~t ~r ~n
// ~f ~v ~b, ~ddd decimal, ~hXX hex, ~oOOO octal). The text as it stands
// inside the DataWindow source's retrieve="..." attribute (its quotes written
// ~") is accepted too: when parsing stops at a ~ outside any string, that
// level of escapes is resolved once and the text parsed again; positions in
// messages then count in that resolved text.
//
// Items understood: VERSION(n), DISTINCT or DISTINCT(), TABLE(NAME= [ALIAS=]),
// COLUMN(NAME=), COMPUTE(NAME=), JOIN(LEFT= OP= RIGHT= [OUTER1=] [OUTER2=]),
// WHERE(EXP1= OP= EXP2=|NEST=PBSELECT(...) [LOGIC=]), groups WHERE(WHERE(...)
// ... [LOGIC=]), GROUP(NAME=), HAVING(like WHERE), ORDER(NAME= [ASC=yes|no]),
// ARG(NAME= TYPE=). Anything else, or a malformed item, fails with a message
// that starts with "PBSELECT: " and names the offending item and its 1-based
// byte position.
//
// The SQL is written on one line:
//   SELECT [DISTINCT ]<items> FROM <from>[ WHERE <c>][ GROUP BY <g>]
//   [ HAVING <c>][ ORDER BY <o>]
// - Select items are COLUMN and COMPUTE in the order written, separated by
//   ", ", without aliases.
// - Names (TABLE, ALIAS, COLUMN, JOIN sides, ORDER/GROUP names that are plain
//   dotted names) are written as given; an ORDER/GROUP name that repeats a
//   COLUMN's name in any letter case is written as that COLUMN is. A part is
//   put in double quotes, exactly as written, only when it is not a plain
//   identifier ([A-Za-z_] then [A-Za-z0-9_$]) or is a word that SQLite or
//   PostgreSQL reserves; parts already in double quotes stay as they are.
// - Expressions (COMPUTE, EXP1, EXP2, other ORDER/GROUP names) are written as
//   given, trimmed. Each must close its own quotes and may not hold ";", "--"
//   or "/*" outside quotes, so the result stays exactly one statement; each
//   clause must balance its parentheses. A group written with "(" at the start
//   of one EXP1 and ")" at the end of a later EXP2 is kept that way.
// - Joins become ANSI joins: the first TABLE starts the FROM; then, again and
//   again, the first TABLE not yet placed that a JOIN links to a placed one is
//   added with all of its JOIN conditions to placed tables in the ON, joined by
//   AND. INNER JOIN when no condition has OUTER1/OUTER2; LEFT OUTER JOIN when
//   the placed side is kept, RIGHT OUTER JOIN when the new side is kept, FULL
//   OUTER JOIN when both are; a table with no JOIN is added by CROSS JOIN.
//   OUTER1 must repeat LEFT (keep the rows of LEFT's table), OUTER2 must repeat
//   RIGHT. A JOIN between two columns of the same table becomes a WHERE
//   condition (inner only).
// - Retrieval arguments stay ":name" placeholders in the SQL. Each must be
//   declared by an ARG (names compared without regard to case). The caller
//   binds them by name or position: `placeholders` lists every occurrence with
//   its offset in `sql` and the index of its ARG.
//
// Thread use: the functions are pure and may be called from any thread.
// Input size is the caller's to bound; work is linear in it (plus n log n in
// the number of tables), and nesting (groups, NEST subqueries) is limited to
// kMaxPainterDepth levels.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace painter {

inline constexpr int kMaxPainterDepth = 32;

// One ARG(NAME= TYPE=) of the statement, in the order declared. `type` is
// lower-case: string, number, decimal, date, datetime, time, or one of these
// with "list" appended.
struct Argument {
  std::string name;
  std::string type;
};

// One ":name" in the SQL: it starts at sql[offset] (the colon) and runs for
// name.size() + 1 bytes; `argument` indexes PainterResult::arguments.
struct Placeholder {
  std::string name;
  std::size_t offset = 0;
  std::size_t argument = 0;
};

struct PainterResult {
  platform::Status status;                  // ok, or why the text does not convert
  std::string sql;                          // the SELECT, when ok
  std::vector<Argument> arguments;          // declared ARGs
  std::vector<std::string> argument_names;  // distinct placeholder names, in order of first use, as written in the SQL
  std::vector<Placeholder> placeholders;    // every placeholder, in SQL order
};

// The conversion. Never throws for bad input; `status` says why it failed.
PainterResult painter_to_sql(std::string_view painter_text);

// True when `text` holds "PBSELECT(" in any letter case, as the client tests.
bool is_painter_form(std::string_view text);

// --- The syntax tree, for callers that want the items themselves. ---

struct PainterNode;

// NAME=value inside an item. `name` is upper-cased; `text` is the value with
// tilde escapes resolved; `nested` holds the PBSELECT of a NEST= value.
struct PainterAttribute {
  std::string name;
  std::size_t position = 0;  // 1-based byte position of the name
  bool quoted = false;       // value was a "string" (else a bare word)
  std::string text;
  std::vector<PainterNode> nested;  // empty, or one PBSELECT node
};

// KEYWORD( attributes and child items ), or a bare KEYWORD such as DISTINCT
// (has_body false). `keyword` is upper-cased; children keep their order.
struct PainterNode {
  std::string keyword;
  std::size_t position = 0;
  bool has_body = false;
  std::vector<PainterAttribute> attributes;
  std::vector<PainterNode> children;
};

struct PainterParse {
  platform::Status status;
  PainterNode root;  // the PBSELECT node, when ok
};

// Parses the text into a tree without judging its items.
PainterParse parse_painter(std::string_view painter_text);

// Resolves the tilde escapes of a string body (no surrounding quotes) as
// platform::read_tilde_escapes does, refusing NUL bytes too: nullopt for a ~
// at the end, a bad numeric escape, or a NUL character.
std::optional<std::string> tilde_unescape(std::string_view body);

}  // namespace painter

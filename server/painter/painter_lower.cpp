// The painter converter's lowering: a parsed PBSELECT tree into one SQL
// SELECT.
//
// The SQL is what SQLite and PostgreSQL both accept. The places where the
// two databases differ, and where another dialect would change the output,
// are marked "Dialect:": the reserved words that force quoting (is_reserved),
// the quoting of names (write_part), the join forms (from_clause) and the
// placeholders of retrieval arguments (Lowerer::finish).
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <queue>
#include <unordered_map>
#include <utility>

#include "painter/painter_sql.h"
#include "painter_internal.h"
#include "platform/text.h"

namespace painter {
namespace {

using detail::kPrefix;
using detail::position_text;
using platform::is_whitespace;
using platform::lower;
using platform::Status;
using platform::trim_view;
using platform::upper;

// Changes ASCII letters alone, whatever the locale, so the bytes of UTF-8 characters pass through
// unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Identifier characters of SQL names; bytes of non-ASCII UTF-8 count as letters.
bool is_ident_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c) || c == '$'; }

// Words that SQLite or PostgreSQL will not take as a bare name.
// Dialect: the reserved words of the databases served.
bool is_reserved(std::string_view word) {
  // Upper case and sorted, because the lookup is a binary search; the static_assert below stops
  // the build when a word is put in the wrong place.
  static constexpr std::string_view kWords[] = {
      "ADD",
      "ALL",
      "ALTER",
      "ANALYSE",
      "ANALYZE",
      "AND",
      "ANY",
      "ARRAY",
      "AS",
      "ASC",
      "ASYMMETRIC",
      "AUTHORIZATION",
      "AUTOINCREMENT",
      "BETWEEN",
      "BINARY",
      "BOTH",
      "CASE",
      "CAST",
      "CHECK",
      "COLLATE",
      "COLLATION",
      "COLUMN",
      "COMMIT",
      "CONCURRENTLY",
      "CONSTRAINT",
      "CREATE",
      "CROSS",
      "CURRENT_CATALOG",
      "CURRENT_DATE",
      "CURRENT_ROLE",
      "CURRENT_SCHEMA",
      "CURRENT_TIME",
      "CURRENT_TIMESTAMP",
      "CURRENT_USER",
      "DEFAULT",
      "DEFERRABLE",
      "DELETE",
      "DESC",
      "DISTINCT",
      "DO",
      "DROP",
      "ELSE",
      "END",
      "ESCAPE",
      "EXCEPT",
      "EXISTS",
      "FALSE",
      "FETCH",
      "FOR",
      "FOREIGN",
      "FREEZE",
      "FROM",
      "FULL",
      "GRANT",
      "GROUP",
      "HAVING",
      "ILIKE",
      "IN",
      "INDEX",
      "INITIALLY",
      "INNER",
      "INSERT",
      "INTERSECT",
      "INTO",
      "IS",
      "ISNULL",
      "JOIN",
      "LATERAL",
      "LEADING",
      "LEFT",
      "LIKE",
      "LIMIT",
      "LOCALTIME",
      "LOCALTIMESTAMP",
      "NATURAL",
      "NOT",
      "NOTHING",
      "NOTNULL",
      "NULL",
      "OFFSET",
      "ON",
      "ONLY",
      "OR",
      "ORDER",
      "OUTER",
      "OVERLAPS",
      "PLACING",
      "PRIMARY",
      "RAISE",
      "REFERENCES",
      "RETURNING",
      "RIGHT",
      "SELECT",
      "SESSION_USER",
      "SET",
      "SIMILAR",
      "SOME",
      "SYMMETRIC",
      "TABLE",
      "TABLESAMPLE",
      "THEN",
      "TO",
      "TRAILING",
      "TRANSACTION",
      "TRUE",
      "UNION",
      "UNIQUE",
      "UPDATE",
      "USER",
      "USING",
      "VALUES",
      "VARIADIC",
      "VERBOSE",
      "WHEN",
      "WHERE",
      "WINDOW",
      "WITH",
  };
  static_assert(std::is_sorted(std::begin(kWords), std::end(kWords)));
  // 17 is the length of the longest word in the list, CURRENT_TIMESTAMP. Adding a longer word
  // means raising this number, or the word would not be found.
  if (word.size() > 17) return false;
  const std::string up = upper(word);
  return std::binary_search(std::begin(kWords), std::end(kWords), std::string_view(up));
}

bool is_plain_identifier(std::string_view s) {
  if (s.empty() || !is_ident_start(s.front())) return false;
  return std::all_of(s.begin(), s.end(), is_ident_char);
}

// ---------------------------------------------------------------- SQL pieces

// Splits a dotted name into its parts; a part in double quotes may hold dots.
bool split_path(std::string_view text, std::vector<std::string_view>& parts) {
  // The parts are views into `text`, so they are valid while its characters live. Callers reuse
  // one vector for several names, which is why it is emptied first.
  parts.clear();
  std::size_t i = 0, start = 0;
  // The loop runs one step past the last character, so that the end of the text closes a part just
  // as a dot does. For "a.b", the dot at 1 stores "a" and the end at 3 stores "b"; start and i
  // then become 4, which ends the loop.
  while (i <= text.size()) {
    if (i == text.size() || text[i] == '.') {
      // Refuses empty text, a leading dot and two dots in a row.
      if (i == start) return false;
      parts.push_back(text.substr(start, i - start));
      start = ++i;
      if (i == text.size() + 1) break;
      if (start == text.size()) return false;  // trailing dot
      continue;
    }
    if (text[i] == '"') {
      // A quote may open a part but not appear inside an unquoted one: a"b is refused.
      if (i != start) return false;
      ++i;
      for (;;) {
        if (i >= text.size()) return false;
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      // After the closing quote comes a dot or the end. i is left there, so the next round stores
      // the part with its quotes: "a.b".c gives the two parts "a.b" (quotes included) and c.
      if (i < text.size() && text[i] != '.') return false;
      continue;
    }
    ++i;
  }
  return !parts.empty();
}

// Looks at the outer characters only; that the inside is well formed was established by
// split_path. A single quote character is too short to count.
bool is_quoted_part(std::string_view part) { return part.size() >= 2 && part.front() == '"' && part.back() == '"'; }

// A part as SQL: kept when quoted or plain, else quoted as written.
// Dialect: names are quoted with double quotes.
void write_part(std::string& out, std::string_view part) {
  // Quoting has a meaning of its own: PostgreSQL folds a bare name to lower case but takes a
  // quoted one exactly as spelled. So Sys_Log stays bare, while order, being reserved, becomes
  // "order".
  if (is_quoted_part(part) || (is_plain_identifier(part) && !is_reserved(part))) {
    out += part;
    return;
  }
  out += '"';
  for (char c : part) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void write_path(std::string& out, const std::vector<std::string_view>& parts) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '.';
    write_part(out, parts[i]);
  }
}

// Key for matching names: quotes removed, ASCII lower case.
std::string part_key(std::string_view part) {
  // Turns "Sys""Log" into sys"log: the first quote of a doubled pair is added and the second
  // skipped. Quoted and bare spellings of a name thus get the same key.
  if (!is_quoted_part(part)) return lower(part);
  std::string key;
  for (std::size_t i = 1; i + 1 < part.size(); ++i) {
    key += ascii_lower(part[i]);
    if (part[i] == '"') ++i;
  }
  return key;
}

// `count` lets a caller leave out the last part: for DBO.LOG.ID and count 2 the key is dbo.log,
// the table without its column.
std::string path_key(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string key;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) key += '.';
    key += part_key(parts[i]);
  }
  return key;
}

// An expression written as given must close its quotes and hold no statement
// separator or comment outside them. Returns the reason, or empty.
std::string expression_fault(std::string_view e) {
  // Expressions are copied into the SQL unchanged, so an open quote or a comment would swallow the
  // clauses written after it, and a ; would end the statement. Inside quotes these characters are
  // plain data: 'a;b' passes, a;b does not.
  for (std::size_t i = 0; i < e.size(); ++i) {
    const char c = e[i];
    if (c == '\'' || c == '"') {
      std::size_t j = i + 1;
      for (;;) {
        if (j >= e.size()) return c == '\'' ? "an unclosed ' quote" : "an unclosed \" quote";
        if (e[j] == c) {
          // A doubled quote stands for one quote character and does not close the string, as in
          // 'it''s'.
          if (j + 1 < e.size() && e[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      i = j;
    } else if (c == ';') {
      return "a ;";
    } else if (c == '-' && i + 1 < e.size() && e[i + 1] == '-') {
      return "a -- comment";
    } else if (c == '/' && i + 1 < e.size() && e[i + 1] == '*') {
      return "a /* comment";
    }
  }
  return {};
}

// Skips a quoted run starting at s[i]; returns the index of its closing quote.
std::size_t skip_quoted(std::string_view s, std::size_t i) {
  // The result is the closing quote itself, so that the ++i of the calling loop steps past it. For
  // an unclosed quote it is s.size(), which ends that loop.
  const char q = s[i];
  std::size_t j = i + 1;
  while (j < s.size()) {
    if (s[j] == q) {
      if (j + 1 < s.size() && s[j + 1] == q) {
        j += 2;
        continue;
      }
      return j;
    }
    ++j;
  }
  return s.size();
}

// Parentheses outside quotes balance and never close more than opened.
bool parens_balanced(std::string_view s) {
  long depth = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\'' || c == '"') {
      i = skip_quoted(s, i);
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // The early return catches ")(", whose count comes back to zero at the end although it
      // closes before it opens.
      if (--depth < 0) return false;
    }
  }
  return depth == 0;
}

// Operators of WHERE and HAVING conditions, in canonical spelling.
struct Operator {
  // The text written into the SQL, which may differ from the input in letter case and spacing.
  std::string sql;
  bool exists = false;      // EXISTS / NOT EXISTS: no EXP1, needs NEST
  bool needs_nest = false;  // quantified comparison (= ANY ...)
};

// Brings the operator to lower case with single spaces before comparing, so "Not   Like" matches
// "not like" and is written NOT LIKE. Operators outside the lists give nullopt, which keeps
// arbitrary text out of the operator's place in the SQL.
std::optional<Operator> condition_operator(std::string_view raw) {
  std::string norm;
  for (char c : trim_view(raw, true)) {
    if (is_whitespace(c)) {
      if (!norm.empty() && norm.back() != ' ') norm += ' ';
    } else {
      norm += ascii_lower(c);
    }
  }
  static constexpr std::array<std::string_view, 7> kCompare = {"=", "<>", "!=", "<", ">", "<=", ">="};
  static constexpr std::array<std::string_view, 8> kWords = {"like", "not like", "in",      "not in",
                                                             "is",   "is not",   "between", "not between"};
  for (auto op : kCompare)
    if (norm == op) return Operator{std::string(op)};
  for (auto op : kWords)
    if (norm == op) return Operator{upper(op)};
  if (norm == "exists" || norm == "not exists") return Operator{upper(norm), true, false};
  for (auto op : kCompare) {
    for (std::string_view q : {"any", "all", "some"}) {
      // The quantified forms are accepted with or without the space: "=any" and "= ANY" both
      // become "= ANY".
      const std::string spaced = std::string(op) + " " + std::string(q);
      const std::string joined = std::string(op) + std::string(q);
      if (norm == spaced || norm == joined) return Operator{std::string(op) + " " + upper(q), false, true};
    }
  }
  return std::nullopt;
}

// Takes the plain comparisons only, with no spacing fixed inside them: "< =" is refused.
std::optional<std::string> join_operator(std::string_view raw) {
  const std::string_view op = trim_view(raw, true);
  for (std::string_view known : {"=", "<>", "!=", "<", ">", "<=", ">="}) {
    if (op == known) return std::string(op);
  }
  return std::nullopt;
}

// The "list" ending is set aside for the comparison but kept in the result: "StringList" is
// checked as string and returned as stringlist. A bare "list" is too short to be cut, so it stays
// as it is and matches nothing.
std::optional<std::string> argument_type(std::string_view raw) {
  std::string t = lower(trim_view(raw, true));
  std::string_view base = t;
  if (base.size() > 4 && base.substr(base.size() - 4) == "list") base.remove_suffix(4);
  for (std::string_view known : {"string", "number", "decimal", "date", "datetime", "time"}) {
    if (base == known) return t;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- lowering

class Lowerer {
 public:
  // Appends the SELECT for one PBSELECT node to `out`, after all its clauses have been built. It
  // calls itself through condition() for NEST subqueries; `depth` is 1 for the outermost
  // statement. ARG items met on the way are collected in the members below.
  Status select(const PainterNode& node, int depth, std::string& out);
  // Must follow select(): it resolves placeholders against the ARGs gathered there, subqueries
  // included. A Lowerer therefore serves one statement; a second would see the arguments of the
  // first.
  Status finish(std::string sql, PainterResult& result);

 private:
  struct Table {
    std::string sql;  // name [alias]
    // The matching key that must be unique within the FROM: the alias when there is one, else the
    // full table name.
    std::string label;
    std::size_t position = 0;
  };
  struct Join {
    std::size_t a = 0, b = 0;  // tables of LEFT and RIGHT
    // Whether the rows of table a or b are kept when nothing matches, set by OUTER1 and OUTER2.
    // Which ANSI join this becomes depends on the table that is placed first.
    bool keep_a = false, keep_b = false;
    std::string condition;
    std::size_t position = 0;
  };

  // Builds messages such as "PBSELECT: JOIN at position 57: OUTER1 must repeat LEFT".
  static Status fail(const PainterNode& node, std::string_view what) {
    return Status::invalid(std::string(kPrefix) + node.keyword + position_text(node.position) + ": " +
                           std::string(what));
  }
  static Status fail(std::string what) { return Status::invalid(std::string(kPrefix) + what); }

  // Checks that `node` is KEYWORD( attributes ) with only the names allowed.
  Status attributes_only(const PainterNode& node, std::initializer_list<std::string_view> allowed) {
    if (!node.has_body) return fail(node, "( expected");
    if (!node.children.empty())
      return fail(node,
                  "unexpected item " + node.children.front().keyword + position_text(node.children.front().position));
    // One bit for each allowed name, by its place in the list. With NAME and ALIAS allowed, ALIAS
    // sets bit value 2, and meeting it again is reported as a repeat. The list must not have more
    // names than an unsigned has bits.
    unsigned seen = 0;
    for (const auto& a : node.attributes) {
      const auto it = std::find(allowed.begin(), allowed.end(), a.name);
      if (it == allowed.end()) return fail(node, "unknown attribute " + a.name + position_text(a.position));
      const unsigned bit = 1u << (it - allowed.begin());
      if (seen & bit) return fail(node, a.name + " given twice");
      seen |= bit;
    }
    return Status::success();
  }

  // The pointer leads into the parsed tree and is null when the attribute is absent.
  static const PainterAttribute* find(const PainterNode& node, std::string_view name) {
    for (const auto& a : node.attributes)
      if (a.name == name) return &a;
    return nullptr;
  }

  // A plain text value (not a NEST) of a required attribute, trimmed and non-empty.
  Status text_of(const PainterNode& node, std::string_view name, std::string_view& out) {
    const PainterAttribute* a = find(node, name);
    if (!a) return fail(node, std::string(name) + " missing");
    if (!a->nested.empty()) return fail(node, std::string(name) + " cannot hold a PBSELECT");
    // The result is a view into the tree, not a copy, so the tree must outlive its use;
    // painter_to_sql keeps it for the whole conversion.
    out = trim_view(a->text, true);
    if (out.empty()) return fail(node, std::string(name) + " is empty");
    return Status::success();
  }

  Status expression(const PainterNode& node, std::string_view name, std::string_view text) {
    const std::string fault = expression_fault(text);
    if (!fault.empty()) return fail(node, std::string(name) + " holds " + fault);
    return Status::success();
  }

  // Used for expressions that stand alone. EXP1 and EXP2 do not pass through here, because a
  // parenthesis may open in one condition and close in a later one; select() checks the joined
  // clause instead.
  Status balanced(const PainterNode& node, std::string_view what, std::string_view sql) {
    if (!parens_balanced(sql)) return fail(node, std::string(what) + " has unbalanced parentheses");
    return Status::success();
  }

  // ORDER / GROUP names: a COLUMN's name (written as that COLUMN is), a
  // dotted name, or else an expression as given.
  Status name_or_expression(const PainterNode& node, std::string_view text,
                            const std::unordered_map<std::string, std::string_view>& columns, std::string& out) {
    std::vector<std::string_view> parts;
    // With COLUMN(NAME="T.Id"), a sort by t.ID is written T.Id, so both places spell the name
    // alike. A COLUMN name that does not split falls through to the cases below.
    if (const auto column = columns.find(lower(text)); column != columns.end() && split_path(column->second, parts)) {
      write_path(out, parts);
      return Status::success();
    }
    bool plain = split_path(text, parts);
    // Splitting at dots alone would take upper(t.name) for the parts "upper(t" and "name)"; as
    // neither is an identifier, the text goes on as an expression. The same holds for 2, which
    // stays a bare number instead of becoming a quoted name.
    if (plain)
      for (auto p : parts)
        if (!is_quoted_part(p) && !is_plain_identifier(p)) plain = false;
    if (plain) {
      write_path(out, parts);
      return Status::success();
    }
    if (Status s = expression(node, "NAME", text); !s.ok()) return s;
    if (Status s = balanced(node, "NAME", text); !s.ok()) return s;
    out += text;
    return Status::success();
  }

  Status column_path(const PainterNode& node, std::string_view name, std::string_view text,
                     std::vector<std::string_view>& parts) {
    // Checks the structure of the name, not its characters: a part with a space in it passes, and
    // write_part then puts it in quotes.
    if (!split_path(text, parts)) return fail(node, std::string(name) + " is not a valid name");
    return Status::success();
  }

  Status conditions(const std::vector<const PainterNode*>& items, int depth, std::string& out);
  Status condition(const PainterNode& node, int depth, std::string& out);
  Status argument(const PainterNode& node);
  Status from_clause(const PainterNode& select, const std::vector<const PainterNode*>& tables,
                     const std::vector<const PainterNode*>& joins, std::string& from, std::string& filters);

  // Placeholders refer to entries by index, so entries are appended but not moved or removed.
  std::vector<Argument> arguments_;
  std::unordered_map<std::string, std::size_t> argument_index_;  // lower-case name -> arguments_
};

Status Lowerer::argument(const PainterNode& node) {
  if (Status s = attributes_only(node, {"NAME", "TYPE"}); !s.ok()) return s;
  std::string_view name, type_text;
  if (Status s = text_of(node, "NAME", name); !s.ok()) return s;
  if (Status s = text_of(node, "TYPE", type_text); !s.ok()) return s;
  // An argument name may not hold a $, although a plain identifier may.
  if (!is_plain_identifier(name) || name.find('$') != std::string_view::npos)
    return fail(node, "NAME is not a valid argument name");
  std::optional<std::string> type = argument_type(type_text);
  if (!type) return fail(node, "unknown TYPE " + std::string(type_text));
  // The index stored is the one the new entry is about to get. If the name exists already, in any
  // letter case, nothing is inserted: a repeat with the same type is accepted and the first
  // spelling stays.
  const auto [it, fresh] = argument_index_.emplace(lower(name), arguments_.size());
  if (!fresh) {
    if (arguments_[it->second].type != *type)
      return fail(node, "argument " + std::string(name) + " declared twice with different types");
    return Status::success();
  }
  arguments_.push_back({std::string(name), std::move(*type)});
  return Status::success();
}

Status Lowerer::condition(const PainterNode& node, int depth, std::string& out) {
  if (Status s = attributes_only(node, {"EXP1", "OP", "EXP2", "NEST", "LOGIC"}); !s.ok()) return s;
  std::string_view op_text;
  // The operator is read first because it decides which of the other attributes are required. Text
  // already appended to `out` when a later check fails is of no account, since the failure drops
  // the whole statement.
  if (Status s = text_of(node, "OP", op_text); !s.ok()) return s;
  const auto op = condition_operator(op_text);
  if (!op) return fail(node, "unknown operator " + std::string(op_text));
  const PainterAttribute* exp1 = find(node, "EXP1");
  const PainterAttribute* exp2 = find(node, "EXP2");
  const PainterAttribute* nest = find(node, "NEST");
  if (exp1 && !exp1->nested.empty()) return fail(node, "EXP1 cannot hold a PBSELECT");
  if (exp2 && !exp2->nested.empty()) return fail(node, "EXP2 cannot hold a PBSELECT");
  if (exp2 && nest) return fail(node, "both EXP2 and NEST given");
  if (nest && nest->nested.empty()) return fail(node, "NEST must hold a PBSELECT( ... )");
  if (op->exists) {
    // An EXP1 that is present but blank is accepted beside EXISTS.
    if (exp1 && !trim_view(exp1->text, true).empty()) return fail(node, op->sql + " takes no EXP1");
    if (!nest) return fail(node, op->sql + " needs NEST");
    out += op->sql;
  } else {
    if (op->needs_nest && !nest) return fail(node, op->sql + " needs NEST");
    std::string_view left;
    if (Status s = text_of(node, "EXP1", left); !s.ok()) return s;
    if (Status s = expression(node, "EXP1", left); !s.ok()) return s;
    // EXP1="a.id", OP="=" and EXP2=":id" give "a.id = :id". With BETWEEN, EXP2 carries both
    // bounds, as in "1 and 5".
    out += left;
    out += ' ';
    out += op->sql;
    if (!nest) {
      std::string_view right;
      if (Status s = text_of(node, "EXP2", right); !s.ok()) return s;
      if (Status s = expression(node, "EXP2", right); !s.ok()) return s;
      out += ' ';
      out += right;
      return Status::success();
    }
  }
  // A NEST is certain to be here: EXISTS and the quantified operators demanded one above, and the
  // other operators have returned if there was none. The result reads like "t.id IN (SELECT ...)".
  std::string sub;
  if (Status s = select(nest->nested.front(), depth + 1, sub); !s.ok()) return s;
  out += " (";
  out += sub;
  out += ')';
  return Status::success();
}

// A WHERE or HAVING list: conditions and groups chained by their LOGIC.
Status Lowerer::conditions(const std::vector<const PainterNode*>& items, int depth, std::string& out) {
  // Groups and subqueries add to the same depth, so together they cannot take the recursion beyond
  // the limit. The top-level list starts at the depth of its own SELECT.
  if (depth > kMaxPainterDepth) return fail("conditions nested too deeply");
  for (std::size_t i = 0; i < items.size(); ++i) {
    const PainterNode& node = *items[i];
    if (!node.has_body) return fail(node, "( expected");
    // An item with children is a group. Its children must carry the group's own keyword, so a
    // HAVING cannot sit inside a WHERE, and LOGIC is the one attribute allowed beside them.
    if (!node.children.empty()) {
      std::vector<const PainterNode*> group;
      for (const auto& child : node.children) {
        if (child.keyword != node.keyword)
          return fail(node, "unexpected item " + child.keyword + position_text(child.position));
        group.push_back(&child);
      }
      for (const auto& a : node.attributes)
        if (a.name != "LOGIC") return fail(node, "unknown attribute " + a.name + " beside a group");
      out += '(';
      if (Status s = conditions(group, depth + 1, out); !s.ok()) return s;
      out += ')';
    } else {
      if (node.attributes.empty()) return fail(node, "empty condition");
      if (Status s = condition(node, depth, out); !s.ok()) return s;
    }
    // LOGIC belongs to the condition before the connection. LOGIC="or" on the first of two items
    // gives "a = 1 OR b = 2"; on the last item it must be absent or blank, because nothing follows
    // to connect.
    const PainterAttribute* logic = find(node, "LOGIC");
    const bool last = i + 1 == items.size();
    if (last) {
      if (logic && !trim_view(logic->text, true).empty()) return fail(node, "LOGIC after the last condition");
      continue;
    }
    if (!logic) return fail(node, "LOGIC missing before the next condition");
    const std::string word = lower(trim_view(logic->text, true));
    if (word == "and") {
      out += " AND ";
    } else if (word == "or") {
      out += " OR ";
    } else {
      return fail(node, "LOGIC must be and or or");
    }
  }
  return Status::success();
}

Status Lowerer::from_clause(const PainterNode& select, const std::vector<const PainterNode*>& table_nodes,
                            const std::vector<const PainterNode*>& join_nodes, std::string& from,
                            std::string& filters) {
  std::vector<Table> tables;
  // The names by which a join may refer to a table. DBO.LOG without an alias is found as dbo.log
  // and as log. If HR.LOG is also present, log becomes ambiguous, which is an error only once a
  // join uses it.
  std::unordered_map<std::string, std::size_t> keys;  // name key -> table, SIZE_MAX when ambiguous
  constexpr std::size_t kAmbiguous = static_cast<std::size_t>(-1);
  // Separate from the keys, since two tables may share a short name but not a label.
  std::unordered_map<std::string, std::size_t> labels;
  std::vector<std::string_view> parts;
  for (const PainterNode* node : table_nodes) {
    if (Status s = attributes_only(*node, {"NAME", "ALIAS"}); !s.ok()) return s;
    std::string_view name;
    if (Status s = text_of(*node, "NAME", name); !s.ok()) return s;
    if (Status s = column_path(*node, "NAME", name, parts); !s.ok()) return s;
    Table table;
    table.position = node->position;
    write_path(table.sql, parts);
    std::vector<std::string> table_keys;
    // In SQL an alias hides the table's own name, so the alias becomes the only key and a join
    // through the original name finds no table.
    if (const PainterAttribute* alias = find(*node, "ALIAS")) {
      const std::string_view a = trim_view(alias->text, true);
      std::vector<std::string_view> alias_parts;
      if (!alias->nested.empty() || !split_path(a, alias_parts) || alias_parts.size() != 1 ||
          !(is_plain_identifier(a) || is_quoted_part(a)))
        return fail(*node, "ALIAS is not a valid name");
      table.sql += ' ';
      write_part(table.sql, a);
      table.label = part_key(a);
      table_keys.push_back(table.label);
    } else {
      table.label = path_key(parts, parts.size());
      table_keys.push_back(table.label);
      if (parts.size() > 1) table_keys.push_back(part_key(parts.back()));
    }
    if (!labels.emplace(table.label, tables.size()).second)
      return fail(*node, "table " + std::string(name) + " given twice; give it an ALIAS");
    for (auto& key : table_keys) {
      // tables.size() is the index this table gets when it is pushed below, so the push has to
      // stay after this loop.
      auto [it, fresh] = keys.emplace(std::move(key), tables.size());
      if (!fresh && it->second != tables.size()) it->second = kAmbiguous;
    }
    tables.push_back(std::move(table));
  }
  if (tables.empty()) return fail(select, "no TABLE");

  // Finds the table of one join side from everything before the last dot, and appends the side's
  // SQL to `sql`. For DBO.LOG.ID it looks up dbo.log; a bare ID is refused, as it does not say
  // which table it belongs to.
  auto table_of = [&](const PainterNode& node, std::string_view side, std::string_view text, std::size_t& index,
                      std::string& sql) -> Status {
    if (Status s = column_path(node, side, text, parts); !s.ok()) return s;
    if (parts.size() < 2) return fail(node, std::string(side) + " must name a column as table.column");
    const auto it = keys.find(path_key(parts, parts.size() - 1));
    if (it == keys.end()) return fail(node, std::string(side) + " names no TABLE of the statement");
    if (it->second == kAmbiguous) return fail(node, std::string(side) + " could belong to more than one TABLE");
    index = it->second;
    write_path(sql, parts);
    return Status::success();
  };

  std::vector<Join> joins;
  // For each table, the indexes in `joins` of the joins that touch it.
  std::vector<std::vector<std::size_t>> adjacent(tables.size());
  for (const PainterNode* node : join_nodes) {
    if (Status s = attributes_only(*node, {"LEFT", "OP", "RIGHT", "OUTER1", "OUTER2"}); !s.ok()) return s;
    std::string_view left, right, op_text;
    if (Status s = text_of(*node, "LEFT", left); !s.ok()) return s;
    if (Status s = text_of(*node, "RIGHT", right); !s.ok()) return s;
    if (Status s = text_of(*node, "OP", op_text); !s.ok()) return s;
    const std::optional<std::string> op = join_operator(op_text);
    if (!op) return fail(*node, "unknown join operator " + std::string(op_text));
    Join join;
    join.position = node->position;
    std::string left_sql, right_sql;
    if (Status s = table_of(*node, "LEFT", left, join.a, left_sql); !s.ok()) return s;
    if (Status s = table_of(*node, "RIGHT", right, join.b, right_sql); !s.ok()) return s;
    if (const PainterAttribute* o = find(*node, "OUTER1")) {
      if (lower(trim_view(o->text, true)) != lower(left)) return fail(*node, "OUTER1 must repeat LEFT");
      join.keep_a = true;
    }
    if (const PainterAttribute* o = find(*node, "OUTER2")) {
      if (lower(trim_view(o->text, true)) != lower(right)) return fail(*node, "OUTER2 must repeat RIGHT");
      join.keep_b = true;
    }
    // The sides stay in the order LEFT, OP, RIGHT whichever table is placed first, so an operator
    // such as < needs no turning round.
    join.condition = left_sql + " " + *op + " " + right_sql;
    // A comparison within one table links nothing, so there is no ON for it to go into; it is
    // gathered for the WHERE clause.
    if (join.a == join.b) {
      if (join.keep_a || join.keep_b) return fail(*node, "an outer join needs two different tables");
      if (!filters.empty()) filters += " AND ";
      filters += join.condition;
      continue;
    }
    // joins.size() is the index this join is about to get, so both ends must be recorded before
    // the push.
    adjacent[join.a].push_back(joins.size());
    adjacent[join.b].push_back(joins.size());
    joins.push_back(std::move(join));
  }

  // Place the tables: the first table starts; then always the first unplaced
  // table that a join links to the placed ones.
  std::vector<bool> placed(tables.size(), false);
  // A min-heap of table indexes: with greater<> the top is the table written first. A table linked
  // to several placed ones can be in it more than once; entries already placed are dropped before
  // the top is read.
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
  std::size_t next_unplaced = 0;
  // Marks the table and queues its unplaced neighbours. For tables A, B, C with joins A-C and C-B,
  // placing A queues C, and placing C queues B, so the FROM runs A, C, B.
  auto place = [&](std::size_t t) {
    placed[t] = true;
    for (std::size_t j : adjacent[t]) {
      const std::size_t other = joins[j].a == t ? joins[j].b : joins[j].a;
      if (!placed[other]) ready.push(other);
    }
  };
  from = tables[0].sql;
  place(0);
  for (std::size_t count = 1; count < tables.size(); ++count) {
    std::size_t t;
    while (!ready.empty() && placed[ready.top()]) ready.pop();
    // No join leads from the placed tables to the rest. The search for the next free table keeps
    // its position between rounds, and it finds one because fewer than all tables are placed while
    // this loop runs.
    if (ready.empty()) {
      while (placed[next_unplaced]) ++next_unplaced;
      t = next_unplaced;
      from += " CROSS JOIN ";
      from += tables[t].sql;
      place(t);
      continue;
    }
    t = ready.top();
    ready.pop();
    std::string on;
    bool first = true, keep_placed = false, keep_new = false;
    // Takes the joins to tables already placed. A join to a table still waiting is left out here
    // and written when that table is placed, so its condition appears once.
    for (std::size_t j : adjacent[t]) {
      const Join& join = joins[j];
      const std::size_t other = join.a == t ? join.b : join.a;
      if (!placed[other]) continue;
      // Turns the flags for LEFT and RIGHT into flags for the placed and the new table. With
      // OUTER1 on A = B, placing B after A keeps the placed side and gives LEFT OUTER JOIN;
      // placing A after B keeps the new side and gives RIGHT OUTER JOIN.
      const bool kp = join.a == t ? join.keep_b : join.keep_a;
      const bool kn = join.a == t ? join.keep_a : join.keep_b;
      if (first) {
        keep_placed = kp;
        keep_new = kn;
        first = false;
      } else if (kp != keep_placed || kn != keep_new) {
        // One JOIN keyword covers all conditions of its ON, so an inner and an outer join of the
        // same new table cannot be combined there.
        return fail("JOIN" + position_text(join.position) + ": the joins of table " + tables[t].sql +
                    " mix different kinds of join");
      } else {
        on += " AND ";
      }
      on += join.condition;
    }
    // Dialect: ANSI joins (SQLite has RIGHT and FULL since 3.39).
    from += keep_placed ? (keep_new ? " FULL OUTER JOIN " : " LEFT OUTER JOIN ")
                        : (keep_new ? " RIGHT OUTER JOIN " : " INNER JOIN ");
    from += tables[t].sql;
    from += " ON ";
    from += on;
    // Placed after its ON is built, so that the test for placed neighbours sees the earlier
    // tables.
    place(t);
  }
  return Status::success();
}

Status Lowerer::select(const PainterNode& node, int depth, std::string& out) {
  if (depth > kMaxPainterDepth) return fail("PBSELECT nested too deeply");
  if (!node.has_body) return fail(node, "( expected");
  if (!node.attributes.empty())
    return fail(
        node, "unexpected attribute " + node.attributes.front().name + position_text(node.attributes.front().position));
  bool distinct = false, version = false;
  std::vector<const PainterNode*> tables, joins, wheres, havings;
  std::string items, group, order;
  std::unordered_map<std::string, std::string_view> columns;  // COLUMN names: lower case -> as written
  // A pass of its own, so that an ORDER or GROUP written before the COLUMN it names still finds
  // it. Where a name repeats in different letter case, the first spelling is kept.
  for (const PainterNode& item : node.children)
    if (item.keyword == "COLUMN")
      if (const PainterAttribute* name = find(item, "NAME"))
        columns.emplace(lower(trim_view(name->text, true)), trim_view(name->text, true));
  for (const PainterNode& item : node.children) {
    const std::string& k = item.keyword;
    if (k == "VERSION") {
      if (version) return fail(item, "given twice");
      version = true;
      // VERSION(400) reaches here as an item with one bare child whose keyword is 400. The number
      // is checked and then plays no part in the SQL.
      if (!item.has_body || !item.attributes.empty() || item.children.size() != 1 || item.children[0].has_body ||
          !std::all_of(item.children[0].keyword.begin(), item.children[0].keyword.end(), is_digit))
        return fail(item, "must be VERSION(number)");
    } else if (k == "DISTINCT") {
      if (distinct) return fail(item, "given twice");
      if (!item.attributes.empty() || !item.children.empty()) return fail(item, "takes nothing");
      distinct = true;
    } else if (k == "TABLE") {
      tables.push_back(&item);
    } else if (k == "COLUMN") {
      if (Status s = attributes_only(item, {"NAME"}); !s.ok()) return s;
      std::string_view name;
      std::vector<std::string_view> parts;
      if (Status s = text_of(item, "NAME", name); !s.ok()) return s;
      if (Status s = column_path(item, "NAME", name, parts); !s.ok()) return s;
      if (!items.empty()) items += ", ";
      write_path(items, parts);
    } else if (k == "COMPUTE") {
      if (Status s = attributes_only(item, {"NAME"}); !s.ok()) return s;
      std::string_view name;
      if (Status s = text_of(item, "NAME", name); !s.ok()) return s;
      if (Status s = expression(item, "NAME", name); !s.ok()) return s;
      // A select item must balance by itself, as a stray parenthesis could otherwise pair up with
      // one in a neighbouring item.
      if (Status s = balanced(item, "NAME", name); !s.ok()) return s;
      if (!items.empty()) items += ", ";
      items += name;
    } else if (k == "JOIN") {
      joins.push_back(&item);
    } else if (k == "WHERE") {
      wheres.push_back(&item);
    } else if (k == "HAVING") {
      havings.push_back(&item);
    } else if (k == "GROUP") {
      if (Status s = attributes_only(item, {"NAME"}); !s.ok()) return s;
      std::string_view name;
      if (Status s = text_of(item, "NAME", name); !s.ok()) return s;
      if (!group.empty()) group += ", ";
      if (Status s = name_or_expression(item, name, columns, group); !s.ok()) return s;
    } else if (k == "ORDER") {
      if (Status s = attributes_only(item, {"NAME", "ASC"}); !s.ok()) return s;
      std::string_view name;
      if (Status s = text_of(item, "NAME", name); !s.ok()) return s;
      bool ascending = true;
      if (const PainterAttribute* asc = find(item, "ASC")) {
        const std::string v = lower(trim_view(asc->text, true));
        if (v == "no") {
          ascending = false;
        } else if (v != "yes") {
          return fail(item, "ASC must be yes or no");
        }
      }
      if (!order.empty()) order += ", ";
      if (Status s = name_or_expression(item, name, columns, order); !s.ok()) return s;
      // The direction is written out even when ASC was not given.
      order += ascending ? " ASC" : " DESC";
    } else if (k == "ARG") {
      if (Status s = argument(item); !s.ok()) return s;
    } else {
      return fail(item, "unsupported item");
    }
  }
  // The joins and conditions are lowered after the loop, because a JOIN may come before the TABLE
  // it refers to.
  if (items.empty()) return fail(node, "no COLUMN or COMPUTE");
  std::string from, filters;
  if (Status s = from_clause(node, tables, joins, from, filters); !s.ok()) return s;
  std::string where;
  if (!wheres.empty()) {
    if (Status s = conditions(wheres, depth, where); !s.ok()) return s;
    // Checked over the joined clause: "(a = 1 OR b = 2)" may have its opening parenthesis in the
    // first EXP1 and its closing one in the last EXP2.
    if (!parens_balanced(where)) return fail(*wheres.front(), "the WHERE conditions have unbalanced parentheses");
  }
  std::string having;
  if (!havings.empty()) {
    if (Status s = conditions(havings, depth, having); !s.ok()) return s;
    if (!parens_balanced(having)) return fail(*havings.front(), "the HAVING conditions have unbalanced parentheses");
  }

  out += distinct ? "SELECT DISTINCT " : "SELECT ";
  out += items;
  out += " FROM ";
  out += from;
  if (!filters.empty() || !where.empty()) {
    out += " WHERE ";
    out += filters;
    // AND binds tighter than OR, so the conditions are bracketed: "a.x = a.y AND (b = 1 OR c =
    // 2)". Without the brackets, rows with c = 2 would pass although a.x and a.y differ.
    if (!filters.empty() && !where.empty()) {
      out += " AND (";
      out += where;
      out += ')';
    } else {
      out += where;
    }
  }
  if (!group.empty()) {
    out += " GROUP BY ";
    out += group;
  }
  if (!having.empty()) {
    out += " HAVING ";
    out += having;
  }
  if (!order.empty()) {
    out += " ORDER BY ";
    out += order;
  }
  return Status::success();
}

// Finds the :name placeholders of the finished SQL and ties them to the ARGs.
// Dialect: placeholders are written ":name"; "::" is a PostgreSQL cast.
Status Lowerer::finish(std::string sql, PainterResult& result) {
  std::vector<bool> used(arguments_.size(), false);
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    // A colon inside a string or a quoted name is data, as in '10:30', so quoted runs are passed
    // over whole.
    if (c == '\'' || c == '"') {
      i = skip_quoted(sql, i);
      continue;
    }
    if (c != ':') continue;
    if (i + 1 < sql.size() && sql[i + 1] == ':') {  // a PostgreSQL cast
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    // A colon with no letter, underscore or non-ASCII character after it, such as the one in
    // [1:2], is left as plain SQL.
    if (end >= sql.size() || !is_ident_start(sql[end])) continue;
    while (end < sql.size() && is_ident_char(sql[end])) ++end;  // as SQLite reads a name
    std::string name = sql.substr(i + 1, end - i - 1);
    const auto it = argument_index_.find(lower(name));
    if (it == argument_index_.end()) return fail("argument :" + name + " is not declared by an ARG");
    // Names are compared without regard to case: :id followed by :ID gives two placeholders with
    // the same argument index, but one entry in argument_names, spelled id.
    if (!used[it->second]) {
      used[it->second] = true;
      result.argument_names.push_back(name);
    }
    result.placeholders.push_back({std::move(name), i, it->second});
    // Stops on the last character of the name, since the loop adds one. In "x = :id" the colon is
    // at 4 and end is 7, so i becomes 6 and the scan goes on at 7.
    i = end - 1;
  }
  // Holds the declared ARGs that no placeholder uses as well, so the indexes stored above fit this
  // list.
  result.arguments = arguments_;
  result.sql = std::move(sql);
  return Status::success();
}

}  // namespace

PainterResult painter_to_sql(std::string_view painter_text) {
  PainterResult result;
  // Must live until the end of the conversion, because the lowering works with pointers and views
  // into this tree.
  PainterParse parse = parse_painter(painter_text);
  if (!parse.status.ok()) {
    result.status = std::move(parse.status);
    return result;
  }
  Lowerer lowerer;
  std::string sql;
  platform::Status st = lowerer.select(parse.root, 1, sql);
  if (st.ok()) st = lowerer.finish(std::move(sql), result);
  if (!st.ok()) {
    // finish() may have stored some placeholders before it failed; starting from an empty result
    // leaves the caller nothing but the status.
    result = PainterResult{};
    result.status = std::move(st);
  }
  return result;
}

}  // namespace painter

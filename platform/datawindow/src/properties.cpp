// Describe and Modify: reading and changing the object's properties.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datawindow/datawindow.h"
#include "datawindow/display.h"
#include "datawindow/syntax.h"
#include "datawindow_internal.h"
#include "platform/text.h"

namespace datawindow {

using platform::Status;

using detail::starts_with_ci;
using detail::to_long;

namespace detail {

// An explicit edit.style wins. Otherwise the style is inferred from the attributes present:
// "dddw.name" makes it "dddw". When several families are present, the order of kStyles decides,
// not the order of the attributes.
std::string edit_style(const Section& control) {
  if (auto s = control.attributes.get("edit.style")) return platform::lower(*s);
  static constexpr std::string_view kStyles[] = {"dddw", "ddlb", "checkbox", "radiobuttons", "editmask"};
  for (auto st : kStyles) {
    std::string prefix = std::string(st) + ".";
    for (const auto& a : control.attributes.items())
      if (starts_with_ci(a.name, prefix)) return std::string(st);
  }
  return "edit";
}

}  // namespace detail

using detail::edit_style;

namespace {

std::string yes_no(bool b) { return b ? "yes" : "no"; }

// The empty result means the text is neither, which lets apply_assignment refuse the value instead
// of taking it for "no".
std::optional<bool> parse_yes_no(std::string_view v) {
  if (platform::iequals(v, "yes") || platform::iequals(v, "true") || v == "1") return true;
  if (platform::iequals(v, "no") || platform::iequals(v, "false") || v == "0") return false;
  return std::nullopt;
}

bool is_band_name(std::string_view k) {
  static constexpr std::string_view kBands[] = {"header", "summary", "footer", "detail"};
  for (auto b : kBands)
    if (platform::iequals(k, b)) return true;
  return false;
}

// Attributes a control may be given by Modify even when it has none yet.
bool known_control_attribute(std::string_view a) {
  // Names are compared whole here, so a dotted name such as "height.autosize" needs its own entry
  // unless one of the prefixes below covers it.
  static constexpr std::string_view kNames[] = {"band",
                                                "alignment",
                                                "text",
                                                "border",
                                                "color",
                                                "x",
                                                "y",
                                                "height",
                                                "width",
                                                "format",
                                                "visible",
                                                "tabsequence",
                                                "expression",
                                                "pointer",
                                                "tag",
                                                "protect",
                                                "moveable",
                                                "resizeable",
                                                "slideleft",
                                                "slideup",
                                                "height.autosize",
                                                "criteria.required",
                                                "tooltip",
                                                "transparency",
                                                "accessiblename",
                                                "accessibledescription",
                                                "accessiblerole",
                                                "hidesnaked",
                                                "limit",
                                                "initial"};
  static constexpr std::string_view kPrefixes[] = {"font.", "background.", "edit.",         "dddw.",
                                                   "ddlb.", "checkbox.",   "radiobuttons.", "editmask.",
                                                   "html.", "criteria.",   "tooltip."};
  for (auto n : kNames)
    if (platform::iequals(a, n)) return true;
  // Something must follow the prefix: "font.face" passes, "font." does not.
  for (auto p : kPrefixes)
    if (starts_with_ci(a, p) && a.size() > p.size()) return true;
  return false;
}

// The name becomes the key under which a value is stored, so blanks, quotes, "=" and parentheses
// are refused.
bool valid_attribute_name(std::string_view a) {
  if (a.empty()) return false;
  for (char c : a) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (!ok) return false;
  }
  return a.front() != '.' && a.back() != '.';
}

// Splits "a.b.c" at the first dot.
std::pair<std::string_view, std::string_view> split_first(std::string_view p) {
  // "b1.font.face" gives "b1" and "font.face". Without a dot the second part is empty, which
  // callers take as no property given. Both parts are views into p.
  auto dot = p.find('.');
  if (dot == std::string_view::npos) return {p, {}};
  return {p.substr(0, dot), p.substr(dot + 1)};
}

// Answers from the keyword first, then from the stored attributes, then from defaults. "!" is the
// answer for a property that is not there.
std::string control_property(const Section& c, std::string_view prop) {
  if (platform::iequals(prop, "type")) return platform::lower(c.keyword);
  // Asked before the stored attributes, so that a column without an explicit edit.style still
  // reports the inferred one.
  if (platform::iequals(prop, "edit.style") && platform::iequals(c.keyword, "column")) return edit_style(c);
  if (auto v = c.attributes.get(prop)) return *v;
  // A control that says nothing about visibility reads as visible.
  if (platform::iequals(prop, "visible")) return "1";
  return "!";
}

// The index counts from 0 and must be valid, as it is used unchecked. The table's own fields come
// first, so a control attribute called "key" or "name" does not hide them.
std::string column_property(const DataWindowObject& o, int index, std::string_view prop) {
  const TableColumn& col = o.table.columns[index];
  if (platform::iequals(prop, "name")) return col.name;
  if (platform::iequals(prop, "dbname")) return col.dbname;
  if (platform::iequals(prop, "coltype")) return col.type.to_string();
  if (platform::iequals(prop, "id")) return std::to_string(index + 1);
  if (platform::iequals(prop, "key")) return yes_no(col.key);
  if (platform::iequals(prop, "update")) return yes_no(col.update);
  if (platform::iequals(prop, "identity")) return yes_no(col.identity);
  if (platform::iequals(prop, "updatewhereclause")) return yes_no(col.updatewhereclause);
  const Section* c = o.column_control(index);
  // A column may stand in the table without a control showing it. Its type is then given as
  // "column" and other properties come from the extra attributes of the table column, which are
  // not consulted when a control exists.
  if (!c) {
    if (platform::iequals(prop, "type")) return "column";
    if (auto v = col.extra.get(prop)) return *v;
    return "!";
  }
  return control_property(*c, prop);
}

// One change asked of Modify. The quoted flag records how the value was written, so that a newly
// added attribute can be stored in the same style.
struct Assignment {
  std::string path;
  std::string value;
  bool quoted = false;
};

// `path=value path=value ...`; quoted values with "~" escapes.
Status parse_assignments(std::string_view s, std::vector<Assignment>* out) {
  std::size_t i = 0;
  for (;;) {
    while (i < s.size() && platform::is_blank_or_newline(s[i])) ++i;
    if (i >= s.size()) break;
    Assignment a;
    std::size_t start = i;
    while (i < s.size() && !platform::is_blank_or_newline(s[i]) && s[i] != '=') ++i;
    a.path = std::string(s.substr(start, i - start));
    // Reached when the text has "=" where a name should start. Positions in the message count from
    // 1, so "=5" reports 1.
    if (a.path.empty()) return Status::invalid("property expected at " + std::to_string(start + 1));
    while (i < s.size() && platform::is_blank_or_newline(s[i])) ++i;
    if (i >= s.size() || s[i] != '=') return Status::invalid("\"=\" expected after " + a.path);
    // Blanks are allowed on both sides of "=". As a result "a= b=2" is one assignment, giving a
    // the value "b=2".
    ++i;
    while (i < s.size() && platform::is_blank_or_newline(s[i])) ++i;
    if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
      char q = s[i++];
      // The search for the closing quote steps over "~" together with the character after it, so
      // an escaped quote stays inside. The escapes are decoded after the end is known.
      std::size_t from = i;
      while (i < s.size() && s[i] != q) i += s[i] == '~' ? 2 : 1;
      if (i >= s.size()) return Status::invalid("unterminated quoted value for " + a.path);
      auto text = platform::read_tilde_escapes(s.substr(from, i - from));
      if (!text) return Status::invalid("bad ~ escape in the value of " + a.path);
      a.value = std::move(*text);
      a.quoted = true;
      ++i;
      // "a="1"b=2" is refused here. This is also how a statement with unescaped inner quotes
      // usually fails, which sends Modify to the single_quoted reading.
      if (i < s.size() && !platform::is_blank_or_newline(s[i]))
        return Status::invalid("blank expected after the value of " + a.path);
    } else {
      std::size_t from = i;
      while (i < s.size() && !platform::is_blank_or_newline(s[i])) ++i;
      // A bare value runs to the next blank and is taken as written, with no escapes decoded. It
      // may contain "=" and is empty when the text ends after the "=".
      a.value = std::string(s.substr(from, i - from));
    }
    out->push_back(std::move(a));
  }
  // Text that is empty or blank is an error, not a change that does nothing.
  if (out->empty()) return Status::invalid("nothing to modify");
  return Status::success();
}

// One assignment of a quoted value: `path = "...."` where the text ends
// with the opening quote character; the value is everything in between.
std::optional<Assignment> single_quoted(std::string_view s) {
  // Follows the same steps as parse_assignments up to the opening quote, but answers nullopt
  // instead of a message, since this is a second reading that may simply not apply.
  std::size_t i = 0;
  while (i < s.size() && platform::is_blank_or_newline(s[i])) ++i;
  std::size_t start = i;
  while (i < s.size() && !platform::is_blank_or_newline(s[i]) && s[i] != '=') ++i;
  if (i == start) return std::nullopt;
  Assignment a;
  a.path = std::string(s.substr(start, i - start));
  while (i < s.size() && platform::is_blank_or_newline(s[i])) ++i;
  if (i >= s.size() || s[i] != '=') return std::nullopt;
  ++i;
  while (i < s.size() && platform::is_blank_or_newline(s[i])) ++i;
  if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return std::nullopt;
  char q = s[i];
  // Searches for the closing quote from the back, so quotes inside the text need no escape.
  // Trailing blanks are dropped first.
  std::size_t end = s.size();
  while (end > i + 1 && platform::is_blank_or_newline(s[end - 1])) --end;
  // The first test keeps a lone quote from serving as both the opening and the closing one.
  if (end <= i + 1 || s[end - 1] != q) return std::nullopt;
  // For p="ab" the quote is at i = 2 and end is 6, so 2 characters are taken from position 3.
  // Escapes stay as written.
  a.value = std::string(s.substr(i + 1, end - 1 - (i + 1)));
  a.quoted = true;
  return a;
}

}  // namespace

// --- Describe ------------------------------------------------------------------

std::string DataWindow::describe_one(std::string_view path) const {
  // Answered before the object check, because without an object the syntax is empty text rather
  // than "!".
  if (platform::iequals(path, "datawindow.syntax")) return object_ ? write_syntax(*object_) : "";
  if (!object_) return platform::iequals(path, "datawindow.processing") ? "" : "!";
  const DataWindowObject& o = *object_;

  // evaluate('getrow()', n)
  if (starts_with_ci(path, "evaluate(")) {
    // The 9 characters of "evaluate(" are cut off, and the closing parenthesis must be the last
    // character of the path.
    std::string_view inner = path.substr(9);
    if (inner.empty() || inner.back() != ')') return "!";
    inner.remove_suffix(1);
    // The last comma separates the row, because the expression may hold commas of its own: in
    // evaluate('f(a, b)', 3) the row is 3.
    auto comma = inner.rfind(',');
    if (comma == std::string_view::npos) return "!";
    std::string e = platform::trim(inner.substr(0, comma));
    // The expression must open and close with the same quote. The length test keeps a single quote
    // character from matching itself.
    if (e.size() < 2 || (e.front() != '\'' && e.front() != '"') || e.back() != e.front()) return "!";
    auto row = to_long(platform::trim(inner.substr(comma + 1)));
    if (!row) return "!";
    auto v = evaluate_compute(std::string_view(e).substr(1, e.size() - 2), *row);
    return v ? v->to_text() : "!";
  }

  if (starts_with_ci(path, "datawindow.")) {
    std::string_view rest = path.substr(11);
    if (platform::iequals(rest, "processing")) return o.processing();
    if (platform::iequals(rest, "column.count")) return std::to_string(o.table.columns.size());
    if (starts_with_ci(rest, "table.")) {
      std::string_view t = rest.substr(6);
      // A missing statement reads as empty text, not "!", since the property itself exists.
      if (platform::iequals(t, "select")) return o.table.retrieve.value_or("");
      if (platform::iequals(t, "procedure")) return o.table.procedure.value_or("");
      if (platform::iequals(t, "updatetable")) return o.table.update_table;
      if (platform::iequals(t, "updatewhere")) return std::to_string(static_cast<int>(o.table.update_where));
      if (platform::iequals(t, "updatekeyinplace")) return yes_no(o.table.update_key_in_place);
      // One line for each argument, its name and type separated by a tab, with no newline after
      // the last.
      if (platform::iequals(t, "arguments")) {
        std::string out;
        for (std::size_t i = 0; i < o.table.arguments.size(); ++i) {
          if (i) out += '\n';
          out += o.table.arguments[i].name + '\t' + o.table.arguments[i].type;
        }
        return out;
      }
      if (auto v = o.table.extra.get(t)) return *v;
      return "!";
    }
    auto [first, tail] = split_first(rest);
    // Both parts are needed: "detail.height" asks the detail band, while "detail" alone falls
    // through to the header attributes.
    if (!tail.empty() && is_band_name(first)) {
      const Section* b = o.band(first);
      if (!b) return "!";
      if (auto v = b->attributes.get(tail)) return *v;
      return "!";
    }
    // Whatever is neither a table nor a band property is looked up in the header under its full
    // dotted name.
    if (auto v = o.header.get(rest)) return *v;
    return "!";
  }

  auto [name, prop] = split_first(path);
  if (prop.empty()) return "!";
  if (!name.empty() && name[0] == '#') {
    // "#3" names the third column. The number counts from 1, so 0 can stand for no such column and
    // 1 is taken off for the index.
    int n = column_number(name);
    if (n == 0) return "!";
    return column_property(o, n - 1, prop);
  }
  // Columns are asked before controls, so a column hides a control of the same name. Modify
  // resolves names in the same order.
  if (int idx = o.table.column_index(name); idx >= 0) return column_property(o, idx, prop);
  if (const Section* c = o.control(name)) return control_property(*c, prop);
  return "!";
}

std::string DataWindow::Describe(std::string_view paths) const {
  // Paths are separated by blanks outside quotes and parentheses.
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < paths.size()) {
    while (i < paths.size() && platform::is_blank_or_newline(paths[i])) ++i;
    if (i >= paths.size()) break;
    std::size_t start = i;
    int depth = 0;
    char q = 0;
    // Finds the end of one path. In evaluate('a b', 1) neither blank splits, the first being
    // inside quotes and the second inside parentheses.
    while (i < paths.size()) {
      char c = paths[i];
      if (q) {
        // Only the quote character that opened the text closes it, so the other kind may appear
        // inside.
        if (c == q) q = 0;
      } else if (c == '\'' || c == '"') {
        q = c;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        --depth;
      } else if (depth <= 0 && platform::is_blank_or_newline(c)) {
        break;
      }
      ++i;
    }
    parts.push_back(paths.substr(start, i - start));
  }
  if (parts.empty()) return "!";
  // A single path gives its bare answer. Several give one line each, and an answer may itself
  // contain newlines, as the table arguments do.
  if (parts.size() == 1) return describe_one(parts[0]);
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    std::string v = describe_one(parts[k]);
    if (k) out += '\n';
    out += v;
    // The "!" is kept in the result and the remaining paths are not asked: if the second of three
    // fails, the answer is the first value and "!".
    if (v == "!") break;
  }
  return out;
}

// --- Modify --------------------------------------------------------------------

Status DataWindow::apply_assignment(DataWindowObject& o, std::string_view path, const std::string& value, bool quoted,
                                    std::vector<std::string>* dropped) const {
  // Changes o, which Modify passes as a working copy, and not the object held by this DataWindow.
  // Columns whose child must go are reported through dropped, so that nothing outside the copy is
  // touched before the whole list has succeeded.
  auto unknown = [&] { return Status::invalid("unknown property \"" + std::string(path) + "\""); };
  if (starts_with_ci(path, "datawindow.")) {
    std::string_view rest = path.substr(11);
    if (starts_with_ci(rest, "table.")) {
      std::string_view t = rest.substr(6);
      if (platform::iequals(t, "select")) {
        o.table.retrieve = value;
      } else if (platform::iequals(t, "procedure")) {
        o.table.procedure = value;
      } else if (platform::iequals(t, "updatetable")) {
        o.table.update_table = value;
      } else if (platform::iequals(t, "updatewhere")) {
        // After this test the value is exactly one digit, so subtracting '0' gives 0, 1 or 2 for
        // the cast.
        if (value != "0" && value != "1" && value != "2") return Status::invalid("updatewhere must be 0, 1 or 2");
        o.table.update_where = static_cast<UpdateWhere>(value[0] - '0');
      } else if (platform::iequals(t, "updatekeyinplace")) {
        auto b = parse_yes_no(value);
        if (!b) return Status::invalid("yes or no expected for " + std::string(path));
        o.table.update_key_in_place = *b;
      } else {
        return unknown();
      }
      return Status::success();
    }
    // These answers are produced by Describe from other data or fix the kind of object, so they
    // are refused before the header would accept them as plain attributes.
    if (platform::iequals(rest, "syntax") || platform::iequals(rest, "column.count") ||
        platform::iequals(rest, "processing"))
      return Status::invalid("\"" + std::string(path) + "\" cannot be changed");
    auto [first, tail] = split_first(rest);
    if (!tail.empty() && is_band_name(first)) {
      Section* b = o.band(first);
      if (!b || !valid_attribute_name(tail)) return unknown();
      // An existing attribute keeps its quoting style (nullopt); a new one takes the style used in
      // the Modify text.
      b->attributes.set(tail, value, b->attributes.find(tail) ? std::nullopt : std::optional<bool>(quoted));
      return Status::success();
    }
    if (!valid_attribute_name(rest)) return unknown();
    // Unlike a control, the header takes a new attribute under any well-formed name.
    o.header.set(rest, value, o.header.find(rest) ? std::nullopt : std::optional<bool>(quoted));
    return Status::success();
  }

  auto [name, prop] = split_first(path);
  if (prop.empty()) return unknown();
  int idx = -1;
  if (!name.empty() && name[0] == '#') {
    auto n = to_long(name.substr(1));
    // The range is checked before the narrowing to int: with 5 columns, "#5" gives index 4 and
    // "#6" is unknown.
    if (!n || *n < 1 || *n > static_cast<long>(o.table.columns.size())) return unknown();
    idx = static_cast<int>(*n - 1);
  } else {
    idx = o.table.column_index(name);
  }
  Section* control = nullptr;
  if (idx >= 0) {
    TableColumn& col = o.table.columns[idx];
    if (platform::iequals(prop, "dbname")) {
      col.dbname = value;
      return Status::success();
    }
    // Selects the flag to change by pointer, so that the four yes/no properties share one parse
    // and one error message. Null means the property is something else.
    bool* flag = platform::iequals(prop, "key")                 ? &col.key
                 : platform::iequals(prop, "update")            ? &col.update
                 : platform::iequals(prop, "identity")          ? &col.identity
                 : platform::iequals(prop, "updatewhereclause") ? &col.updatewhereclause
                                                                : nullptr;
    if (flag) {
      auto b = parse_yes_no(value);
      if (!b) return Status::invalid("yes or no expected for " + std::string(path));
      *flag = *b;
      return Status::success();
    }
    if (platform::iequals(prop, "name") || platform::iequals(prop, "coltype") || platform::iequals(prop, "id"))
      return Status::invalid("\"" + std::string(path) + "\" cannot be changed");
    // The search is written for const objects, but o is not const here, so the control found may
    // be changed.
    control = const_cast<Section*>(o.column_control(idx));
    if (!control) return unknown();
  } else {
    control = o.control(name);
    if (!control) return Status::invalid("unknown object \"" + std::string(name) + "\"");
  }
  // Also covers controls that are not columns. These properties identify the control or decide its
  // kind, and lookups such as column_control depend on name and id.
  if (platform::iequals(prop, "name") || platform::iequals(prop, "type") || platform::iequals(prop, "id") ||
      platform::iequals(prop, "edit.style"))
    return Status::invalid("\"" + std::string(path) + "\" cannot be changed");
  // An attribute already present may be changed whatever its name, while a new one must be on the
  // known list. This turns a misspelt property into an error.
  if (!valid_attribute_name(prop) || (!control->attributes.find(prop) && !known_control_attribute(prop)))
    return unknown();
  // A new dddw.name makes the column's present child outdated. The old name must be read before
  // set replaces it, and a change of case alone does not count.
  if (platform::iequals(prop, "dddw.name") && idx >= 0) {
    auto old = control->attributes.get("dddw.name");
    if (!old || !platform::iequals(*old, value)) dropped->push_back(platform::lower(o.table.columns[idx].name));
  }
  control->attributes.set(prop, value, control->attributes.find(prop) ? std::nullopt : std::optional<bool>(quoted));
  return Status::success();
}

// Returns empty text on success and the error message otherwise. The text is read in two ways, as
// a list of assignments and as a single quoted value.
std::string DataWindow::Modify(std::string_view text) {
  if (!object_) return "no DataWindow object";
  std::vector<Assignment> parsed;
  Status pst = parse_assignments(text, &parsed);
  std::optional<Assignment> single = single_quoted(text);
  // When both readings see one assignment, the single one is used, which takes the text between
  // the outer quotes as it stands.
  if (pst && parsed.size() == 1 && single) parsed = {*single};

  auto apply_all = [&](const std::vector<Assignment>& list) -> Status {
    // The whole list is applied to a copy, which replaces the object after the last assignment has
    // succeeded. A failure in the third leaves the first two without effect.
    DataWindowObject copy = *object_;
    std::vector<std::string> dropped;
    for (const auto& a : list)
      if (Status st = apply_assignment(copy, a.path, a.value, a.quoted, &dropped); !st) return st;
    *object_ = std::move(copy);
    // Done after the copy has been taken over, so a failed Modify loses no child.
    for (const auto& c : dropped) drop_child(c);
    return Status::success();
  };

  // The single-assignment reading stands in when the text does not read as
  // assignments at all, or when it is a statement (whose quotes may make it
  // look like several assignments) and that reading fails.
  Status st = pst ? apply_all(parsed) : pst;
  // There is no second try when the list held one assignment, as the single reading was then
  // already used. Select="WHERE b = "x"" does get here: the quote before x ends the first value
  // without a blank after it, so the list reading fails.
  if (!st && single && !(parsed.size() == 1 && pst)) {
    const bool statement = platform::iequals(single->path, "DataWindow.Table.Select") ||
                           platform::iequals(single->path, "DataWindow.Table.Procedure");
    if (!pst || statement) st = apply_all({*single});
  }
  // If the second reading was tried, this is its message and not that of the first.
  if (!st) return st.message();
  changed();
  return "";
}

std::string DataWindow::GetSQLSelect() const {
  if (!object_) return "";
  return object_->table.retrieve.value_or("");
}

// Replaces the statement as given, without reading or checking it. Returns 1, or -1 when no object
// is loaded.
int DataWindow::SetSQLSelect(std::string_view statement) {
  if (!object_) return -1;
  object_->table.retrieve = std::string(statement);
  return 1;
}

// Empty text stands both for no object and for an object without a procedure.
std::string DataWindow::TableProcedure() const {
  if (!object_) return "";
  return object_->table.procedure.value_or("");
}

}  // namespace datawindow

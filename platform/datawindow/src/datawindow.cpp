#include "datawindow/datawindow.h"

#include <algorithm>
#include <atomic>
#include <charconv>

#include "datawindow/changes.h"
#include "datawindow/display.h"
#include "datawindow/fullstate.h"
#include "datawindow/library.h"
#include "datawindow/syntax.h"
#include "platform/text.h"

namespace datawindow {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && platform::iequals(s.substr(0, prefix.size()), prefix);
}

std::optional<long> to_long(std::string_view s) {
  long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string yes_no(bool b) { return b ? "yes" : "no"; }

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
  static constexpr std::string_view kNames[] = {
      "band", "alignment", "text", "border", "color", "x", "y", "height", "width", "format", "visible",
      "tabsequence", "expression", "pointer", "tag", "protect", "moveable", "resizeable", "slideleft",
      "slideup", "height.autosize", "criteria.required", "tooltip", "transparency", "accessiblename",
      "accessibledescription", "accessiblerole", "hidesnaked", "limit", "initial"};
  static constexpr std::string_view kPrefixes[] = {"font.", "background.", "edit.", "dddw.", "ddlb.",
                                                   "checkbox.", "radiobuttons.", "editmask.", "html.",
                                                   "criteria.", "tooltip."};
  for (auto n : kNames)
    if (platform::iequals(a, n)) return true;
  for (auto p : kPrefixes)
    if (starts_with_ci(a, p) && a.size() > p.size()) return true;
  return false;
}

bool valid_attribute_name(std::string_view a) {
  if (a.empty()) return false;
  for (char c : a) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (!ok) return false;
  }
  return a.front() != '.' && a.back() != '.';
}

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

// Splits "a.b.c" at the first dot.
std::pair<std::string_view, std::string_view> split_first(std::string_view p) {
  auto dot = p.find('.');
  if (dot == std::string_view::npos) return {p, {}};
  return {p.substr(0, dot), p.substr(dot + 1)};
}

std::string control_property(const Section& c, std::string_view prop) {
  if (platform::iequals(prop, "type")) return platform::lower(c.keyword);
  if (platform::iequals(prop, "edit.style") && platform::iequals(c.keyword, "column")) return edit_style(c);
  if (auto v = c.attributes.get(prop)) return *v;
  if (platform::iequals(prop, "visible")) return "1";
  return "!";
}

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
  if (!c) {
    if (platform::iequals(prop, "type")) return "column";
    if (auto v = col.extra.get(prop)) return *v;
    return "!";
  }
  return control_property(*c, prop);
}

struct Assignment {
  std::string path;
  std::string value;
  bool quoted = false;
};

// `path=value path=value ...`; quoted values with "~" escapes.
Status parse_assignments(std::string_view s, std::vector<Assignment>* out) {
  std::size_t i = 0;
  for (;;) {
    while (i < s.size() && is_space(s[i])) ++i;
    if (i >= s.size()) break;
    Assignment a;
    std::size_t start = i;
    while (i < s.size() && !is_space(s[i]) && s[i] != '=') ++i;
    a.path = std::string(s.substr(start, i - start));
    if (a.path.empty()) return Status::Error("property expected at " + std::to_string(start + 1));
    while (i < s.size() && is_space(s[i])) ++i;
    if (i >= s.size() || s[i] != '=') return Status::Error("\"=\" expected after " + a.path);
    ++i;
    while (i < s.size() && is_space(s[i])) ++i;
    if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
      char q = s[i++];
      std::size_t from = i;
      while (i < s.size() && s[i] != q) i += s[i] == '~' ? 2 : 1;
      if (i >= s.size()) return Status::Error("unterminated quoted value for " + a.path);
      a.value = unescape(s.substr(from, i - from));
      a.quoted = true;
      ++i;
      if (i < s.size() && !is_space(s[i])) return Status::Error("blank expected after the value of " + a.path);
    } else {
      std::size_t from = i;
      while (i < s.size() && !is_space(s[i])) ++i;
      a.value = std::string(s.substr(from, i - from));
    }
    out->push_back(std::move(a));
  }
  if (out->empty()) return Status::Error("nothing to modify");
  return Status::Ok();
}

// One assignment of a quoted value: `path = "...."` where the text ends
// with the opening quote character; the value is everything in between.
std::optional<Assignment> single_quoted(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  std::size_t start = i;
  while (i < s.size() && !is_space(s[i]) && s[i] != '=') ++i;
  if (i == start) return std::nullopt;
  Assignment a;
  a.path = std::string(s.substr(start, i - start));
  while (i < s.size() && is_space(s[i])) ++i;
  if (i >= s.size() || s[i] != '=') return std::nullopt;
  ++i;
  while (i < s.size() && is_space(s[i])) ++i;
  if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return std::nullopt;
  char q = s[i];
  std::size_t end = s.size();
  while (end > i + 1 && is_space(s[end - 1])) --end;
  if (end <= i + 1 || s[end - 1] != q) return std::nullopt;
  a.value = std::string(s.substr(i + 1, end - 1 - (i + 1)));
  a.quoted = true;
  return a;
}

std::atomic<long> g_live_stores{0};
std::atomic<long> g_created_stores{0};

}  // namespace

// --- Row ---------------------------------------------------------------

std::string_view to_string(Buffer b) {
  switch (b) {
    case Buffer::Primary: return "primary";
    case Buffer::Filter: return "filter";
    case Buffer::Delete: return "delete";
  }
  return "?";
}

std::string_view to_string(RowStatus s) {
  switch (s) {
    case RowStatus::NotModified: return "NotModified!";
    case RowStatus::DataModified: return "DataModified!";
    case RowStatus::New: return "New!";
    case RowStatus::NewModified: return "NewModified!";
  }
  return "?";
}

bool Row::any_modified() const {
  for (auto m : modified_)
    if (m) return true;
  return false;
}

void Row::ensure_marks() {
  if (modified_.empty()) {
    originals_.resize(values_.size());
    modified_.assign(values_.size(), 0);
  }
}

void Row::set(std::size_t col, Value v) {
  if (!modified(col)) {
    ensure_marks();
    originals_[col] = std::move(values_[col]);
    modified_[col] = 1;
  }
  values_[col] = std::move(v);
  if (status_ == RowStatus::NotModified) status_ = RowStatus::DataModified;
  else if (status_ == RowStatus::New) status_ = RowStatus::NewModified;
}

void Row::set_with_original(std::size_t col, Value current, Value original) {
  ensure_marks();
  values_[col] = std::move(current);
  originals_[col] = std::move(original);
  modified_[col] = 1;
}

void Row::reset_update() {
  originals_ = {};
  modified_ = {};
  status_ = RowStatus::NotModified;
}

// --- DataWindow: object ------------------------------------------------------

DataWindow::DataWindow() = default;
DataWindow::~DataWindow() = default;

void DataWindow::changed() {
  if (observer_ && redraw_on()) observer_();
}

void DataWindow::drop_children() { children_.clear(); }

void DataWindow::replace(std::unique_ptr<DataWindowObject> object) {
  drop_children();
  object_ = std::move(object);
  for (auto& b : buffers_) b.clear();
  current_row_ = 0;
  current_column_ = 0;
  pending_edit_.reset();
}

void DataWindow::SetDataObject(std::string_view name) {
  data_object_ = std::string(name);
  auto found = find_object(name);
  replace(found ? std::make_unique<DataWindowObject>(*found) : nullptr);
  changed();
}

int DataWindow::Create(std::string_view syntax, std::string* error) {
  auto obj = std::make_unique<DataWindowObject>();
  Status st = parse_syntax(syntax, obj.get());
  if (!st) {
    if (error) *error = st.ToString();
    return -1;
  }
  replace(std::move(obj));
  changed();
  return 1;
}

void DataWindow::Create(DataWindowObject object) {
  replace(std::make_unique<DataWindowObject>(std::move(object)));
  changed();
}

void DataWindow::ClearObject() {
  replace(nullptr);
  changed();
}

std::size_t DataWindow::ColumnCount() const { return object_ ? object_->table.columns.size() : 0; }

int DataWindow::column_number(std::string_view name) const {
  if (!object_) return 0;
  if (!name.empty() && name[0] == '#') {
    auto n = to_long(name.substr(1));
    if (n && *n >= 1 && *n <= static_cast<long>(ColumnCount())) return static_cast<int>(*n);
    return 0;
  }
  return object_->table.column_index(name) + 1;
}

// --- Describe ------------------------------------------------------------------

std::string DataWindow::describe_one(std::string_view path) const {
  if (platform::iequals(path, "datawindow.syntax")) return object_ ? write_syntax(*object_) : "";
  if (!object_) return platform::iequals(path, "datawindow.processing") ? "" : "!";
  const DataWindowObject& o = *object_;

  // evaluate('getrow()', n)
  if (starts_with_ci(path, "evaluate(")) {
    std::string_view inner = path.substr(9);
    if (inner.empty() || inner.back() != ')') return "!";
    inner.remove_suffix(1);
    auto comma = inner.rfind(',');
    if (comma == std::string_view::npos) return "!";
    std::string e = platform::trim(inner.substr(0, comma));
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
      if (platform::iequals(t, "select")) return o.table.retrieve.value_or("");
      if (platform::iequals(t, "procedure")) return o.table.procedure.value_or("");
      if (platform::iequals(t, "updatetable")) return o.table.update_table;
      if (platform::iequals(t, "updatewhere")) return std::to_string(static_cast<int>(o.table.update_where));
      if (platform::iequals(t, "updatekeyinplace")) return yes_no(o.table.update_key_in_place);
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
    if (!tail.empty() && is_band_name(first)) {
      const Section* b = o.band(first);
      if (!b) return "!";
      if (auto v = b->attributes.get(tail)) return *v;
      return "!";
    }
    if (auto v = o.header.get(rest)) return *v;
    return "!";
  }

  auto [name, prop] = split_first(path);
  if (prop.empty()) return "!";
  if (!name.empty() && name[0] == '#') {
    int n = column_number(name);
    if (n == 0) return "!";
    return column_property(o, n - 1, prop);
  }
  if (int idx = o.table.column_index(name); idx >= 0) return column_property(o, idx, prop);
  if (const Section* c = o.control(name)) return control_property(*c, prop);
  return "!";
}

std::string DataWindow::Describe(std::string_view paths) const {
  // Paths are separated by blanks outside quotes and parentheses.
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < paths.size()) {
    while (i < paths.size() && is_space(paths[i])) ++i;
    if (i >= paths.size()) break;
    std::size_t start = i;
    int depth = 0;
    char q = 0;
    while (i < paths.size()) {
      char c = paths[i];
      if (q) {
        if (c == q) q = 0;
      } else if (c == '\'' || c == '"') {
        q = c;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        --depth;
      } else if (depth <= 0 && is_space(c)) {
        break;
      }
      ++i;
    }
    parts.push_back(paths.substr(start, i - start));
  }
  if (parts.empty()) return "!";
  if (parts.size() == 1) return describe_one(parts[0]);
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    std::string v = describe_one(parts[k]);
    if (k) out += '\n';
    out += v;
    if (v == "!") break;
  }
  return out;
}

// --- Modify --------------------------------------------------------------------

Status DataWindow::apply_assignment(DataWindowObject& o, std::string_view path, const std::string& value,
                                    bool quoted, std::vector<std::string>* dropped) const {
  auto unknown = [&] { return Status::Error("unknown property \"" + std::string(path) + "\""); };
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
        if (value != "0" && value != "1" && value != "2") return Status::Error("updatewhere must be 0, 1 or 2");
        o.table.update_where = static_cast<UpdateWhere>(value[0] - '0');
      } else if (platform::iequals(t, "updatekeyinplace")) {
        auto b = parse_yes_no(value);
        if (!b) return Status::Error("yes or no expected for " + std::string(path));
        o.table.update_key_in_place = *b;
      } else {
        return unknown();
      }
      return Status::Ok();
    }
    if (platform::iequals(rest, "syntax") || platform::iequals(rest, "column.count") ||
        platform::iequals(rest, "processing"))
      return Status::Error("\"" + std::string(path) + "\" cannot be changed");
    auto [first, tail] = split_first(rest);
    if (!tail.empty() && is_band_name(first)) {
      Section* b = o.band(first);
      if (!b || !valid_attribute_name(tail)) return unknown();
      b->attributes.set(tail, value, b->attributes.find(tail) ? std::nullopt : std::optional<bool>(quoted));
      return Status::Ok();
    }
    if (!valid_attribute_name(rest)) return unknown();
    o.header.set(rest, value, o.header.find(rest) ? std::nullopt : std::optional<bool>(quoted));
    return Status::Ok();
  }

  auto [name, prop] = split_first(path);
  if (prop.empty()) return unknown();
  int idx = -1;
  if (!name.empty() && name[0] == '#') {
    auto n = to_long(name.substr(1));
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
      return Status::Ok();
    }
    bool* flag = platform::iequals(prop, "key")                 ? &col.key
                 : platform::iequals(prop, "update")            ? &col.update
                 : platform::iequals(prop, "identity")          ? &col.identity
                 : platform::iequals(prop, "updatewhereclause") ? &col.updatewhereclause
                                                                : nullptr;
    if (flag) {
      auto b = parse_yes_no(value);
      if (!b) return Status::Error("yes or no expected for " + std::string(path));
      *flag = *b;
      return Status::Ok();
    }
    if (platform::iequals(prop, "name") || platform::iequals(prop, "coltype") || platform::iequals(prop, "id"))
      return Status::Error("\"" + std::string(path) + "\" cannot be changed");
    control = const_cast<Section*>(o.column_control(idx));
    if (!control) return unknown();
  } else {
    control = o.control(name);
    if (!control) return Status::Error("unknown object \"" + std::string(name) + "\"");
  }
  if (platform::iequals(prop, "name") || platform::iequals(prop, "type") || platform::iequals(prop, "id") ||
      platform::iequals(prop, "edit.style"))
    return Status::Error("\"" + std::string(path) + "\" cannot be changed");
  if (!valid_attribute_name(prop) || (!control->attributes.find(prop) && !known_control_attribute(prop)))
    return unknown();
  if (platform::iequals(prop, "dddw.name") && idx >= 0) {
    auto old = control->attributes.get("dddw.name");
    if (!old || !platform::iequals(*old, value)) dropped->push_back(platform::lower(o.table.columns[idx].name));
  }
  control->attributes.set(prop, value, control->attributes.find(prop) ? std::nullopt : std::optional<bool>(quoted));
  return Status::Ok();
}

std::string DataWindow::Modify(std::string_view text) {
  if (!object_) return "no DataWindow object";
  std::vector<Assignment> parsed;
  Status pst = parse_assignments(text, &parsed);
  std::optional<Assignment> single = single_quoted(text);
  if (pst && parsed.size() == 1 && single) parsed = {*single};

  auto apply_all = [&](const std::vector<Assignment>& list) -> Status {
    DataWindowObject copy = *object_;
    std::vector<std::string> dropped;
    for (const auto& a : list)
      if (Status st = apply_assignment(copy, a.path, a.value, a.quoted, &dropped); !st) return st;
    *object_ = std::move(copy);
    for (const auto& c : dropped) children_.erase(c);
    return Status::Ok();
  };

  // The single-assignment reading stands in when the text does not read as
  // assignments at all, or when it is a statement (whose quotes may make it
  // look like several assignments) and that reading fails.
  Status st = pst ? apply_all(parsed) : pst;
  if (!st && single && !(parsed.size() == 1 && pst)) {
    const bool statement = platform::iequals(single->path, "DataWindow.Table.Select") ||
                           platform::iequals(single->path, "DataWindow.Table.Procedure");
    if (!pst || statement) st = apply_all({*single});
  }
  if (!st) return st.message();
  changed();
  return "";
}

std::string DataWindow::GetSQLSelect() const {
  if (!object_) return "";
  return object_->table.retrieve.value_or("");
}

int DataWindow::SetSQLSelect(std::string_view statement) {
  if (!object_) return -1;
  object_->table.retrieve = std::string(statement);
  return 1;
}

std::string DataWindow::TableProcedure() const {
  if (!object_) return "";
  return object_->table.procedure.value_or("");
}

// --- Rows --------------------------------------------------------------------

long DataWindow::RowCount() const { return static_cast<long>(buffers_[0].size()); }
long DataWindow::FilteredCount() const { return static_cast<long>(buffers_[1].size()); }
long DataWindow::DeletedCount() const { return static_cast<long>(buffers_[2].size()); }

long DataWindow::ModifiedCount() const {
  long n = 0;
  for (int b = 0; b < 2; ++b)
    for (const Row& r : buffers_[b])
      if (r.status() == RowStatus::DataModified || r.status() == RowStatus::NewModified) ++n;
  return n;
}

long DataWindow::InsertRow(long before) {
  if (!object_) return -1;
  auto& rows = buf(Buffer::Primary);
  const long n = static_cast<long>(rows.size());
  if (before < 0 || before > n) return -1;
  long at = before == 0 ? n : before - 1;
  rows.insert(rows.begin() + at, Row(std::vector<Value>(ColumnCount()), RowStatus::New));
  if (current_row_ == 0) current_row_ = 1;
  else if (at < current_row_) ++current_row_;
  changed();
  return at + 1;
}

int DataWindow::DeleteRow(long row) {
  if (!object_) return -1;
  if (row == 0) row = current_row_;
  auto& rows = buf(Buffer::Primary);
  if (row < 1 || row > static_cast<long>(rows.size())) return -1;
  if (row == current_row_) pending_edit_.reset();
  Row r = std::move(rows[row - 1]);
  rows.erase(rows.begin() + (row - 1));
  if (r.status() == RowStatus::NotModified || r.status() == RowStatus::DataModified)
    buf(Buffer::Delete).push_back(std::move(r));
  if (row < current_row_) --current_row_;
  if (current_row_ > static_cast<long>(rows.size())) current_row_ = static_cast<long>(rows.size());
  changed();
  return 1;
}

int DataWindow::Reset() {
  if (!object_) return -1;
  for (auto& b : buffers_) b.clear();
  current_row_ = 0;
  pending_edit_.reset();
  changed();
  return 1;
}

Status DataWindow::AppendRetrievedRow(std::vector<Value> values) {
  if (!object_) return Status::Error("no DataWindow object");
  const auto& cols = object_->table.columns;
  if (values.size() != cols.size())
    return Status::Error("row has " + std::to_string(values.size()) + " values for " +
                         std::to_string(cols.size()) + " columns");
  for (std::size_t c = 0; c < values.size(); ++c) {
    if ((values[c].is_null() || values[c].kind() == cols[c].type.value_kind()) && is_valid(values[c])) continue;
    auto conv = coerce(values[c], cols[c].type);
    if (!conv) return Status::Error("value of column " + cols[c].name + " does not convert");
    values[c] = std::move(*conv);
  }
  buf(Buffer::Primary).emplace_back(std::move(values), RowStatus::NotModified);
  if (current_row_ == 0) current_row_ = 1;
  changed();
  return Status::Ok();
}

int DataWindow::ScrollToRow(long row) {
  if (!object_) return -1;
  const long n = RowCount();
  if (n == 0 || row < 1) return -1;
  if (row > n) row = n;
  if (row != current_row_ && AcceptText() != 1) return -1;
  current_row_ = row;
  changed();
  return 1;
}

int DataWindow::SetColumn(int column) {
  if (!object_ || column < 1 || column > static_cast<int>(ColumnCount())) return -1;
  if (column != current_column_ && AcceptText() != 1) return -1;
  current_column_ = column;
  return 1;
}

int DataWindow::SetColumn(std::string_view column) {
  int n = column_number(column);
  return n == 0 ? -1 : SetColumn(n);
}

// --- Items -------------------------------------------------------------------

const Row* DataWindow::GetRowData(long row, Buffer buffer) const {
  const auto& rows = buffers_[static_cast<int>(buffer)];
  if (row < 1 || row > static_cast<long>(rows.size())) return nullptr;
  return &rows[row - 1];
}

Value DataWindow::GetItem(long row, int column, Buffer buffer, bool original) const {
  const Row* r = GetRowData(row, buffer);
  if (!r || column < 1 || column > static_cast<int>(r->size())) return Value();
  return original ? r->original(column - 1) : r->value(column - 1);
}

Value DataWindow::GetItem(long row, std::string_view column, Buffer buffer, bool original) const {
  return GetItem(row, column_number(column), buffer, original);
}

std::string DataWindow::GetItemString(long row, std::string_view column, Buffer buffer, bool original) const {
  return GetItem(row, column, buffer, original).to_text();
}

std::optional<double> DataWindow::GetItemNumber(long row, std::string_view column, Buffer buffer,
                                                bool original) const {
  return GetItem(row, column, buffer, original).to_double();
}

int DataWindow::SetItem(long row, int column, const Value& value, Buffer buffer) {
  if (!object_) return -1;
  auto& rows = buf(buffer);
  if (row < 1 || row > static_cast<long>(rows.size())) return -1;
  if (column < 1 || column > static_cast<int>(ColumnCount())) return -1;
  auto conv = coerce(value, object_->table.columns[column - 1].type);
  if (!conv) return -1;
  rows[row - 1].set(column - 1, std::move(*conv));
  if (buffer == Buffer::Primary && row == current_row_ && column == current_column_) pending_edit_.reset();
  changed();
  return 1;
}

int DataWindow::SetItem(long row, std::string_view column, const Value& value, Buffer buffer) {
  return SetItem(row, column_number(column), value, buffer);
}

std::optional<RowStatus> DataWindow::GetItemStatus(long row, int column, Buffer buffer) const {
  const Row* r = GetRowData(row, buffer);
  if (!r || column < 0 || column > static_cast<int>(r->size())) return std::nullopt;
  if (column == 0) return r->status();
  return r->modified(column - 1) ? RowStatus::DataModified : RowStatus::NotModified;
}

int DataWindow::SetText(std::string_view text) {
  if (!object_ || current_row_ < 1 || current_row_ > RowCount() || current_column_ < 1) return -1;
  pending_edit_ = std::string(text);
  changed();
  return 1;
}

std::string DataWindow::GetText() const {
  if (pending_edit_) return *pending_edit_;
  return GetItem(current_row_, current_column_).to_text();
}

int DataWindow::AcceptText() {
  if (!pending_edit_) return 1;
  if (!object_ || current_row_ < 1 || current_row_ > RowCount() || current_column_ < 1 ||
      current_column_ > static_cast<int>(ColumnCount())) {
    pending_edit_.reset();
    return 1;
  }
  const auto& type = object_->table.columns[current_column_ - 1].type;
  auto v = value_from_text(*pending_edit_, type);
  if (!v) return -1;
  pending_edit_.reset();
  if (*v == buf(Buffer::Primary)[current_row_ - 1].value(current_column_ - 1)) return 1;
  buf(Buffer::Primary)[current_row_ - 1].set(current_column_ - 1, std::move(*v));
  changed();
  return 1;
}

int DataWindow::ResetUpdate() {
  if (!object_) return -1;
  buf(Buffer::Delete).clear();
  for (int b = 0; b < 2; ++b)
    for (Row& r : buffers_[b]) r.reset_update();
  return 1;
}

// --- States ------------------------------------------------------------------

long DataWindow::GetChanges(platform::blob& out) const {
  if (!object_) {
    out.clear();
    return -1;
  }
  const std::vector<Row>* b[3] = {&buffers_[0], &buffers_[1], &buffers_[2]};
  return encode_changes(*object_, b, out);
}

long DataWindow::GetFullState(platform::blob& out) const {
  if (!object_) return -1;
  const std::vector<Row>* b[3] = {&buffers_[0], &buffers_[1], &buffers_[2]};
  encode_full_state(data_object_, *object_, b, current_row_, out);
  return static_cast<long>(out.size());
}

long DataWindow::SetFullState(platform::byte_span state) {
  FullState st;
  if (!decode_full_state(state, &st)) return -1;
  replace(std::make_unique<DataWindowObject>(std::move(st.object)));
  for (int b = 0; b < 3; ++b) buffers_[b] = std::move(st.buffers[b]);
  current_row_ = st.current_row;
  if (!st.name.empty()) data_object_ = std::move(st.name);
  changed();
  return 1;
}

// --- Children and copies -----------------------------------------------------

int DataWindow::GetChild(std::string_view column, DataWindowChild** child) {
  if (child) *child = nullptr;
  if (!object_ || !child) return -1;
  int idx = object_->table.column_index(column);
  if (idx < 0) return -1;
  const Section* control = object_->column_control(idx);
  if (!control || edit_style(*control) != "dddw") return -1;
  auto name = control->attributes.get("dddw.name");
  if (!name || name->empty()) return -1;
  const std::string key = platform::lower(object_->table.columns[idx].name);
  auto it = children_.find(key);
  if (it != children_.end() && platform::iequals(it->second->DataObject(), *name)) {
    *child = it->second.get();
    return 1;
  }
  auto obj = find_object(*name);
  if (!obj) return -1;
  auto c = std::make_unique<DataWindowChild>(this, object_->table.columns[idx].name);
  c->data_object_ = *name;
  c->object_ = std::make_unique<DataWindowObject>(*obj);
  *child = c.get();
  children_[key] = std::move(c);
  return 1;
}

long DataWindow::RowsCopy(long start, long end, Buffer source, DataWindow& target, long before,
                          Buffer target_buffer) {
  if (!object_ || !target.object_) return -1;
  const auto& src = buffers_[static_cast<int>(source)];
  if (start < 1 || end < start || end > static_cast<long>(src.size())) return -1;
  const auto& tcols = target.object_->table.columns;
  if (tcols.size() != ColumnCount()) return -1;
  std::vector<Row> copies;
  copies.reserve(static_cast<std::size_t>(end - start + 1));
  for (long i = start; i <= end; ++i) {
    const Row& r = src[i - 1];
    Row copy(std::vector<Value>(tcols.size()), RowStatus::New);
    for (std::size_t c = 0; c < tcols.size(); ++c) {
      if (r.value(c).is_null()) continue;
      auto v = coerce(r.value(c), tcols[c].type);
      if (!v) return -1;
      copy.set(c, std::move(*v));
    }
    copy.set_status(RowStatus::NewModified);
    copies.push_back(std::move(copy));
  }
  auto& dst = target.buf(target_buffer);
  long at = (before < 1 || before > static_cast<long>(dst.size())) ? static_cast<long>(dst.size()) : before - 1;
  dst.insert(dst.begin() + at, std::make_move_iterator(copies.begin()), std::make_move_iterator(copies.end()));
  if (target_buffer == Buffer::Primary) {
    if (target.current_row_ == 0) target.current_row_ = 1;
    else if (at < target.current_row_) target.current_row_ += static_cast<long>(copies.size());
  }
  target.changed();
  return 1;
}

long DataWindow::RowsMove(long start, long end, Buffer source, DataWindow& target, long before,
                          Buffer target_buffer) {
  if (!object_ || !target.object_) return -1;
  auto& src = buf(source);
  if (start < 1 || end < start || end > static_cast<long>(src.size())) return -1;
  if (&target == this) {
    std::vector<Row> moved(std::make_move_iterator(src.begin() + (start - 1)),
                           std::make_move_iterator(src.begin() + end));
    src.erase(src.begin() + (start - 1), src.begin() + end);
    auto& dst = buf(target_buffer);
    long at = (before < 1 || before > static_cast<long>(dst.size())) ? static_cast<long>(dst.size()) : before - 1;
    dst.insert(dst.begin() + at, std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
  } else {
    if (RowsCopy(start, end, source, target, before, target_buffer) != 1) return -1;
    src.erase(src.begin() + (start - 1), src.begin() + end);
  }
  pending_edit_.reset();
  if (current_row_ > RowCount()) current_row_ = RowCount();
  if (current_row_ == 0 && RowCount() > 0) current_row_ = 1;
  changed();
  return 1;
}

// --- Display -----------------------------------------------------------------

std::string DataWindow::GetDisplayText(long row, std::string_view control) {
  if (!object_) return "";
  const Section* c = object_->control(control);
  if (!c) {
    int idx = object_->table.column_index(control);
    if (idx < 0) return "";
    c = object_->column_control(idx);
    if (!c) return GetItem(row, idx + 1).to_text();
  }
  const std::string format = c->attributes.get("format").value_or("[general]");
  if (platform::iequals(c->keyword, "text")) return c->attributes.get("text").value_or("");
  if (platform::iequals(c->keyword, "compute")) {
    if (row < 1 || row > RowCount()) return "";
    auto v = evaluate_compute(c->attributes.get("expression").value_or(""), row);
    return v ? format_value(*v, format) : "";
  }
  if (!platform::iequals(c->keyword, "column")) return "";
  int idx = -1;
  if (auto id = c->attributes.get("id")) {
    if (auto n = to_long(*id); n && *n >= 1 && *n <= static_cast<long>(ColumnCount())) idx = static_cast<int>(*n - 1);
  }
  if (idx < 0 || idx >= static_cast<int>(ColumnCount())) idx = object_->table.column_index(c->name());
  if (idx < 0) return "";
  Value v = GetItem(row, idx + 1);
  if (v.is_null()) return "";
  if (edit_style(*c) == "dddw") {
    DataWindowChild* child = nullptr;
    auto data = c->attributes.get("dddw.datacolumn");
    auto shown = c->attributes.get("dddw.displaycolumn");
    if (data && shown && GetChild(object_->table.columns[idx].name, &child) == 1) {
      int dc = child->column_number(*data);
      int sc = child->column_number(*shown);
      if (dc > 0 && sc > 0) {
        auto want = v.to_double();
        for (const Row& r : child->rows(Buffer::Primary)) {
          const Value& key = r.value(dc - 1);
          bool match = want && key.to_double() ? *want == *key.to_double() : key.to_text() == v.to_text();
          if (match) return format_value(r.value(sc - 1), format);
        }
      }
    }
  }
  return format_value(v, format);
}

// --- DataStore, control ------------------------------------------------------

DataStore::DataStore() {
  ++g_live_stores;
  ++g_created_stores;
}
DataStore::~DataStore() { --g_live_stores; }
long DataStore::live() { return g_live_stores.load(); }
long DataStore::created() { return g_created_stores.load(); }

int DataWindowControl::SetRedraw(bool on) {
  redraw_ = on;
  if (on) changed();
  return 1;
}

void DataWindowControl::SetVisible(bool visible) {
  visible_ = visible;
  changed();
}

}  // namespace datawindow

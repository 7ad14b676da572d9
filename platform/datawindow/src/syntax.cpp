/*
 * Reads DataWindow source text into a DataWindowObject, writes such an object back as text, and
 * builds a default object from a list of result columns. Parsing is recursive descent: one cursor
 * moves through the text, each section or list is read by its own method, and the first error ends
 * the parse with its position. Sections and attributes that have no field of their own are kept as
 * name and value lists, which lets the writer put them out again. A generated object has the same
 * shape as a parsed one, so write_syntax serves both.
 */
#include "datawindow/syntax.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <unordered_set>

#include "platform/text.h"

namespace datawindow {

using platform::Status;

namespace {

// Dots, dashes, # and $ count as part of a name, so "font.face" is read as one attribute name.
// Bytes from 0x80 up are accepted too, which keeps UTF-8 letters whole without decoding them.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '#' || c == '$' || c == '-' || static_cast<unsigned char>(c) >= 0x80;
}

// Matches the whole keyword without regard to case. The answer decides which of the object's two
// section lists the parser fills.
bool is_band(std::string_view k) {
  static constexpr std::string_view kBands[] = {"header", "summary", "footer", "detail", "group", "trailer"};
  for (auto b : kBands)
    if (platform::iequals(k, b)) return true;
  return false;
}

// Holds the text and one cursor, i_. Methods that succeed leave the cursor just after what they
// read, and callers skip whitespace before the next token. The cursor is not reset, so one Parser
// serves one parse.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Status parse(DataWindowObject* out) {
    DataWindowObject obj;
    bool have_header = false, have_table = false;
    skip_ws();
    // The release line is optional, but once the word is seen both a number and the semicolon are
    // required. "release 11.5;" stores "11.5"; the number is kept as text and not checked for
    // digits.
    if (starts_word("release")) {
      i_ += 7;
      skip_ws();
      std::size_t start = i_;
      while (i_ < s_.size() && s_[i_] != ';' && !platform::is_whitespace(s_[i_])) ++i_;
      obj.release = std::string(s_.substr(start, i_ - start));
      skip_ws();
      if (obj.release.empty()) return error("release number expected", i_);
      if (!eat(';')) return error("\";\" expected after the release", i_);
    }
    for (;;) {
      skip_ws();
      if (i_ >= s_.size()) break;
      std::size_t at = i_;
      std::string keyword = name();
      if (keyword.empty()) return error("section name expected", at);
      skip_ws();
      if (!eat('(')) return error("\"(\" expected after \"" + keyword + "\"", i_);
      if (platform::iequals(keyword, "datawindow")) {
        if (have_header) return error("second datawindow section", at);
        have_header = true;
        if (Status st = attributes(&obj.header); !st) return st;
      } else if (platform::iequals(keyword, "table")) {
        if (have_table) return error("second table section", at);
        have_table = true;
        if (Status st = table(&obj.table); !st) return st;
      } else {
        // A section that is neither datawindow nor table is accepted under whatever keyword it
        // has, and its spelling is kept. Bands and controls go to separate lists, so order is kept
        // within each list but not between them.
        Section sec;
        sec.keyword = keyword;
        if (Status st = attributes(&sec.attributes); !st) return st;
        (is_band(keyword) ? obj.bands : obj.controls).push_back(std::move(sec));
      }
    }
    // The datawindow section may be absent, the table may not. The result is built in a local
    // object and handed over after this check, so a failed parse leaves *out unchanged.
    if (!have_table) return error("table section missing", i_);
    *out = std::move(obj);
    return Status::success();
  }

 private:
  Status error(const std::string& msg, std::size_t at) const {
    if (at > s_.size()) at = s_.size();
    std::size_t line = 1, line_start = 0;
    for (std::size_t k = 0; k < at; ++k)
      if (s_[k] == '\n') ++line, line_start = k + 1;
    std::size_t column = platform::len(s_.substr(line_start, at - line_start)) + 1;
    return Status::invalid(msg, platform::TextPosition{line, column, at});
  }

  void skip_ws() {
    while (i_ < s_.size() && platform::is_whitespace(s_[i_])) ++i_;
  }
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // The strict > guarantees that a character follows the word, so the index in the last test is in
  // range. Requiring whitespace there keeps a longer name that merely begins with the word from
  // matching.
  bool starts_word(std::string_view w) const {
    return s_.size() - i_ > w.size() && platform::iequals(s_.substr(i_, w.size()), w) &&
           platform::is_whitespace(s_[i_ + w.size()]);
  }
  std::string name() {
    std::size_t start = i_;
    while (i_ < s_.size() && is_name_char(s_[i_])) ++i_;
    return std::string(s_.substr(start, i_ - start));
  }

  // A value after "=": quoted, or bare (balanced parentheses included).
  Status value(std::string* v, bool* quoted) {
    if (i_ >= s_.size()) return error("value expected", i_);
    char q = s_[i_];
    // Either quote character opens the text and the same one must close it. The scan steps over a
    // tilde together with the character after it, so in "a~"b" the middle quote does not end the
    // value. Escapes are decoded only once the end is known, and the stored value has no quotes
    // around it.
    if (q == '"' || q == '\'') {
      std::size_t start = i_++;
      std::size_t from = i_;
      while (i_ < s_.size() && s_[i_] != q) i_ += s_[i_] == '~' ? 2 : 1;
      if (i_ >= s_.size()) return error("unterminated quoted text", start);
      auto text = platform::read_tilde_escapes(s_.substr(from, i_ - from));
      if (!text) return error("bad ~ escape in quoted text", start);
      *v = std::move(*text);
      ++i_;
      *quoted = true;
      return Status::success();
    }
    std::size_t end = scan_bare_value(s_, i_);
    if (end == std::string_view::npos) return error("unbalanced parenthesis or quote in value", i_);
    // An empty bare value is an error, so an empty string has to be written with quotes.
    if (end == i_) return error("value expected", i_);
    *v = std::string(s_.substr(i_, end - i_));
    i_ = end;
    *quoted = false;
    return Status::success();
  }

  // `name=value ...` up to and including ")".
  Status attributes(AttributeList* out) {
    // Names are compared in lower case, so "Color" and "color" in one list clash. The set starts
    // with what the list already holds, which extends the check to entries added before the call.
    std::unordered_set<std::string> seen;
    for (const auto& a : out->items()) seen.insert(platform::lower(a.name));
    for (;;) {
      skip_ws();
      if (i_ >= s_.size()) return error("\")\" expected", i_);
      if (eat(')')) return Status::success();
      Attribute a;
      std::size_t at = i_;
      a.name = name();
      if (a.name.empty()) return error("attribute name expected", at);
      skip_ws();
      if (!eat('=')) return error("\"=\" expected after \"" + a.name + "\"", i_);
      skip_ws();
      if (Status st = value(&a.value, &a.quoted); !st) return st;
      if (!seen.insert(platform::lower(a.name)).second) return error("attribute \"" + a.name + "\" given twice", at);
      // The flag records that the value was quoted in the source or needs quotes by its content,
      // so the stored attribute already agrees with the test write_attr makes.
      a.quoted = a.quoted || value_needs_quotes(a.value);
      out->append(std::move(a));
    }
  }

  // Accepts yes, true and 1, or no, false and 0, the words in any case. On other text *out is not
  // touched and the error points at the position the caller passed.
  Status yes_no(const std::string& v, std::size_t at, bool* out) {
    if (platform::iequals(v, "yes") || platform::iequals(v, "true") || v == "1") {
      *out = true;
    } else if (platform::iequals(v, "no") || platform::iequals(v, "false") || v == "0") {
      *out = false;
    } else {
      return error("yes or no expected", at);
    }
    return Status::success();
  }

  // Called just after the opening parenthesis. The whole attribute list is read first and then
  // sorted into fields, so attributes may come in any order. Errors found while sorting point at
  // the start of the column, because the list keeps no positions.
  Status column(TableColumn* col) {
    AttributeList attrs;
    std::size_t at = i_;
    if (Status st = attributes(&attrs); !st) return st;
    bool have_type = false;
    for (const auto& a : attrs.items()) {
      if (platform::iequals(a.name, "type")) {
        auto t = ColumnType::parse(a.value);
        if (!t) return error("unknown column type \"" + a.value + "\"", at);
        col->type = *t;
        have_type = true;
      } else if (platform::iequals(a.name, "name")) {
        col->name = a.value;
      } else if (platform::iequals(a.name, "dbname")) {
        col->dbname = a.value;
      } else if (platform::iequals(a.name, "key")) {
        if (Status st = yes_no(a.value, at, &col->key); !st) return st;
      } else if (platform::iequals(a.name, "update")) {
        if (Status st = yes_no(a.value, at, &col->update); !st) return st;
      } else if (platform::iequals(a.name, "identity")) {
        if (Status st = yes_no(a.value, at, &col->identity); !st) return st;
      } else if (platform::iequals(a.name, "updatewhereclause")) {
        if (Status st = yes_no(a.value, at, &col->updatewhereclause); !st) return st;
      } else {
        // Attributes without a field of their own stay here in source order, and write_syntax puts
        // them out again.
        col->extra.append(a);
      }
    }
    // Type and name are the two required attributes; a missing dbname is accepted.
    if (!have_type) return error("column without type", at);
    if (col->name.empty()) return error("column without name", at);
    return Status::success();
  }

  // arguments=(("name", type), ...)
  Status arguments(std::vector<RetrievalArgument>* out) {
    skip_ws();
    if (!eat('(')) return error("\"(\" expected for arguments", i_);
    for (;;) {
      skip_ws();
      if (eat(')')) return Status::success();
      // The list itself tells whether a comma is due: none before the first argument, one before
      // each later one. After a comma a new argument must follow, so "()" is accepted but a
      // trailing comma is not.
      if (!out->empty()) {
        if (!eat(',')) return error("\",\" or \")\" expected in arguments", i_);
        skip_ws();
      }
      if (!eat('(')) return error("\"(\" expected for an argument", i_);
      skip_ws();
      RetrievalArgument arg;
      bool quoted = false;
      if (i_ < s_.size() && (s_[i_] == '"' || s_[i_] == '\'')) {
        if (Status st = value(&arg.name, &quoted); !st) return st;
      } else {
        arg.name = name();
      }
      if (arg.name.empty()) return error("argument name expected", i_);
      skip_ws();
      if (!eat(',')) return error("\",\" expected after the argument name", i_);
      skip_ws();
      arg.type = name();
      if (arg.type.empty()) return error("argument type expected", i_);
      skip_ws();
      if (!eat(')')) return error("\")\" expected after the argument type", i_);
      out->push_back(std::move(arg));
    }
  }

  // Called after the opening parenthesis, and returns once the matching one is eaten. Columns and
  // arguments are handled before the general value() call because their parentheses hold structure
  // that has to be parsed, not stored as one string.
  Status table(Table* t) {
    std::unordered_set<std::string> columns, extras;
    for (;;) {
      skip_ws();
      if (i_ >= s_.size()) return error("\")\" expected", i_);
      if (eat(')')) return Status::success();
      std::size_t at = i_;
      std::string n = name();
      if (n.empty()) return error("attribute name expected", at);
      skip_ws();
      if (!eat('=')) return error("\"=\" expected after \"" + n + "\"", i_);
      skip_ws();
      if (platform::iequals(n, "column")) {
        if (!eat('(')) return error("\"(\" expected for a column", i_);
        TableColumn col;
        if (Status st = column(&col); !st) return st;
        // Column names must be unique without regard to case, so "Id" and "ID" cannot both appear.
        if (!columns.insert(platform::lower(col.name)).second)
          return error("column \"" + col.name + "\" given twice", at);
        t->columns.push_back(std::move(col));
        continue;
      }
      if (platform::iequals(n, "arguments")) {
        if (Status st = arguments(&t->arguments); !st) return st;
        continue;
      }
      std::string v;
      bool quoted = false;
      if (Status st = value(&v, &quoted); !st) return st;
      if (platform::iequals(n, "retrieve")) {
        t->retrieve = std::move(v);
      } else if (platform::iequals(n, "procedure")) {
        t->procedure = std::move(v);
      } else if (platform::iequals(n, "update")) {
        t->update_table = std::move(v);
      } else if (platform::iequals(n, "updatewhere")) {
        if (v != "0" && v != "1" && v != "2") return error("updatewhere must be 0, 1 or 2", at);
        // The check above leaves a single digit from 0 to 2, so subtracting '0' gives the enum's
        // number: "2" becomes 2.
        t->update_where = static_cast<UpdateWhere>(v[0] - '0');
      } else if (platform::iequals(n, "updatekeyinplace")) {
        if (Status st = yes_no(v, at, &t->update_key_in_place); !st) return st;
      } else {
        // Unknown table attributes are kept in order, with the same quoting rule as in
        // attributes(), and a repeated name is refused without regard to case.
        if (!extras.insert(platform::lower(n)).second) return error("attribute \"" + n + "\" given twice", at);
        const bool q = quoted || value_needs_quotes(v);
        t->extra.append(Attribute{n, std::move(v), q});
      }
    }
  }

  // A view, not a copy: the caller's text must stay alive until parsing ends.
  std::string_view s_;
  std::size_t i_ = 0;
};

// Quotes are added when the flag asks for them or the content requires them, so a caller may pass
// false and still get text that fits. The trailing space separates this attribute from whatever
// comes next.
void write_attr(std::string& out, const Attribute& a) {
  out += a.name;
  out += '=';
  if (a.quoted || value_needs_quotes(a.value))
    out += quote(a.value);
  else
    out += a.value;
  out += ' ';
}

void write_attrs(std::string& out, const AttributeList& l) {
  for (const auto& a : l.items()) write_attr(out, a);
}

void write_section(std::string& out, std::string_view keyword, const AttributeList& l) {
  out += keyword;
  out += '(';
  write_attrs(out, l);
  out += ")\n";
}

}  // namespace

// Reverses the decoding done in value(). The tilde has to be doubled because it starts every other
// escape: a~b becomes "a~~b", and a line feed becomes ~n, which keeps the result on one line.
std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    switch (c) {
      case '~': out += "~~"; break;
      case '"': out += "~\""; break;
      case '\n': out += "~n"; break;
      case '\r': out += "~r"; break;
      case '\t': out += "~t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

Status parse_syntax(std::string_view text, DataWindowObject* out) { return Parser(text).parse(out); }

// Sections come out in a fixed order: release, datawindow, bands, table, controls. The text
// therefore may differ in layout from what was parsed, while order inside each list is kept. The
// datawindow section is written even when its list is empty.
std::string write_syntax(const DataWindowObject& o) {
  std::string out;
  out.reserve(2048);
  if (!o.release.empty()) out += "release " + o.release + ";\n";
  write_section(out, "datawindow", o.header);
  for (const auto& b : o.bands) write_section(out, b.keyword, b.attributes);
  const Table& t = o.table;
  out += "table(";
  bool first = true;
  for (const auto& c : t.columns) {
    if (!first) out += ' ';
    first = false;
    out += "column=(type=" + c.type.to_string() + ' ';
    // Flags are written only when set; a false flag leaves no trace in the text.
    if (c.key) out += "key=yes ";
    if (c.update) out += "update=yes ";
    if (c.identity) out += "identity=yes ";
    if (c.updatewhereclause) out += "updatewhereclause=yes ";
    write_attrs(out, c.extra);
    // The name is quoted only if its content needs it, while the dbname is always quoted, so an
    // empty dbname can still be read back.
    write_attr(out, Attribute{"name", c.name, false});
    write_attr(out, Attribute{"dbname", c.dbname, true});
    out += ")\n";
  }
  // Retrieve and procedure are tested for presence, not for content, so an empty but present
  // statement is written as a pair of quotes.
  if (t.retrieve) out += " retrieve=" + quote(*t.retrieve);
  if (t.procedure) out += " procedure=" + quote(*t.procedure);
  if (!t.update_table.empty()) out += " update=" + quote(t.update_table);
  out += " updatewhere=" + std::to_string(static_cast<int>(t.update_where));
  out += t.update_key_in_place ? " updatekeyinplace=yes" : " updatekeyinplace=no";
  if (!t.arguments.empty()) {
    out += " arguments=(";
    for (std::size_t i = 0; i < t.arguments.size(); ++i) {
      if (i) out += ',';
      out += '(' + quote(t.arguments[i].name) + ", " + t.arguments[i].type + ')';
    }
    out += ')';
  }
  if (!t.extra.empty()) {
    out += ' ';
    write_attrs(out, t.extra);
  } else {
    out += ' ';
  }
  out += ")\n";
  for (const auto& c : o.controls) write_section(out, c.keyword, c.attributes);
  return out;
}

// Builds a ready object with one label and one edit control for each result column. The style text
// is searched for "grid" and "freeform" in any case. Freeform stacks label and control pairs down
// the detail band; other styles put labels in the header and controls side by side below them. The
// grid style changes only the processing value.
DataWindowObject generate_object(const std::vector<ResultColumn>& columns, std::string_view style,
                                 std::string_view retrieve) {
  std::string lowered = platform::lower(style);
  bool grid = lowered.find("grid") != std::string::npos;
  bool freeform = lowered.find("freeform") != std::string::npos;
  DataWindowObject o;
  o.release = "11.5";
  o.header.set("units", "0");
  o.header.set("timer_interval", "0");
  o.header.set("color", "1073741824");
  o.header.set("processing", grid ? "1" : "0");
  o.header.set("print.documentname", "", true);
  o.header.set("selected.mouse", "no");
  Section h{"header", {}};
  h.attributes.set("height", freeform ? "0" : "80");
  h.attributes.set("color", "536870912", true);
  Section d{"detail", {}};
  // Freeform needs 92 units for each column plus 20: three columns give 296. The last control then
  // starts at 192 and, being 76 high, ends at 268, inside the band.
  d.attributes.set("height", freeform ? std::to_string(20 + 92 * columns.size()) : "88");
  d.attributes.set("color", "536870912", true);
  Section s{"summary", {}};
  s.attributes.set("height", "0");
  s.attributes.set("color", "536870912", true);
  Section f{"footer", {}};
  f.attributes.set("height", "0");
  f.attributes.set("color", "536870912", true);
  o.bands = {h, s, f, d};
  o.table.retrieve = std::string(retrieve);

  std::set<std::string> used;
  int x = 9;
  int y = 8;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const ResultColumn& rc = columns[i];
    std::string base = platform::lower(rc.name);
    // Lower-cases the name and replaces characters that would not suit a plain identifier,
    // including the dots and dashes is_name_char lets through: "Order No." becomes "order_no_". A
    // name that is empty or starts with a digit gets a prefix, so "2nd" becomes "c_2nd".
    for (char& c : base)
      if (!is_name_char(c) || c == '.' || c == '#' || c == '$' || c == '-') c = '_';
    if (base.empty() || (base[0] >= '0' && base[0] <= '9')) base = "c_" + base;
    std::string n = base;
    // Repeated names are numbered from 2: three columns called "total" become total, total_2 and
    // total_3. This keeps the table within the parser's rule that column names are unique.
    for (int k = 2; used.count(n); ++k) n = base + "_" + std::to_string(k);
    used.insert(n);
    TableColumn col;
    col.name = n;
    // The result column's own name is kept here unchanged, since the cleaned name may differ from
    // it.
    col.dbname = rc.name;
    col.type = rc.type;
    col.update = true;
    col.updatewhereclause = true;
    o.table.columns.push_back(col);

    // Text columns get 30 units a character, between 200 and 1000; the size
    // is clamped first, so a huge declared length cannot overflow.
    const int width =
        rc.type.value_kind() == ValueKind::String ? std::clamp(std::clamp(rc.type.size, 0, 1000) * 30, 200, 1000) : 400;
    Section text{"text", {}};
    text.attributes.set("band", freeform ? "detail" : "header");
    text.attributes.set("alignment", freeform ? "1" : "2", true);
    text.attributes.set("text", rc.name, true);
    text.attributes.set("border", "0", true);
    text.attributes.set("color", "33554432", true);
    // Outside freeform, label and control share x, so each heading stands over its column. In
    // freeform the label covers 9 to 409 and the control starts at 430, and both share y.
    text.attributes.set("x", std::to_string(freeform ? 9 : x), true);
    text.attributes.set("y", std::to_string(freeform ? y : 8), true);
    text.attributes.set("height", "64", true);
    text.attributes.set("width", std::to_string(freeform ? 400 : width), true);
    text.attributes.set("name", n + "_t");
    text.attributes.set("visible", "1", true);
    text.attributes.set("font.face", "Tahoma", true);
    text.attributes.set("font.height", "-9", true);
    text.attributes.set("font.weight", "400", true);
    o.controls.push_back(text);

    Section ctl{"column", {}};
    ctl.attributes.set("band", "detail");
    // The id is the column's position in the table counted from 1, so controls and table columns
    // must be added in the same order. Tab steps go 10, 20, 30.
    ctl.attributes.set("id", std::to_string(i + 1));
    ctl.attributes.set("alignment", "0", true);
    ctl.attributes.set("tabsequence", std::to_string(10 * (i + 1)));
    ctl.attributes.set("border", "0", true);
    ctl.attributes.set("color", "33554432", true);
    ctl.attributes.set("x", std::to_string(freeform ? 430 : x), true);
    ctl.attributes.set("y", std::to_string(freeform ? y : 8), true);
    ctl.attributes.set("height", "76", true);
    ctl.attributes.set("width", std::to_string(width), true);
    ctl.attributes.set("format", "[general]", true);
    ctl.attributes.set("name", n);
    ctl.attributes.set("visible", "1", true);
    // For char columns the limit is the declared length; other kinds get 0.
    ctl.attributes.set("edit.limit", std::to_string(rc.type.kind == ColumnKind::Char ? rc.type.size : 0));
    ctl.attributes.set("edit.case", "any");
    ctl.attributes.set("edit.autoselect", "yes");
    ctl.attributes.set("font.face", "Tahoma", true);
    ctl.attributes.set("font.height", "-9", true);
    ctl.attributes.set("font.weight", "400", true);
    o.controls.push_back(ctl);
    // Both positions advance for each column, though a layout uses only one of them. A char(10)
    // column is 300 wide, so the next x is 9 + 300 + 9 = 318; char(5) is raised from 150 to 200
    // and char(40) cut from 1200 to 1000. In freeform y runs 8, 100, 192.
    x += width + 9;
    y += 92;
  }
  return o;
}

}  // namespace datawindow

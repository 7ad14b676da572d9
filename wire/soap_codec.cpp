/*
 * Builds SOAP envelopes from records and reads them back. On the way out, a record encoder sizes a
 * Writer, walks the record field by field, and asks the Writer whether some text could not be
 * written before it takes the string. On the way in, body_element parses the text and checks the
 * envelope, and a Reader fills the record through ordered field lists whose positions are the case
 * numbers of its switches. A failed check throws DecodeError, which each public decoder catches
 * and turns into its own kind of result. Parsed nodes point into the message string, so that
 * string must outlive the document.
 */
#include "wire/soap_codec.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <pugixml.hpp>

#include "platform/runtime_error.h"
#include "platform/text.h"
#include "wire/base64.h"

namespace wire {
namespace {

// ---------------------------------------------------------------- names

constexpr std::array<std::string_view, 11> kOperationNames = {
    "of_excuteproc", "of_executesql", "of_getserverdate", "of_getsqlselect", "of_getsyntaxfromsql", "of_retrieve",
    "of_select",     "of_selectblob", "of_update",        "of_updateblob",   "of_updatendw"};

constexpr std::array<std::string_view, 9> kConfigFields = {"dbtype", "dbms",    "pbver",  "server",     "database",
                                                           "logid",  "logpass", "dbparm", "notcompress"};

constexpr std::array<std::string_view, 12> kRetrieveFields = {"ai_kind",       "as_type",    "ad_date",  "adt_datetime",
                                                              "as_string",     "adb_num",    "at_time",  "ad_dates",
                                                              "adt_datetimes", "as_strings", "adb_nums", "at_times"};

// Position is meaning here: for_each_field hands the index to read_dw, whose case of that number
// fills the field, and write_dw must write in the same order. Moving or inserting a name means
// changing both; "is_sql" at index 2 is case 2.
constexpr std::array<std::string_view, 28> kDwFields = {
    "istr_config",  "is_syntax",   "is_sql",      "is_filter",     "istr_retrieve", "ii_return",   "ii_sqlca_code",
    "is_sqlca_err", "is_return",   "ib_return",   "ii_returns",    "is_returns",    "ib_returns",  "ib_syntax",
    "il_syntaxlen", "is_syntaxs",  "ib_syntaxs",  "il_syntaxlens", "ib_returns1",   "ib_returns2", "ib_returns3",
    "ib_returns4",  "ii_returns1", "ii_returns2", "ii_returns3",   "ii_returns4",   "ii_returns5", "ib_saveds"};

// Writer::nil and encode_fault use the xsi and soap prefixes without declaring them, so both have
// to be bound here.
constexpr std::string_view kEnvelopeOpen =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>";
constexpr std::string_view kEnvelopeClose = "</soap:Body></soap:Envelope>";
// Ties the literal to the constants in wire/protocol.h. The schema namespace is looked for with
// its quotes, since without them it would also be found as the start of the xsi one.
static_assert(kEnvelopeOpen.find(kSoapEnvelopeNamespace) != std::string_view::npos &&
              kEnvelopeOpen.find(kXsiNamespace) != std::string_view::npos &&
              kEnvelopeOpen.find(std::string_view("\"http://www.w3.org/2001/XMLSchema\"")) != std::string_view::npos);

// ---------------------------------------------------------------- writing

// The length of the well-formed UTF-8 sequence at v[i] (a byte of 0x80 or
// more), or 0 when there is none.
std::size_t utf8_sequence(std::string_view v, std::size_t i) {
  // Yields 0 past the end of the text, and 0 lies in no range tested below, so a sequence cut
  // short is rejected without separate length checks.
  const auto b = [&](std::size_t k) { return i + k < v.size() ? static_cast<unsigned char>(v[i + k]) : 0u; };
  const unsigned c = b(0);
  const auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
  // C0 and C1 could start only overlong forms, so two-byte sequences begin at C2.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;  // no overlongs, no surrogates
    return b(1) >= lo && b(1) <= hi && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // F0 90 starts U+10000, the first code point that needs four bytes, and F4 8F leads up to the
    // last one, U+10FFFF; the bounds shut out overlong forms and anything higher.
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return b(1) >= lo && b(1) <= hi && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// "U+001B".
std::string code_point_name(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

// The first character of `v` that XML 1.0 cannot carry (a control character
// other than tab, LF and CR; U+FFFE; U+FFFF), if any.
std::optional<char32_t> first_unwritable(std::string_view v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return c;
    // U+FFFE is EF BF BE and U+FFFF is EF BF BF, so the third byte decides. In well-formed UTF-8,
    // EF appears only as a lead byte, which lets a plain byte scan find them.
    if (c == 0xEF && i + 2 < v.size() && static_cast<unsigned char>(v[i + 1]) == 0xBF &&
        static_cast<unsigned char>(v[i + 2]) >= 0xBE)
      return static_cast<unsigned char>(v[i + 2]) == 0xBE ? 0xFFFE : 0xFFFF;
  }
  return std::nullopt;
}

// Appends elements to one string. Names go out unescaped, so they must be valid element names;
// values passed to text() are escaped. In fail mode writing goes on past a bad text, with U+FFFD
// in place of the character, and the caller has to check unwritable() before using the result.
class Writer {
 public:
  // What a text that XML 1.0 cannot carry does: fails the encoding (the
  // first such text is kept, see unwritable()), or becomes U+FFFD (for the
  // service's own fault texts).
  enum class Unwritable { fail, replace };

  explicit Writer(std::size_t reserve, Unwritable mode = Unwritable::fail) : mode_(mode) { out_.reserve(reserve); }

  void raw(std::string_view s) { out_.append(s); }
  void open(std::string_view name) {
    out_ += '<';
    out_ += name;
    out_ += '>';
  }
  void close(std::string_view name) {
    out_ += "</";
    out_ += name;
    out_ += '>';
  }
  void empty(std::string_view name) {
    out_ += '<';
    out_ += name;
    out_ += "/>";
  }
  void nil(std::string_view name) {
    out_ += '<';
    out_ += name;
    out_ += " xsi:nil=\"true\"/>";
  }
  void text(std::string_view name, std::string_view v) {
    // An empty string becomes an empty element, which reads back as an empty string, whereas nil()
    // marks null; the two must stay distinct for fields such as as_string.
    if (v.empty()) return empty(name);
    open(name);
    escape(name, v);
    close(name);
  }
  void bytes(std::string_view name, const platform::blob& b) {
    if (b.empty()) return empty(name);
    open(name);
    base64_append(out_, b);
    close(name);
  }
  void number(std::string_view name, std::int64_t v) {
    // Room for the longest value: -9223372036854775808 has 20 characters.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    open(name);
    out_.append(buf, r.ptr);
    close(name);
  }
  void number(std::string_view name, double v) {
    open(name);
    // XML Schema spells the special values NaN, INF and -INF, which to_chars does not; read_double
    // accepts the same three.
    if (std::isnan(v)) {
      out_ += "NaN";
    } else if (std::isinf(v)) {
      out_ += v < 0 ? "-INF" : "INF";
    } else {
      char buf[32];
      // Without a precision, to_chars gives the shortest text that reads back as the same double
      // and ignores the locale, so 0.1 is written "0.1", with a point, everywhere.
      const auto r = std::to_chars(buf, buf + sizeof buf, v);
      out_.append(buf, r.ptr);
    }
    close(name);
  }
  void boolean(std::string_view name, bool v) {
    open(name);
    out_ += v ? "true" : "false";
    close(name);
  }
  void datetime(std::string_view name, const platform::DateTime& v) {
    open(name);
    out_ += platform::to_iso8601(v);
    close(name);
  }

  // Element content: markup characters and CR (which XML would turn into LF)
  // become references; NUL becomes U+FFFD, and so does a byte that does not
  // start a well-formed UTF-8 sequence. Other characters that XML 1.0 cannot
  // carry (the control characters but tab, LF and CR; U+FFFE, U+FFFF) have
  // no form at all: see Unwritable.
  void escape(std::string_view name, std::string_view v) {
    // Bytes from run up to i are plain and not yet copied. For "a&b" the step at i = 1 copies "a",
    // sets run to 2 and appends the reference for '&'; the append after the loop copies "b".
    std::size_t run = 0;
    const auto replace = [&](std::size_t i, std::size_t n) {
      out_.append(v.data() + run, i - run);
      run = i + n;
      out_ += "\xEF\xBF\xBD";
    };
    for (std::size_t i = 0; i < v.size(); ++i) {
      const auto c = static_cast<unsigned char>(v[i]);
      if (c >= 0x80) {
        const std::size_t n = utf8_sequence(v, i);
        // One byte is replaced at a time, so what follows is judged afresh: C3 followed by "("
        // gives U+FFFD and then "(".
        if (n == 0) {
          replace(i, 1);
          continue;
        }
        if (n == 3 && c == 0xEF && static_cast<unsigned char>(v[i + 1]) == 0xBF &&
            static_cast<unsigned char>(v[i + 2]) >= 0xBE) {
          // In replace mode this call records nothing; in both modes all three bytes turn into one
          // U+FFFD. The step below then moves i past them, in line with run.
          unwritable(name, static_cast<unsigned char>(v[i + 2]) == 0xBE ? 0xFFFE : 0xFFFF);
          replace(i, 3);
        }
        i += n - 1;
        continue;
      }
      // '>' is escaped as well because the sequence "]]>" must not appear in element content.
      if (c >= 0x20 ? (c != '&' && c != '<' && c != '>') : (c == '\t' || c == '\n')) continue;
      switch (c) {
        case '&':
        case '<':
        case '>':
        case '\r': {
          out_.append(v.data() + run, i - run);
          run = i + 1;
          out_ += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : "&#13;";
          break;
        }
        // NUL is replaced without being reported, so it does not make the encoding fail, unlike
        // the other control characters, which reach the default case.
        case 0: replace(i, 1); break;
        default: unwritable(name, c); replace(i, 1);
      }
    }
    out_.append(v.data() + run, v.size() - run);
  }

  // The field, the array and the item the texts written next belong to, for
  // naming a text that cannot be written ("istr_retrieve[2].as_strings[1]").
  void scope(std::string_view record, std::size_t record_item = 0) {
    // Only views are kept, so the names given here and to array() must stay valid while the Writer
    // uses them; the callers pass string literals. Item numbers start at 1, and 0 means that the
    // record is not an array item.
    record_ = record;
    record_item_ = record_item;
  }
  void array(std::string_view name, std::size_t item) {
    array_ = name;
    item_ = item;
  }

  // The first text that cannot be written: its field and the character.
  const std::optional<std::pair<std::string, char32_t>>& unwritable() const { return bad_; }

  std::string take() { return std::move(out_); }

 private:
  void unwritable(std::string_view name, char32_t c) {
    // The first bad text wins. Its name is joined into an owned string at once, because record_
    // and array_ change as writing goes on.
    if (mode_ == Unwritable::replace || bad_) return;
    std::string field;
    if (!record_.empty()) {
      field = std::string(record_);
      if (record_item_ > 0) field += "[" + std::to_string(record_item_) + "]";
      field += '.';
    }
    // Inside an array `name` is just the item type, such as "string", so the array's name and the
    // item number are used instead: "is_returns[2]".
    if (!array_.empty())
      field += std::string(array_) + "[" + std::to_string(item_) + "]";
    else
      field += name;
    bad_.emplace(std::move(field), c);
  }

  std::string out_;
  Unwritable mode_;
  std::optional<std::pair<std::string, char32_t>> bad_;
  std::string_view record_, array_;
  std::size_t record_item_ = 0, item_ = 0;
};

template <class T>
void write_array(Writer& w, std::string_view name, std::string_view item, const std::vector<T>& a, auto&& write_item) {
  if (a.empty()) return w.empty(name);
  w.open(name);
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Tells the Writer which item comes next, counted from 1, for the error text. It is cleared
    // after the loop, or a later plain field would be reported under this array's name.
    w.array(name, i + 1);
    write_item(item, a[i]);
  }
  w.array({}, 0);
  w.close(name);
}

void write_config(Writer& w, const tns__str_config& c) {
  // With this scope a bad text is reported as "istr_config.dbparm"; it is cleared at the end so
  // that the fields written next carry no prefix.
  w.scope("istr_config");
  w.open("istr_config");
  w.text("dbtype", c.dbtype);
  w.text("dbms", c.dbms);
  w.text("pbver", c.pbver);
  w.text("server", c.server);
  w.text("database", c.database);
  w.text("logid", c.logid);
  w.text("logpass", c.logpass);
  w.text("dbparm", c.dbparm);
  // Null and false select different payload modes, so null has to travel as nil and not be left
  // out: an omitted field reads back as false.
  if (c.notcompress)
    w.boolean("notcompress", *c.notcompress);
  else
    w.nil("notcompress");
  w.close("istr_config");
  w.scope({});
}

// The order here must match kRetrieveFields, or for_each_field rejects the message. The four
// optional fields write nil when null, so that a null argument is not mistaken for an empty
// string, 0 or the unset date.
void write_retrieve(Writer& w, const tns__str_retrieve& r) {
  auto dt = [&](std::string_view n, const platform::DateTime& v) { w.datetime(n, v); };
  w.open("str_retrieve");
  w.number("ai_kind", std::int64_t{r.ai_kind});
  w.text("as_type", r.as_type);
  if (r.ad_date)
    w.datetime("ad_date", *r.ad_date);
  else
    w.nil("ad_date");
  if (r.adt_datetime)
    w.datetime("adt_datetime", *r.adt_datetime);
  else
    w.nil("adt_datetime");
  if (r.as_string)
    w.text("as_string", *r.as_string);
  else
    w.nil("as_string");
  if (r.adb_num)
    w.number("adb_num", *r.adb_num);
  else
    w.nil("adb_num");
  w.datetime("at_time", r.at_time);
  write_array(w, "ad_dates", "dateTime", r.ad_dates, dt);
  write_array(w, "adt_datetimes", "dateTime", r.adt_datetimes, dt);
  write_array(w, "as_strings", "string", r.as_strings, [&](std::string_view n, const std::string& v) { w.text(n, v); });
  write_array(w, "adb_nums", "double", r.adb_nums, [&](std::string_view n, double v) { w.number(n, v); });
  write_array(w, "at_times", "dateTime", r.at_times, dt);
  w.close("str_retrieve");
}

// Writes the whole record in the order of kDwFields. The three lambdas pair each array type with
// its item element, "int", "string" or "base64Binary", the names that read_ints, read_strings and
// read_blobs expect.
void write_dw(Writer& w, std::string_view name, const tns__str_dw& d) {
  auto ints = [&](std::string_view n, const std::vector<std::int32_t>& a) {
    write_array(w, n, "int", a, [&](std::string_view i, std::int32_t v) { w.number(i, std::int64_t{v}); });
  };
  auto strings = [&](std::string_view n, const std::vector<std::string>& a) {
    write_array(w, n, "string", a, [&](std::string_view i, const std::string& v) { w.text(i, v); });
  };
  auto blobs = [&](std::string_view n, const std::vector<platform::blob>& a) {
    write_array(w, n, "base64Binary", a, [&](std::string_view i, const platform::blob& v) { w.bytes(i, v); });
  };
  w.open(name);
  write_config(w, d.istr_config);
  w.text("is_syntax", d.is_syntax);
  w.text("is_sql", d.is_sql);
  w.text("is_filter", d.is_filter);
  if (d.istr_retrieve.empty()) {
    w.empty("istr_retrieve");
  } else {
    w.open("istr_retrieve");
    for (std::size_t i = 0; i < d.istr_retrieve.size(); ++i) {
      // Arguments are tracked with scope() and not array(), because each one holds arrays of its
      // own; the two together give "istr_retrieve[2].as_strings[1]".
      w.scope("istr_retrieve", i + 1);
      write_retrieve(w, d.istr_retrieve[i]);
    }
    w.scope({});
    w.close("istr_retrieve");
  }
  if (d.ii_return)
    w.number("ii_return", std::int64_t{*d.ii_return});
  else
    w.nil("ii_return");
  w.number("ii_sqlca_code", std::int64_t{d.ii_sqlca_code});
  w.text("is_sqlca_err", d.is_sqlca_err);
  w.text("is_return", d.is_return);
  w.bytes("ib_return", d.ib_return);
  ints("ii_returns", d.ii_returns);
  strings("is_returns", d.is_returns);
  blobs("ib_returns", d.ib_returns);
  w.bytes("ib_syntax", d.ib_syntax);
  w.number("il_syntaxlen", std::int64_t{d.il_syntaxlen});
  strings("is_syntaxs", d.is_syntaxs);
  blobs("ib_syntaxs", d.ib_syntaxs);
  ints("il_syntaxlens", d.il_syntaxlens);
  blobs("ib_returns1", d.ib_returns1);
  blobs("ib_returns2", d.ib_returns2);
  blobs("ib_returns3", d.ib_returns3);
  blobs("ib_returns4", d.ib_returns4);
  ints("ii_returns1", d.ii_returns1);
  ints("ii_returns2", d.ii_returns2);
  ints("ii_returns3", d.ii_returns3);
  ints("ii_returns4", d.ii_returns4);
  ints("ii_returns5", d.ii_returns5);
  // Written only when it holds something, so that a record without saved
  // values reads as before for a peer that does not know the field.
  if (!d.ib_saveds.empty()) blobs("ib_saveds", d.ib_saveds);
  w.close(name);
}

// A generous guess of the encoded size, so the envelope is built without
// regrowing its buffer.
std::size_t estimate(const tns__str_dw& d) {
  // Texts are counted unescaped and the settings are not measured at all, so the guess can fall
  // short, for instance with a value full of '&', which takes five bytes each when written. The
  // string then just grows, and the output is the same.
  std::size_t n = 4096 + d.is_syntax.size() + d.is_sql.size() + d.is_filter.size() + d.is_sqlca_err.size() +
                  d.is_return.size() + base64_encoded_size(d.ib_return.size()) +
                  base64_encoded_size(d.ib_syntax.size());
  auto strings = [&](const std::vector<std::string>& a) {
    for (const auto& s : a) n += s.size() + 20;
  };
  auto blobs = [&](const std::vector<platform::blob>& a) {
    // The Base64 length is exact, and the two tags take 29 bytes: a blob of 1000 bytes counts as
    // 1336 + 32.
    for (const auto& b : a) n += base64_encoded_size(b.size()) + 32;
  };
  // The longest item, -2147483648 between its "int" tags, takes 22 characters.
  auto ints = [&](const std::vector<std::int32_t>& a) { n += a.size() * 24; };
  strings(d.is_returns);
  strings(d.is_syntaxs);
  blobs(d.ib_returns);
  blobs(d.ib_syntaxs);
  blobs(d.ib_returns1);
  blobs(d.ib_returns2);
  blobs(d.ib_returns3);
  blobs(d.ib_returns4);
  ints(d.ii_returns);
  ints(d.il_syntaxlens);
  ints(d.ii_returns1);
  ints(d.ii_returns2);
  ints(d.ii_returns3);
  ints(d.ii_returns4);
  ints(d.ii_returns5);
  blobs(d.ib_saveds);
  for (const auto& r : d.istr_retrieve) {
    n += 900 + r.as_type.size() + (r.as_string ? r.as_string->size() : 0);
    for (const auto& s : r.as_strings) n += s.size() + 20;
    n += (r.ad_dates.size() + r.adt_datetimes.size() + r.adb_nums.size() + r.at_times.size()) * 48;
  }
  return n;
}

// The xmlns on this element makes the target namespace the default, so the elements below it can
// be written without a prefix and still be qualified. The caller has to close the element and then
// the envelope.
void open_operation(Writer& w, std::string_view element) {
  w.raw(kEnvelopeOpen);
  w.raw("<");
  w.raw(element);
  w.raw(" xmlns=\"");
  w.raw(kTargetNamespace);
  w.raw("\">");
}

// ---------------------------------------------------------------- reading

struct DecodeError : std::runtime_error {
  // The code says which fault a server should answer with. Client is the default; only
  // body_element passes another one. Code that uses the reading helpers must run inside a try
  // block that catches this type, as the public decoders do.
  DecodeError(const std::string& message, FaultCode c = FaultCode::Client) : std::runtime_error(message), code(c) {}
  FaultCode code;
};

[[noreturn]] void fail(std::string message) { throw DecodeError(message); }
[[noreturn]] void fail(FaultCode code, std::string message) { throw DecodeError(message, code); }

std::string_view name_of(pugi::xml_node n) { return n.name(); }

// An element name for an error text: in angle brackets, cut at 64 bytes.
std::string tag(std::string_view name) {
  std::string t = "<";
  t.append(name.substr(0, 64));
  if (name.size() > 64) t += "...";
  t += '>';
  return t;
}

std::string_view local_part(std::string_view qname) {
  // Splits at the first colon, so "a:b:c" has the local part "b:c", which matches no known name.
  const auto colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

std::string_view prefix_part(std::string_view qname) {
  const auto colon = qname.find(':');
  return colon == std::string_view::npos ? std::string_view{} : qname.substr(0, colon);
}

// More attributes than this on one element is refused, which keeps every
// namespace lookup short whatever the input.
constexpr int kMaxAttributes = 64;

// The namespace bound to `prefix` at `node` (nullopt when undeclared).
std::optional<std::string_view> lookup_namespace(pugi::xml_node node, std::string_view prefix) {
  if (prefix == "xml") return kXmlNamespace;
  // Walks outwards from the node, so the nearest declaration wins, as XML namespaces require. For
  // the prefix "soap" the match is an attribute name of 6 + 4 characters, "xmlns:soap".
  for (; node && node.type() == pugi::node_element; node = node.parent()) {
    int count = 0;
    for (pugi::xml_attribute a : node.attributes()) {
      if (++count > kMaxAttributes) fail("too many attributes on " + tag(node.name()));
      const std::string_view an = a.name();
      if (prefix.empty() ? an == "xmlns"
                         : (an.size() == 6 + prefix.size() && an.substr(0, 6) == "xmlns:" && an.substr(6) == prefix))
        return std::string_view(a.value());
    }
  }
  // Without a default namespace an unprefixed element is in no namespace, which is a valid answer;
  // an undeclared prefix is not, and the caller decides what to do about it.
  if (prefix.empty()) return std::string_view{};
  return std::nullopt;
}

std::string_view namespace_of(pugi::xml_node node) {
  // lookup_namespace stops at the first matching declaration and so may not see every attribute;
  // this count covers all those of the element itself.
  int count = 0;
  for (auto it = node.attributes_begin(); it != node.attributes_end(); ++it)
    if (++count > kMaxAttributes) fail("too many attributes on " + tag(name_of(node)));
  const std::string_view prefix = prefix_part(name_of(node));
  const auto ns = lookup_namespace(node, prefix);
  if (!ns) fail("undeclared namespace prefix on element " + tag(name_of(node)));
  return *ns;
}

bool is(pugi::xml_node node, std::string_view local, std::string_view ns) {
  // The local name is compared first, so a namespace is looked up, and an undeclared prefix
  // reported, only for an element that might match.
  return local_part(name_of(node)) == local && namespace_of(node) == ns;
}

void expect(pugi::xml_node node, std::string_view local, std::string_view ns) {
  if (local_part(name_of(node)) != local) fail("expected element " + tag(local) + ", found " + tag(name_of(node)));
  if (namespace_of(node) != ns) fail("element " + tag(local) + " is not in namespace " + std::string(ns));
}

// XML's white space: blank, tab, CR, LF.
bool is_whitespace(std::string_view s) {
  for (char c : s)
    if (!platform::is_blank_or_newline(c)) return false;
  return true;
}

std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && platform::is_blank_or_newline(s.front())) s.remove_prefix(1);
  while (!s.empty() && platform::is_blank_or_newline(s.back())) s.remove_suffix(1);
  return s;
}

// xsi:nil="true" (or "1") on the element.
bool is_nil(pugi::xml_node node) {
  int count = 0;
  for (pugi::xml_attribute a : node.attributes()) {
    if (++count > kMaxAttributes) fail("too many attributes on " + tag(local_part(name_of(node))));
    const std::string_view an = a.name();
    // An attribute without a prefix belongs to no namespace, so a plain nil="true" is ignored, as
    // is a nil attribute from a namespace other than xsi.
    if (local_part(an) != "nil" || prefix_part(an).empty()) continue;
    const auto ns = lookup_namespace(node, prefix_part(an));
    if (!ns || *ns != kXsiNamespace) continue;
    const std::string_view v = trim_ws(a.value());
    if (v == "true" || v == "1") return true;
    if (v == "false" || v == "0") return false;
    fail("bad xsi:nil value on " + tag(local_part(name_of(node))));
  }
  return false;
}

// The character content of a simple element: its text and CDATA children
// joined; a child element is an error. Points into the document or `scratch`.
std::string_view text_of(pugi::xml_node node, std::string& scratch) {
  // The usual single text node is returned as a view into the document, so a large Base64 value is
  // not copied here. Otherwise the pieces are joined in `scratch`, and the view lasts only until
  // the next call with the same string.
  pugi::xml_node first = node.first_child();
  if (!first) return {};
  if (!first.next_sibling() && (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata))
    return first.value();
  scratch.clear();
  for (pugi::xml_node c : node.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
      scratch += c.value();
    else if (c.type() == pugi::node_element)
      fail("unexpected element inside " + tag(local_part(name_of(node))));
  }
  return scratch;
}

// Calls fn(child) for each element child of a structured element; text other
// than whitespace is an error. Every child must be in the target namespace.
template <class Fn>
void for_each_element(pugi::xml_node node, Fn&& fn) {
  for (pugi::xml_node c : node.children()) {
    switch (c.type()) {
      case pugi::node_element:
        // Checked before the callback runs, so callbacks can go by the local name alone.
        if (namespace_of(c) != kTargetNamespace) fail("element " + tag(name_of(c)) + " is not in the target namespace");
        fn(c);
        break;
      case pugi::node_pcdata:
      case pugi::node_cdata:
        if (!is_whitespace(c.value())) fail("unexpected text inside " + tag(local_part(name_of(node))));
        break;
      default: break;
    }
  }
}

// Walks the fields of a record element: known names only, each at most once, in
// field order (omitted fields keep their defaults).
template <std::size_t N, class Fn>
void for_each_field(pugi::xml_node node, const std::array<std::string_view, N>& names, std::string_view record,
                    Fn&& fn) {
  // Requiring the index to grow enforces both order and uniqueness: after is_filter (3), is_sql
  // (2) is out of order, and a second is_filter fails because 3 <= 3. Gaps are allowed, so going
  // from 1 to 3 just leaves is_sql empty.
  int last = -1;
  for_each_element(node, [&](pugi::xml_node c) {
    const std::string_view local = local_part(name_of(c));
    int index = -1;
    for (std::size_t i = 0; i < N; ++i)
      if (names[i] == local) {
        index = static_cast<int>(i);
        break;
      }
    if (index < 0) fail("unknown element " + tag(local) + " in " + std::string(record));
    if (index <= last) fail("element " + tag(local) + " out of order or repeated in " + std::string(record));
    last = index;
    fn(index, c);
  });
}

// A number's text without the one '+' sign that XML Schema allows; a sign
// after it is left in place, so that "+-5" does not parse.
std::string_view without_plus(std::string_view t) {
  // from_chars does not accept a leading '+', so it is removed here. A lone "+" stays and then
  // fails to parse.
  if (t.size() >= 2 && t.front() == '+' && t[1] != '-') t.remove_prefix(1);
  return t;
}

// Turns elements into field values. For strings, numbers, dates, blobs and arrays nil gives the
// plain default; where null has a meaning of its own, the caller tests is_nil before reading. All
// reads share scratch_, so each one copies or converts its text before the next starts.
class Reader {
 public:
  // `strict`: a text holding a character that XML 1.0 cannot carry (which a
  // character reference or a raw byte may bring) is an error.
  explicit Reader(bool strict = false) : strict_(strict) {}

  std::string read_string(pugi::xml_node n) {
    if (is_nil(n)) return {};
    const std::string_view t = text_of(n, scratch_);
    if (strict_) {
      if (const auto c = first_unwritable(t)) {
        // The error names the field and the character but leaves out the text, which may be a
        // password such as logpass.
        fail("the value of " + field_name(n) + " holds " + code_point_name(*c) +
             ", a character that XML 1.0 cannot carry");
      }
    }
    return std::string(t);
  }

  template <class Int>
  Int read_int(pugi::xml_node n) {
    if (is_nil(n)) return 0;
    std::string_view t = without_plus(trim_ws(text_of(n, scratch_)));
    Int v{};
    // Both results matter: ec catches text without digits and values out of range for Int, such as
    // 40000 for the 16-bit ai_kind, and ptr catches trailing characters, as in "12x".
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
      fail("bad integer in " + tag(local_part(name_of(n))));
    return v;
  }

  double read_double(pugi::xml_node n) {
    if (is_nil(n)) return 0.0;
    std::string_view t = trim_ws(text_of(n, scratch_));
    if (t == "INF" || t == "+INF") return HUGE_VAL;
    if (t == "-INF") return -HUGE_VAL;
    if (t == "NaN") return std::nan("");
    t = without_plus(t);
    double v = 0;
    // from_chars also accepts spellings such as "inf" and "nan"; the isfinite test refuses them,
    // so that the special values pass only in the forms handled above.
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size() || (!std::isfinite(v)))
      fail("bad double in " + tag(local_part(name_of(n))));
    return v;
  }

  bool read_bool(pugi::xml_node n) {
    // There is no nil case here: an empty nil element would fail as a bad boolean, so read_config
    // tests is_nil first.
    const std::string_view t = trim_ws(text_of(n, scratch_));
    if (t == "true" || t == "1") return true;
    if (t == "false" || t == "0") return false;
    fail("bad boolean in " + tag(local_part(name_of(n))));
  }

  platform::DateTime read_datetime(pugi::xml_node n) {
    if (is_nil(n)) return {};
    const auto v = platform::parse_xml_datetime(trim_ws(text_of(n, scratch_)));
    if (!v) fail("bad dateTime in " + tag(local_part(name_of(n))));
    return *v;
  }

  platform::blob read_blob(pugi::xml_node n) {
    platform::blob b;
    if (is_nil(n)) return b;
    if (!base64_decode(text_of(n, scratch_), b)) fail("bad base64Binary in " + tag(local_part(name_of(n))));
    return b;
  }

  template <class T, class Fn>
  std::vector<T> read_array(pugi::xml_node n, std::string_view item, Fn&& read_item) {
    std::vector<T> a;
    if (is_nil(n)) return a;
    for_each_element(n, [&](pugi::xml_node c) {
      if (local_part(name_of(c)) != item) fail("expected " + tag(item) + " items in " + tag(local_part(name_of(n))));
      // A nil item is still read and added with its default value, so the items after it keep
      // their positions.
      a.push_back(read_item(c));
    });
    return a;
  }

  std::vector<std::int32_t> read_ints(pugi::xml_node n) {
    return read_array<std::int32_t>(n, "int", [&](pugi::xml_node c) { return read_int<std::int32_t>(c); });
  }
  std::vector<std::string> read_strings(pugi::xml_node n) {
    return read_array<std::string>(n, "string", [&](pugi::xml_node c) { return read_string(c); });
  }
  std::vector<platform::blob> read_blobs(pugi::xml_node n) {
    return read_array<platform::blob>(n, "base64Binary", [&](pugi::xml_node c) { return read_blob(c); });
  }
  std::vector<platform::DateTime> read_datetimes(pugi::xml_node n) {
    return read_array<platform::DateTime>(n, "dateTime", [&](pugi::xml_node c) { return read_datetime(c); });
  }

  tns__str_config read_config(pugi::xml_node n) {
    tns__str_config c;
    if (is_nil(n)) return c;
    for_each_field(n, kConfigFields, "str_config", [&](int i, pugi::xml_node f) {
      switch (i) {
        case 0: c.dbtype = read_string(f); break;
        case 1: c.dbms = read_string(f); break;
        case 2: c.pbver = read_string(f); break;
        case 3: c.server = read_string(f); break;
        case 4: c.database = read_string(f); break;
        case 5: c.logid = read_string(f); break;
        case 6: c.logpass = read_string(f); break;
        case 7: c.dbparm = read_string(f); break;
        case 8:
          // Omitted and nil differ for this field: left out, it keeps the default false,
          // compressed mode; nil makes it null, which counts as plain mode. A str_config that is
          // nil as a whole gives the defaults, and so compressed mode too.
          if (is_nil(f))
            c.notcompress.reset();
          else
            c.notcompress = read_bool(f);
          break;
      }
    });
    return c;
  }

  tns__str_retrieve read_retrieve(pugi::xml_node n) {
    tns__str_retrieve r;
    if (is_nil(n)) return r;
    for_each_field(n, kRetrieveFields, "str_retrieve", [&](int i, pugi::xml_node f) {
      // Decides between null and a value for the four optional fields: a nil as_string is a null
      // argument, an empty one is an empty string. The other fields leave nil to their read
      // functions, which return the default.
      const bool nil = is_nil(f);
      switch (i) {
        case 0: r.ai_kind = read_int<std::int16_t>(f); break;
        case 1: r.as_type = read_string(f); break;
        case 2: r.ad_date = nil ? std::nullopt : std::optional(read_datetime(f)); break;
        case 3: r.adt_datetime = nil ? std::nullopt : std::optional(read_datetime(f)); break;
        case 4: r.as_string = nil ? std::nullopt : std::optional(read_string(f)); break;
        case 5: r.adb_num = nil ? std::nullopt : std::optional(read_double(f)); break;
        case 6: r.at_time = read_datetime(f); break;
        case 7: r.ad_dates = read_datetimes(f); break;
        case 8: r.adt_datetimes = read_datetimes(f); break;
        case 9: r.as_strings = read_strings(f); break;
        case 10: r.adb_nums = read_array<double>(f, "double", [&](pugi::xml_node c) { return read_double(c); }); break;
        case 11: r.at_times = read_datetimes(f); break;
      }
    });
    return r;
  }

  tns__str_dw read_dw(pugi::xml_node n) {
    tns__str_dw d;
    if (is_nil(n)) return d;
    // Case numbers are indexes into kDwFields. A field left out keeps its default, so a message
    // without ib_saveds reads as a record that has none.
    for_each_field(n, kDwFields, "str_dw", [&](int i, pugi::xml_node f) {
      switch (i) {
        case 0: d.istr_config = read_config(f); break;
        case 1: d.is_syntax = read_string(f); break;
        case 2: d.is_sql = read_string(f); break;
        case 3: d.is_filter = read_string(f); break;
        case 4:
          d.istr_retrieve =
              read_array<tns__str_retrieve>(f, "str_retrieve", [&](pugi::xml_node c) { return read_retrieve(c); });
          break;
        case 5:
          // Tested here because read_int would turn a nil status into 0.
          if (is_nil(f))
            d.ii_return.reset();
          else
            d.ii_return = read_int<std::int32_t>(f);
          break;
        case 6: d.ii_sqlca_code = read_int<std::int32_t>(f); break;
        case 7: d.is_sqlca_err = read_string(f); break;
        case 8: d.is_return = read_string(f); break;
        case 9: d.ib_return = read_blob(f); break;
        case 10: d.ii_returns = read_ints(f); break;
        case 11: d.is_returns = read_strings(f); break;
        case 12: d.ib_returns = read_blobs(f); break;
        case 13: d.ib_syntax = read_blob(f); break;
        case 14: d.il_syntaxlen = read_int<std::int32_t>(f); break;
        case 15: d.is_syntaxs = read_strings(f); break;
        case 16: d.ib_syntaxs = read_blobs(f); break;
        case 17: d.il_syntaxlens = read_ints(f); break;
        case 18: d.ib_returns1 = read_blobs(f); break;
        case 19: d.ib_returns2 = read_blobs(f); break;
        case 20: d.ib_returns3 = read_blobs(f); break;
        case 21: d.ib_returns4 = read_blobs(f); break;
        case 22: d.ii_returns1 = read_ints(f); break;
        case 23: d.ii_returns2 = read_ints(f); break;
        case 24: d.ii_returns3 = read_ints(f); break;
        case 25: d.ii_returns4 = read_ints(f); break;
        case 26: d.ii_returns5 = read_ints(f); break;
        case 27: d.ib_saveds = read_blobs(f); break;
      }
    });
    return d;
  }

 private:
  // A string field's name for an error text: "is_sql", "is_returns[2]",
  // "istr_retrieve[1].as_strings[3]", "istr_config.dbparm".
  static std::string field_name(pugi::xml_node n) {
    // Counts the element siblings before the item to find its position, starting at 1. The walk is
    // linear, but it runs only once a bad character has been found.
    auto index = [](pugi::xml_node x) {
      std::size_t i = 1;
      for (pugi::xml_node p = x.previous_sibling(); p; p = p.previous_sibling())
        if (p.type() == pugi::node_element) ++i;
      return "[" + std::to_string(i) + "]";
    };
    std::string name;
    pugi::xml_node field = n;
    // No field in the three lists is called "string", so that name marks an array item, and the
    // array itself is its parent.
    if (local_part(name_of(n)) == "string") {
      field = n.parent();
      name = index(n);
    }
    name = std::string(local_part(name_of(field))) + name;
    const pugi::xml_node record = field.parent();
    const std::string_view rec = local_part(name_of(record));
    // Fields of these two records get the record's name in front; a field that sits directly in
    // str_dw keeps its bare name.
    if (rec == "istr_config") name = "istr_config." + name;
    if (rec == "str_retrieve") name = "istr_retrieve" + index(record) + "." + name;
    return name.substr(0, 200);
  }

  std::string scratch_;
  bool strict_ = false;
};

// Parses `xml` in place and returns the one element of its SOAP body.
pugi::xml_node body_element(pugi::xml_document& doc, std::string& xml) {
  // Whitespace-only text is kept when it is an element's only content, so a
  // string of blanks survives; formatting between elements is dropped.
  const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata_single;
  // The parser writes into `xml`, and node names and values can point into that buffer, so callers
  // must keep the string alive and unchanged for as long as they use `doc`.
  const pugi::xml_parse_result res = doc.load_buffer_inplace(xml.data(), xml.size(), options, pugi::encoding_auto);
  if (!res) fail(std::string("not well-formed XML: ") + res.description());
  const pugi::xml_node env = doc.document_element();
  // Tested before expect(), which would report the same envelope as an ordinary Client error.
  if (local_part(name_of(env)) == "Envelope" && namespace_of(env) != kSoapEnvelopeNamespace) {
    fail(FaultCode::VersionMismatch,
         "the envelope is not a SOAP 1.1 envelope (namespace " + std::string(kSoapEnvelopeNamespace) + ")");
  }
  expect(env, "Envelope", kSoapEnvelopeNamespace);
  pugi::xml_node body;
  for (pugi::xml_node c : env.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      if (!is_whitespace(c.value())) fail("unexpected text in the envelope");
      continue;
    }
    if (c.type() != pugi::node_element) continue;
    // A Header is accepted only before the Body. One that comes after it, or a second Body,
    // matches neither branch and reaches the error at the end of the loop.
    if (!body && is(c, "Header", kSoapEnvelopeNamespace)) {
      // No header block is understood here, so one addressed to this node
      // (no actor, or the "next" actor) that must be understood is a fault;
      // blocks for other actors are not ours to judge.
      for (pugi::xml_node h : c.children()) {
        if (h.type() != pugi::node_element) continue;
        // Both attributes are gathered before the decision, so their order does not matter.
        // Without an actor the block counts as addressed to this node; mustUnderstand="1" with
        // some other actor sets ours to false, and the block is passed over.
        bool must = false, ours = true;
        for (pugi::xml_attribute a : h.attributes()) {
          const std::string_view local = local_part(a.name());
          if (local != "mustUnderstand" && local != "actor") continue;
          const auto ns = lookup_namespace(h, prefix_part(a.name()));
          if (!ns || *ns != kSoapEnvelopeNamespace) continue;
          const std::string_view v = trim_ws(a.value());
          if (local == "mustUnderstand")
            must = v == "1" || v == "true";
          else
            ours = v == kSoapActorNext;
        }
        if (must && ours) {
          fail(FaultCode::MustUnderstand,
               "the header " + tag(name_of(h)) + " must be understood, and this service understands no header");
        }
      }
      continue;
    }
    if (!body && is(c, "Body", kSoapEnvelopeNamespace)) {
      body = c;
      continue;
    }
    fail("unexpected element " + tag(name_of(c)) + " in the envelope");
  }
  if (!body) fail("the envelope has no Body");
  // Exactly one element is required. Its own namespace is left to the callers, because a fault and
  // an operation element live in different ones.
  pugi::xml_node only;
  for (pugi::xml_node c : body.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      if (!is_whitespace(c.value())) fail("unexpected text in the Body");
      continue;
    }
    if (c.type() != pugi::node_element) continue;
    if (only) fail("the Body holds more than one element");
    only = c;
  }
  if (!only) fail("the Body is empty");
  return only;
}

// The fault of a body element, when it is one.
std::optional<Fault> fault_of(pugi::xml_node element) {
  if (!is(element, "Fault", kSoapEnvelopeNamespace)) return std::nullopt;
  Fault f;
  std::string scratch;
  for (pugi::xml_node c : element.children()) {
    if (c.type() != pugi::node_element) continue;
    // SOAP 1.1 leaves faultcode and faultstring unqualified, so they are matched by local name;
    // other children, such as detail, are skipped.
    const std::string_view local = local_part(name_of(c));
    if (local == "faultcode")
      f.code = std::string(trim_ws(text_of(c, scratch)));
    else if (local == "faultstring")
      f.text = std::string(text_of(c, scratch));
  }
  return f;
}

[[noreturn]] void raise_fault(const Fault& f) {
  // An empty faultstring would leave the error without a text, so the code is used instead: "SOAP
  // fault soap:Server".
  throw platform::RuntimeError(platform::ErrorKind::SoapFault, f.text.empty() ? "SOAP fault " + f.code : f.text);
}

[[noreturn]] void raise_bad_answer(Operation op, const char* what) {
  throw platform::RuntimeError(platform::ErrorKind::BadAnswer,
                               "Bad answer of the data server to " + std::string(operation_name(op)) + ": " + what);
}

}  // namespace

// ---------------------------------------------------------------- names

std::string_view operation_name(Operation op) { return kOperationNames[static_cast<std::size_t>(op)]; }

std::optional<Operation> operation_from_name(std::string_view name) {
  for (Operation op : kOperations)
    if (operation_name(op) == name) return op;
  return std::nullopt;
}

bool is_record_operation(Operation op) { return op != Operation::of_getserverdate; }

std::string_view parameter_name(Operation op) {
  switch (op) {
    case Operation::of_getserverdate: return "";
    case Operation::of_select:
    case Operation::of_selectblob:
    case Operation::of_updateblob: return "astr_dw";
    default: return "strdw_1";
  }
}

std::string soap_action(Operation op) { return std::string(kSoapActions[static_cast<std::size_t>(op)]); }

// Every SOAPAction is the target namespace, "/" and the operation's name.
static constexpr bool soap_actions_follow_names() {
  // kSoapActions and kOperationNames are separate lists indexed by the same enum value, so a
  // change to just one of them has to stop the build. For of_select the length must be 18 + 1 + 9
  // = 28.
  for (std::size_t i = 0; i < kSoapActions.size(); ++i) {
    const std::string_view a = kSoapActions[i];
    if (a.size() != kTargetNamespace.size() + 1 + kOperationNames[i].size() ||
        a.substr(0, kTargetNamespace.size()) != kTargetNamespace || a[kTargetNamespace.size()] != '/' ||
        a.substr(kTargetNamespace.size() + 1) != kOperationNames[i])
      return false;
  }
  return true;
}
static_assert(soap_actions_follow_names());

std::optional<Operation> operation_from_soap_action(std::string_view header) {
  header = trim_ws(header);
  if (header.size() >= 2 && header.front() == '"' && header.back() == '"') header = header.substr(1, header.size() - 2);
  // The length test comes first: it guarantees a character after the namespace for the '/' test
  // and at least one more for the name.
  if (header.size() <= kTargetNamespace.size() + 1 || header.substr(0, kTargetNamespace.size()) != kTargetNamespace ||
      header[kTargetNamespace.size()] != '/')
    return std::nullopt;
  return operation_from_name(header.substr(kTargetNamespace.size() + 1));
}

// ---------------------------------------------------------------- client side

UnwritableText::UnwritableText(const std::string& message, std::string field, char32_t code)
    : platform::RuntimeError(platform::ErrorKind::Transport, message), field_(std::move(field)), code_(code) {}

namespace {

// Example: "Cannot send of_update: the value of is_returns[2] holds U+001B, a character that XML
// 1.0 cannot carry". The field and the code also go into the exception, so a handler need not
// parse the message.
[[noreturn]] void raise_unwritable(std::string_view what, Operation op, const std::pair<std::string, char32_t>& bad) {
  throw UnwritableText(std::string(what) + " " + std::string(operation_name(op)) + ": the value of " + bad.first +
                           " holds " + code_point_name(bad.second) + ", a character that XML 1.0 cannot carry",
                       bad.first, bad.second);
}

}  // namespace

std::string encode_request(Operation op, const tns__str_dw& record) {
  // Passing the wrong operation is a mistake of the calling code, so it raises invalid_argument
  // and not the RuntimeError used for bad texts and answers.
  if (!is_record_operation(op)) throw std::invalid_argument("encode_request: of_getserverdate carries no record");
  Writer w(estimate(record));
  open_operation(w, operation_name(op));
  write_dw(w, parameter_name(op), record);
  w.close(operation_name(op));
  w.raw(kEnvelopeClose);
  // This check must come before take(): by now the string is complete, but it holds U+FFFD where
  // the bad character stood.
  if (w.unwritable()) raise_unwritable("Cannot send", op, *w.unwritable());
  return w.take();
}

std::string encode_getserverdate_request() {
  Writer w(512);
  // Written out here because open_operation leaves its element open, while this one has no content
  // and closes itself.
  w.raw(kEnvelopeOpen);
  w.raw("<of_getserverdate xmlns=\"");
  w.raw(kTargetNamespace);
  w.raw("\"/>");
  w.raw(kEnvelopeClose);
  return w.take();
}

RecordResponse decode_response(Operation op, std::string xml) {
  if (!is_record_operation(op)) throw std::invalid_argument("decode_response: use decode_getserverdate_response");
  try {
    pugi::xml_document doc;
    const pugi::xml_node top = body_element(doc, xml);
    // The fault leaves as a RuntimeError, which the handler for DecodeError below does not catch,
    // so it keeps its SoapFault kind and is not reported as a bad answer.
    if (const auto f = fault_of(top)) raise_fault(*f);
    const std::string wrapper = std::string(operation_name(op)) + "Response";
    expect(top, wrapper, kTargetNamespace);
    const std::string result = std::string(operation_name(op)) + "Result";
    const std::string_view param = parameter_name(op);
    RecordResponse out;
    Reader r;
    int seen = 0;  // 1 after the result, 2 after the record
    for_each_element(top, [&](pugi::xml_node c) {
      const std::string_view local = local_part(name_of(c));
      // Result and record must each come once and in this order. A record that comes first, or a
      // second result, matches neither branch and is refused.
      if (seen == 0 && local == result) {
        // Nil is tested here because read_int would give 0, which a caller could take for a real
        // result.
        out.result = is_nil(c) ? std::nullopt : std::optional(r.read_int<std::int32_t>(c));
        seen = 1;
      } else if (seen == 1 && local == param) {
        out.record = r.read_dw(c);
        seen = 2;
      } else {
        fail("unexpected element " + tag(local) + " in <" + wrapper + ">");
      }
    });
    if (seen == 0) fail("the answer has no <" + result + ">");
    if (seen == 1) fail("the answer has no " + tag(param));
    return out;
  } catch (const DecodeError& e) {
    raise_bad_answer(op, e.what());
  }
}

platform::DateTime decode_getserverdate_response(std::string xml) {
  const Operation op = Operation::of_getserverdate;
  try {
    pugi::xml_document doc;
    const pugi::xml_node top = body_element(doc, xml);
    if (const auto f = fault_of(top)) raise_fault(*f);
    expect(top, "of_getserverdateResponse", kTargetNamespace);
    std::optional<platform::DateTime> value;
    Reader r;
    for_each_element(top, [&](pugi::xml_node c) {
      if (value || local_part(name_of(c)) != "of_getserverdateResult")
        fail("unexpected element " + tag(name_of(c)) + " in <of_getserverdateResponse>");
      // Refused, since read_datetime would turn nil into the default 1900-01-01, which looks like
      // a date the server sent.
      if (is_nil(c)) fail("the server's date is nil");
      value = r.read_datetime(c);
    });
    if (!value) fail("the answer has no <of_getserverdateResult>");
    return *value;
  } catch (const DecodeError& e) {
    raise_bad_answer(op, e.what());
  }
}

std::optional<Fault> find_fault(std::string_view xml) {
  try {
    // The parser needs a buffer that it may change, hence the copy; being declared before `doc`,
    // it is destroyed after it. A message that cannot be parsed and one that is no fault both give
    // nullopt.
    std::string copy(xml);
    pugi::xml_document doc;
    return fault_of(body_element(doc, copy));
  } catch (const DecodeError&) {
    return std::nullopt;
  }
}

// ---------------------------------------------------------------- server side

platform::Status decode_request(std::string xml, Request& out, FaultCode* code) {
  // Set up front so that the code is defined on every return; only a DecodeError changes it, and a
  // request that exhausts memory stays a Client fault.
  if (code) *code = FaultCode::Client;
  try {
    pugi::xml_document doc;
    const pugi::xml_node top = body_element(doc, xml);
    if (namespace_of(top) != kTargetNamespace) fail("element " + tag(name_of(top)) + " is not in the target namespace");
    const auto op = operation_from_name(local_part(name_of(top)));
    if (!op) fail("unknown operation " + tag(local_part(name_of(top))));
    out.operation = *op;
    // read_dw later replaces the record as a whole, so this matters for of_getserverdate, which
    // has none to read: without it `out` would keep the record of an earlier call.
    out.record = tns__str_dw{};
    // The server reads strictly, so a character reference cannot bring a control character into a
    // record. The client's readers are not strict and take such a text as it comes.
    Reader r(true);
    bool seen = false;
    for_each_element(top, [&](pugi::xml_node c) {
      // Any child element of of_getserverdate is refused; for the other operations `seen` refuses
      // a second record.
      if (!is_record_operation(*op)) fail("of_getserverdate takes no parameter");
      if (seen || local_part(name_of(c)) != parameter_name(*op))
        fail("unexpected element " + tag(local_part(name_of(c))) + " in <" + std::string(operation_name(*op)) + ">");
      out.record = r.read_dw(c);
      seen = true;
    });
    if (is_record_operation(*op) && !seen) fail(tag(operation_name(*op)) + " has no " + tag(parameter_name(*op)));
    return platform::Status::success();
  } catch (const DecodeError& e) {
    if (code) *code = e.code;
    return platform::Status::invalid(e.what());
  } catch (const std::bad_alloc&) {
    // Memory running out while decoding is reported as invalid input, so an oversized message ends
    // in a failed status and not in an exception.
    return platform::Status::invalid("the request is too large");
  }
}

std::string encode_response(Operation op, std::int32_t result, const tns__str_dw& record) {
  if (!is_record_operation(op)) throw std::invalid_argument("encode_response: use encode_getserverdate_response");
  const std::string wrapper = std::string(operation_name(op)) + "Response";
  Writer w(estimate(record));
  open_operation(w, wrapper);
  // The result goes first, ahead of the record and apart from its ii_return, which is the order
  // decode_response insists on.
  w.number(std::string(operation_name(op)) + "Result", std::int64_t{result});
  write_dw(w, parameter_name(op), record);
  w.close(wrapper);
  w.raw(kEnvelopeClose);
  if (w.unwritable()) raise_unwritable("Cannot answer", op, *w.unwritable());
  return w.take();
}

std::string encode_getserverdate_response(const platform::DateTime& now) {
  Writer w(512);
  open_operation(w, "of_getserverdateResponse");
  w.datetime("of_getserverdateResult", now);
  w.close("of_getserverdateResponse");
  w.raw(kEnvelopeClose);
  return w.take();
}

std::string encode_fault(FaultCode code, std::string_view text) {
  // In replace mode any text can be written, so a fault can be built even from a message with
  // control characters, and unwritable() need not be checked here.
  Writer w(512 + text.size(), Writer::Unwritable::replace);
  w.raw(kEnvelopeOpen);
  // The children of soap:Fault carry no prefix and no default namespace is declared, which leaves
  // them unqualified as SOAP 1.1 has them. The soap prefix inside the code value is the one bound
  // by kEnvelopeOpen.
  w.raw("<soap:Fault><faultcode>");
  switch (code) {
    case FaultCode::Client: w.raw("soap:Client"); break;
    case FaultCode::Server: w.raw("soap:Server"); break;
    case FaultCode::VersionMismatch: w.raw("soap:VersionMismatch"); break;
    case FaultCode::MustUnderstand: w.raw("soap:MustUnderstand"); break;
  }
  w.raw("</faultcode>");
  // Goes through text() to be escaped, since the message may quote names in angle brackets, as the
  // decoder's errors do; the codes above are fixed and go out raw.
  w.text("faultstring", text);
  w.raw("</soap:Fault>");
  w.raw(kEnvelopeClose);
  return w.take();
}

}  // namespace wire

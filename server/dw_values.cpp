/*
 * Moves values between database cells and the datawindow engine, and checks and quotes SQL names.
 * column_type_from_decl() picks the column type that steers reading; read_value() handles any
 * cell, while read_value_into() and append_cell() take shortcuts for common ones and fall back on
 * it. In the other direction bind_value() writes the same text forms as to_sql() with fewer
 * copies. A shortcut must give the same result as the general path, so a change to one usually
 * needs the other.
 */
#include "dw_values.h"

#include <cctype>

#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>

#include "platform/text.h"

namespace server {

using datawindow::ColumnKind;
using datawindow::ColumnType;
using datawindow::Value;

namespace {

// "YYYY-MM-DD HH:MM:SS", the form SQLite's datetime() writes, read directly;
// every other form goes through the general parser.
std::optional<platform::DateTime> parse_plain_datetime(std::string_view t) {
  // The length is tested first, which makes the fixed positions below valid to read.
  if (t.size() != 19 || t[4] != '-' || t[7] != '-' || (t[10] != ' ' && t[10] != 'T') || t[13] != ':' || t[16] != ':') {
    return std::nullopt;
  }
  bool digits = true;
  auto num = [&](std::size_t at, std::size_t len) {
    int x = 0;
    for (std::size_t j = at; j < at + len; ++j) {
      // Characters below '0' wrap to large unsigned numbers, so the single test d <= 9 catches
      // those on both sides of the digits.
      const unsigned d = static_cast<unsigned char>(t[j]) - unsigned{'0'};
      digits = digits && d <= 9;
      x = x * 10 + static_cast<int>(d);
    }
    return x;
  };
  platform::DateTime dt{{num(0, 4), num(5, 2), num(8, 2)}, {num(11, 2), num(14, 2), num(17, 2), 0}};
  // The right shape is not enough: a date such as 2026-02-30 has it and must still pass
  // is_valid().
  if (!digits || !platform::is_valid(dt)) return std::nullopt;
  return dt;
}

}  // namespace

// Reads the cell directly when its stored kind suits the column, since SQLite may hold any kind in
// any column. The other cases break out of the switch and are converted at the end. A null result
// therefore means either a null cell or one that could not be converted.
Value read_value(const Statement& st, int i, const ColumnType& type) {
  SqlValue::Kind k = st.kind(i);
  if (k == SqlValue::Kind::null) return Value();
  switch (type.kind) {
    case ColumnKind::Char: return Value(std::string(st.as_text(i)));
    case ColumnKind::Long:
    case ColumnKind::ULong:
    case ColumnKind::Int:
      if (k == SqlValue::Kind::integer) return Value(static_cast<long long>(st.as_integer(i)));
      // The cast cuts the fraction off: 2.9 becomes 2 and -2.9 becomes -2.
      if (k == SqlValue::Kind::real) return Value(static_cast<long long>(st.as_real(i)));
      break;
    case ColumnKind::Number:
    case ColumnKind::Real:
    case ColumnKind::Double:
      if (k == SqlValue::Kind::integer || k == SqlValue::Kind::real) return Value(st.as_real(i));
      break;
    case ColumnKind::Decimal:
      if (k == SqlValue::Kind::integer || k == SqlValue::Kind::real || k == SqlValue::Kind::text) {
        // Parsed from the text form and not from a double, so decimal digits are not rounded to a
        // binary fraction here.
        if (auto d = datawindow::Decimal::parse(st.as_text(i))) return Value(std::move(*d));
      }
      break;
    case ColumnKind::Date:
    case ColumnKind::DateTime:
    case ColumnKind::Timestamp:
      if (k == SqlValue::Kind::text) {
        std::string_view text = st.as_text(i);
        // The quick form yields a date with a time; a Date column goes to the general parser and
        // keeps only its date.
        if (type.kind != ColumnKind::Date) {
          if (auto dt = parse_plain_datetime(text)) return Value(*dt);
        }
        if (auto dt = platform::parse_iso8601(text)) {
          if (type.kind == ColumnKind::Date) return Value(dt->date);
          return Value(*dt);
        }
      }
      break;
    case ColumnKind::Time:
      if (k == SqlValue::Kind::text) {
        if (auto t = platform::parse_time(st.as_text(i))) return Value(*t);
      }
      break;
    case ColumnKind::Blob: {
      SqlValue v = st.value(i);
      if (v.kind == SqlValue::Kind::blob || v.kind == SqlValue::Kind::text) {
        return Value(platform::blob(v.bytes.begin(), v.bytes.end()));
      }
      break;
    }
  }
  // A value that does not read as the column's kind: convert as the engine does.
  Value raw;
  switch (k) {
    case SqlValue::Kind::integer: raw = Value(static_cast<long long>(st.as_integer(i))); break;
    case SqlValue::Kind::real: raw = Value(st.as_real(i)); break;
    // Nulls returned at the top, so this takes texts and blobs.
    default: raw = Value(std::string(st.as_text(i))); break;
  }
  if (auto c = datawindow::coerce(raw, type)) return *c;
  return Value();
}

namespace {

// Reads the cells that need no Value built first: a char column's text (or
// its null), an integer column's integer and a date and time in the plain
// form. Hands the cell to `put` (std::monostate for null) and answers true;
// false for every other cell, which read_value() reads.
template <typename Put>
bool read_direct(const Statement& st, int i, const ColumnType& type, Put&& put) {
  switch (type.kind) {
    case ColumnKind::Char: {
      std::string_view text;
      // A char column takes any kind of cell here, numbers in their text form.
      if (!st.text_or_null(i, text))
        put(std::monostate{});
      else
        put(text);
      return true;
    }
    case ColumnKind::Long:
    case ColumnKind::ULong:
    case ColumnKind::Int:
      if (st.kind(i) == SqlValue::Kind::integer) {
        put(st.as_integer(i));
        return true;
      }
      return false;
    case ColumnKind::DateTime:
    case ColumnKind::Timestamp: {
      std::string_view text;
      // The kind is checked first because a number can also be fetched as text, and that text is
      // not a date.
      if (st.kind(i) == SqlValue::Kind::text && st.text_or_null(i, text)) {
        if (auto dt = parse_plain_datetime(text)) {
          put(*dt);
          return true;
        }
      }
      return false;
    }
    default: return false;
  }
}

}  // namespace

// Meant for reading row after row into the same Value: a string already there is assigned to,
// which reuses its memory, and is replaced only when `out` held another kind.
void read_value_into(const Statement& st, int i, const ColumnType& type, Value& out) {
  auto& storage = out.storage();
  const bool direct = read_direct(st, i, type, [&](const auto& cell) {
    using Cell = std::decay_t<decltype(cell)>;
    if constexpr (std::is_same_v<Cell, std::string_view>) {
      if (auto* s = std::get_if<std::string>(&storage))
        s->assign(cell);
      else
        storage = std::string(cell);
    } else {
      storage = cell;
    }
  });
  if (!direct) out = read_value(st, i, type);
}

// Appends one cell if it fits in `room`. False means that it does not fit; nothing was appended
// then and `room` is unchanged, so the caller can stop at this cell. On success `room` drops by
// kCellBytes plus the bytes of a text or of a cell read the general way: a 5-byte text costs
// kCellBytes + 5.
bool append_cell(const Statement& st, int i, const ColumnType& type, datawindow::FullStateWriter& writer,
                 std::size_t& room) {
  if (room < kCellBytes) return false;
  std::size_t left = room - kCellBytes;
  // Texts, integers and nulls as the database holds them; any other value
  // read again below.
  Statement::Cell cell;
  // Works on a copy, so that `left` still holds the full amount when the cell has to be read a
  // second way.
  std::size_t within = left;
  switch (type.kind) {
    case ColumnKind::Char:
      st.look(i, within, cell);
      if (cell.kind == SqlValue::Kind::text || cell.kind == SqlValue::Kind::null) {
        if (cell.longer) return false;
        if (cell.kind == SqlValue::Kind::null)
          writer.AppendNull();
        else
          writer.AppendString(cell.text);
      } else {
        // A number's or blob's text form.
        std::string_view text;
        switch (st.text_within(i, within = left, text)) {
          case Statement::Text::longer: return false;
          case Statement::Text::null: writer.AppendNull(); break;
          case Statement::Text::read: writer.AppendString(text); break;
        }
      }
      room = within;
      return true;
    case ColumnKind::Long:
    case ColumnKind::ULong:
    case ColumnKind::Int:
      st.look(i, within, cell);
      if (cell.kind == SqlValue::Kind::integer) {
        writer.AppendLong(cell.integer);
        // An integer costs only the fixed kCellBytes.
        room = left;
        return true;
      }
      // Text in an integer column that is too long is refused before it is fetched and converted.
      if (cell.longer) return false;
      break;
    case ColumnKind::DateTime:
    case ColumnKind::Timestamp:
      st.look(i, within, cell);
      if (cell.longer) return false;
      if (cell.kind == SqlValue::Kind::text) {
        if (auto dt = parse_plain_datetime(cell.text)) {
          writer.AppendDateTime(*dt);
          room = within;
          return true;
        }
      }
      break;
    default: break;
  }
  // Reached with cells that took no shortcut. The charge starts again from `left`, so a text
  // already counted in `within` is not charged twice. It is based on the bytes held by the
  // database, not on the size of the converted value.
  const std::size_t held = st.cell_bytes(i);
  if (held > left) return false;
  writer.AppendValue(read_value(st, i, type));
  room = left - held;
  return true;
}

SqlValue to_sql(const Value& v) {
  switch (v.kind()) {
    case datawindow::ValueKind::Null: return SqlValue::null();
    case datawindow::ValueKind::String: return SqlValue::text(v.as_string());
    case datawindow::ValueKind::Long: return SqlValue::integer(v.as_long());
    case datawindow::ValueKind::Number: return SqlValue::real(v.as_number());
    // Sent as text, which keeps the digits exact.
    case datawindow::ValueKind::Decimal: return SqlValue::text(v.as_decimal().text);
    case datawindow::ValueKind::Date: return SqlValue::text(platform::to_iso8601(v.as_date()));
    case datawindow::ValueKind::DateTime: {
      std::string t = platform::to_iso8601(v.as_datetime());
      // The space gives the form that SQLite's datetime() writes. SQLite compares such values as
      // text, so a "T" would sort differently from stored rows of the same day.
      for (char& c : t)
        if (c == 'T') c = ' ';
      return SqlValue::text(std::move(t));
    }
    case datawindow::ValueKind::Time: return SqlValue::text(platform::to_iso8601(v.as_time()));
    case datawindow::ValueKind::Blob: {
      const auto& b = v.as_blob();
      return SqlValue::blob(std::string(b.begin(), b.end()));
    }
  }
  return SqlValue::null();
}

// Strings, decimals and blobs are bound from the value's own bytes, without a SqlValue in between.
// Dates and times are built in `scratch`, whose memory serves from one call to the next; the last
// argument of bind_bytes() tells blob from text.
Status bind_value(Statement& st, int index, const Value& v, std::string& scratch) {
  // The text forms of to_sql, written into the reused scratch buffer.
  auto digits = [&](int value, int width) {
    // An unsigned int of 32 bits has at most 10 digits, so 12 places are enough. Digits come out
    // last first and are appended in reverse after the padding: 7 with width 2 gives "07".
    char d[12];
    int n = 0;
    unsigned u = static_cast<unsigned>(value < 0 ? 0 : value);
    do {
      d[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    for (int k = n; k < width; ++k) scratch += '0';
    while (n > 0) scratch += d[--n];
  };
  auto date = [&](const platform::Date& d) {
    digits(d.year, 4);
    scratch += '-';
    digits(d.month, 2);
    scratch += '-';
    digits(d.day, 2);
  };
  auto time = [&](const platform::Time& t) {
    digits(t.hour, 2);
    scratch += ':';
    digits(t.minute, 2);
    scratch += ':';
    digits(t.second, 2);
    // The fraction appears only when there is one, with all six digits: 5000 microseconds become
    // ".005000".
    if (t.microsecond != 0) {
      scratch += '.';
      digits(t.microsecond, 6);
    }
  };
  switch (v.kind()) {
    case datawindow::ValueKind::String: return st.bind_bytes(index, v.as_string(), false);
    case datawindow::ValueKind::Decimal: return st.bind_bytes(index, v.as_decimal().text, false);
    case datawindow::ValueKind::Blob: {
      const auto& b = v.as_blob();
      return st.bind_bytes(index, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), true);
    }
    case datawindow::ValueKind::Date:
    case datawindow::ValueKind::Time:
    case datawindow::ValueKind::DateTime:
      // Valid values only (the engine keeps no others); anything else as to_sql writes it.
      if (v.kind() == datawindow::ValueKind::Date   ? !platform::is_valid(v.as_date())
          : v.kind() == datawindow::ValueKind::Time ? !platform::is_valid(v.as_time())
                                                    : !platform::is_valid(v.as_datetime())) {
        return st.bind(index, to_sql(v));
      }
      scratch.clear();
      if (v.kind() == datawindow::ValueKind::Date) {
        date(v.as_date());
      } else if (v.kind() == datawindow::ValueKind::Time) {
        time(v.as_time());
      } else {
        date(v.as_datetime().date);
        scratch += ' ';
        time(v.as_datetime().time);
      }
      return st.bind_bytes(index, scratch, false);
    default: return st.bind(index, to_sql(v));
  }
}

// Looks for words inside the declared type, so the order of the tests decides. DATETIME and
// TIMESTAMP must come before DATE and TIME, which they contain; otherwise a DATETIME column would
// lose its time of day.
ColumnType column_type_from_decl(const std::string& decl_type, SqlValue::Kind sample) {
  std::string d = platform::upper(platform::trim(decl_type));
  auto has = [&](const char* w) { return d.find(w) != std::string::npos; };
  // Computed columns such as count(*) have no declared type, so the kind of a sample cell decides;
  // text and null become Char.
  if (d.empty()) {
    switch (sample) {
      case SqlValue::Kind::integer: return {ColumnKind::Long, 0};
      case SqlValue::Kind::real: return {ColumnKind::Number, 0};
      case SqlValue::Kind::blob: return {ColumnKind::Blob, 0};
      default: return {ColumnKind::Char, 255};
    }
  }
  if (has("BYTEA")) return {ColumnKind::Blob, 0};                   // PostgreSQL's blob
  if (d == "BOOLEAN" || d == "BOOL") return {ColumnKind::Long, 0};  // read as 1 and 0
  if (has("DATETIME") || has("TIMESTAMP")) return {ColumnKind::DateTime, 0};
  if (has("DATE")) return {ColumnKind::Date, 0};
  if (has("TIME")) return {ColumnKind::Time, 0};
  if (has("INT")) return {ColumnKind::Long, 0};
  if (has("CHAR") || has("CLOB") || has("TEXT")) {
    int size = 255;
    auto p = d.find('(');
    if (p != std::string::npos) {
      // VARCHAR(50) gives 50; TEXT, or a size that is not a positive number, keeps 255.
      int n = std::atoi(d.c_str() + p + 1);
      if (n > 0) size = n;
    }
    return {ColumnKind::Char, size};
  }
  if (has("BLOB")) return {ColumnKind::Blob, 0};
  if (has("DEC") || has("NUMERIC")) {
    int scale = 0;
    auto comma = d.find(',');
    // DECIMAL(10,2) has scale 2; NUMERIC or DECIMAL(10) has none and gets 0.
    if (comma != std::string::npos) scale = std::atoi(d.c_str() + comma + 1);
    return {ColumnKind::Decimal, scale};
  }
  if (has("REAL") || has("FLOA") || has("DOUB")) return {ColumnKind::Number, 0};
  return {ColumnKind::Char, 255};
}

// Splits a name of one to three parts joined by dots and removes the quotes: dbo."my ""x""" gives
// dbo and my "x". After false, `parts` may hold the pieces read so far and must not be used.
bool identifier_parts(std::string_view name, std::vector<std::string>& parts) {
  parts.clear();
  std::size_t i = 0;
  while (true) {
    std::string part;
    if (i < name.size() && name[i] == '"') {
      // Quoted: anything but control characters; "" stands for one quote.
      ++i;
      while (true) {
        // The text ended before the closing quote.
        if (i >= name.size()) return false;
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f) return false;
        if (c == '"') {
          if (i + 1 < name.size() && name[i + 1] == '"') {
            part += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        part += name[i++];
      }
    } else {
      // Bare: letters, digits, '_', '$', '#' and non-ASCII letters; no leading digit.
      while (i < name.size()) {
        const auto c = static_cast<unsigned char>(name[i]);
        // Bytes from 0x80 up belong to UTF-8 characters and are accepted without decoding.
        if (!(std::isalnum(c) || c == '_' || c == '$' || c == '#' || c >= 0x80)) break;
        part += name[i++];
      }
      if (part.empty() || std::isdigit(static_cast<unsigned char>(part[0]))) return false;
    }
    // Counts bytes, not characters, and also refuses an empty quoted part.
    if (part.empty() || part.size() > 128) return false;
    parts.push_back(std::move(part));
    // Success is possible only right after a part, so "a." fails: the loop goes round again and
    // finds an empty part.
    if (i == name.size()) return parts.size() <= 3;
    if (name[i] != '.') return false;
    ++i;
  }
}

// Quotes each part on its own: a.b becomes "a"."b". A text that identifier_parts() refuses, such
// as x; y, becomes the single name "x; y", so its characters cannot act as SQL.
std::string quote_identifier(const std::string& name) {
  std::vector<std::string> parts;
  // What is not a plain name is still only ever one quoted name.
  if (!identifier_parts(name, parts)) parts = {name};
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '.';
    out += '"';
    for (char c : parts[k]) {
      // A quote inside a name is doubled, otherwise it would end the name early.
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

}  // namespace server

/*
 * Turns the payloads of values into bytes and back, and checks encoded cells without building
 * values. Writer::payload and Reader::payload mirror each other case by case, and check_payload
 * follows the same rules, so a change to the layout of one kind has to be made in all three. A
 * payload doesn't say its own kind: the tag is written and read before it. A read that fails may
 * already have moved the reader, so after false its position is no longer the start of a value.
 */
#include "binary.h"

#include <bit>

namespace datawindow::binary {
namespace {

// Folds the sign into the lowest bit so that small negative numbers also make short varints: 0,
// -1, 1, -2 become 0, 1, 2, 3. The shift by 63 gives all ones for a negative number and zero
// otherwise. For -3 the result is 5, and unzigzag(5) is 2 ^ -1, which is -3 again.
std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
std::int64_t unzigzag(std::uint64_t v) { return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1); }

}  // namespace

void Writer::payload(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null: return;
    case ValueKind::String: str(v.as_string()); return;
    case ValueKind::Long: varint(zigzag(v.as_long())); return;
    // The bit pattern is stored, not a rounded text, so negative zero and NaN keep their bits.
    case ValueKind::Number: u64(std::bit_cast<std::uint64_t>(v.as_number())); return;
    case ValueKind::Decimal: str(v.as_decimal().text); return;
    case ValueKind::Date: {
      const auto& d = v.as_date();
      u16(static_cast<std::uint16_t>(d.year));
      u8(static_cast<std::uint8_t>(d.month));
      u8(static_cast<std::uint8_t>(d.day));
      return;
    }
    case ValueKind::DateTime: {
      const auto& dt = v.as_datetime();
      u16(static_cast<std::uint16_t>(dt.date.year));
      u8(static_cast<std::uint8_t>(dt.date.month));
      u8(static_cast<std::uint8_t>(dt.date.day));
      u8(static_cast<std::uint8_t>(dt.time.hour));
      u8(static_cast<std::uint8_t>(dt.time.minute));
      u8(static_cast<std::uint8_t>(dt.time.second));
      // The fraction goes last as a varint: 0 takes one byte, 999999 takes three.
      varint(static_cast<std::uint32_t>(dt.time.microsecond));
      return;
    }
    case ValueKind::Time: {
      const auto& t = v.as_time();
      u8(static_cast<std::uint8_t>(t.hour));
      u8(static_cast<std::uint8_t>(t.minute));
      u8(static_cast<std::uint8_t>(t.second));
      varint(static_cast<std::uint32_t>(t.microsecond));
      return;
    }
    case ValueKind::Blob: {
      const auto& b = v.as_blob();
      varint(b.size());
      bytes(b.data(), b.size());
      return;
    }
  }
}

namespace {

// Fails on short input and on a date that is_valid() refuses. In the second case *d has already
// been set, so callers must look at the result first.
bool read_date(Reader& r, platform::Date* d) {
  std::uint16_t y;
  std::uint8_t m, day;
  if (!r.u16(&y) || !r.u8(&m) || !r.u8(&day)) return false;
  *d = platform::Date{y, m, day};
  return platform::is_valid(*d);
}

bool read_time(Reader& r, platform::Time* t) {
  std::uint8_t h, m, s;
  std::uint64_t us;
  // The range is tested on the full 64 bits, before the cast to int. Otherwise 4294967301 could be
  // cut down to 5 and pass.
  if (!r.u8(&h) || !r.u8(&m) || !r.u8(&s) || !r.varint(&us) || us >= 1000000) return false;
  *t = platform::Time{h, m, s, static_cast<int>(us)};
  return platform::is_valid(*t);
}

}  // namespace

// The storage of *v is replaced only once the payload has been read and accepted, so a false
// return leaves the old value in place.
bool Reader::payload(ValueKind kind, Value* v) {
  auto& st = v->storage();
  switch (kind) {
    case ValueKind::Null: st.emplace<std::monostate>(); return true;
    case ValueKind::String: {
      std::string_view s;
      if (!str_view(&s)) return false;
      // A value that already holds a string is assigned to, which lets it reuse its buffer when
      // one Value is filled again and again.
      if (auto* cur = std::get_if<std::string>(&st))
        cur->assign(s.data(), s.size());
      else
        st.emplace<std::string>(s);
      return true;
    }
    case ValueKind::Long: {
      std::uint64_t u;
      if (!varint(&u)) return false;
      st.emplace<std::int64_t>(unzigzag(u));
      return true;
    }
    case ValueKind::Number: {
      std::uint64_t u;
      if (!u64(&u)) return false;
      st.emplace<double>(std::bit_cast<double>(u));
      return true;
    }
    case ValueKind::Decimal: {
      std::string_view s;
      if (!str_view(&s)) return false;
      auto d = Decimal::parse(s);
      // Only the text that parse() itself yields is accepted, so other spellings of the same
      // decimal are refused.
      if (!d || d->text != s) return false;
      st.emplace<Decimal>(std::move(*d));
      return true;
    }
    case ValueKind::Date: {
      platform::Date d;
      if (!read_date(*this, &d)) return false;
      st.emplace<platform::Date>(d);
      return true;
    }
    case ValueKind::DateTime: {
      platform::DateTime dt;
      if (!read_date(*this, &dt.date) || !read_time(*this, &dt.time)) return false;
      st.emplace<platform::DateTime>(dt);
      return true;
    }
    case ValueKind::Time: {
      platform::Time t;
      if (!read_time(*this, &t)) return false;
      st.emplace<platform::Time>(t);
      return true;
    }
    case ValueKind::Blob: {
      const std::uint8_t* p;
      std::size_t n;
      if (!span(&p, &n)) return false;
      st.emplace<platform::blob>(p, p + n);
      return true;
    }
  }
  return false;
}

namespace {

// Length of the shortest varint for v: 127 takes 1 byte, 300 takes 2 (300 >> 7 is 2), and 0 still
// takes 1.
constexpr std::size_t varint_size(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

}  // namespace

inline bool Reader::check_varint(std::uint64_t* v, bool* canonical) {
  // A single byte below 0x80 can't be written any shorter, so this path has no need to test the
  // length.
  if (p_ != end_ && *p_ < 0x80) {
    *v = *p_++;
    return true;
  }
  const std::uint8_t* start = p_;
  if (!varint(v)) return false;
  // The bytes 85 00 read as 5 but take two bytes where one would do, so the flag is cleared. It is
  // never set to true here: the caller starts it at true and can carry it over many cells.
  if (static_cast<std::size_t>(p_ - start) != varint_size(*v)) *canonical = false;
  return true;
}

inline bool Reader::check_span(std::string_view* s, bool* canonical) {
  std::uint64_t len;
  if (!check_varint(&len, canonical) || len > remaining()) return false;
  *s = std::string_view(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(len));
  p_ += len;
  return true;
}

inline bool Reader::check_time(bool* canonical) {
  if (remaining() < 3) return false;
  const platform::Time t{p_[0], p_[1], p_[2], 0};
  p_ += 3;
  std::uint64_t us;
  if (!check_varint(&us, canonical) || us >= 1000000) return false;
  return platform::is_valid(platform::Time{t.hour, t.minute, t.second, static_cast<int>(us)});
}

bool Reader::check_payload(ValueKind kind, bool* canonical) {
  switch (kind) {
    case ValueKind::Null: return true;
    case ValueKind::String:
    case ValueKind::Blob: {
      std::string_view s;
      return check_span(&s, canonical);
    }
    case ValueKind::Long: {
      std::uint64_t u;
      return check_varint(&u, canonical);
    }
    // Any eight bytes form a double, so being long enough is the whole test.
    case ValueKind::Number: {
      if (remaining() < 8) return false;
      p_ += 8;
      return true;
    }
    case ValueKind::Decimal: {
      std::string_view s;
      if (!check_span(&s, canonical)) return false;
      auto d = Decimal::parse(s);
      return d && d->text == s;
    }
    case ValueKind::Date: {
      platform::Date d;
      return read_date(*this, &d);
    }
    case ValueKind::DateTime: {
      platform::Date d;
      return read_date(*this, &d) && check_time(canonical);
    }
    case ValueKind::Time: return check_time(canonical);
  }
  return false;
}

bool Reader::check_cell(ValueKind want, bool* canonical) {
  if (p_ == end_) return false;
  const std::uint8_t head = *p_++;
  // The head holds the tag in its low four bits and the modified mark in bit 4; the top three bits
  // must be zero.
  if ((head & 0xE0) != 0) return false;
  std::uint8_t tag = head & 0x0F;
  if (tag >= kValueKindCount) return false;
  auto k = static_cast<ValueKind>(tag);
  if (k != ValueKind::Null && k != want) return false;
  if (!check_payload(k, canonical)) return false;
  // An unmodified cell ends here. A modified one goes on with the original value, whose tag takes
  // a whole byte of its own and may be null whatever the current value is.
  if ((head & 0x10) == 0) return true;
  if (p_ == end_) return false;
  tag = *p_++;
  if (tag >= kValueKindCount) return false;
  k = static_cast<ValueKind>(tag);
  if (k != ValueKind::Null && k != want) return false;
  return check_payload(k, canonical);
}

}  // namespace datawindow::binary

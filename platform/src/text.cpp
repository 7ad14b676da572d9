/*
 * Provides string functions over UTF-8 text whose lengths and positions count UTF-16 units from 1.
 * The functions that cut or search convert to UTF-16, work there and return UTF-8 or a position.
 * decode and encode do the work per code point, and malformed input becomes U+FFFD instead of an
 * error. Trimming, case changes and comparison work directly on bytes and touch ASCII only.
 */
#include "platform/text.h"

#include <algorithm>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`, advancing `i`; malformed input yields U+FFFD
// and advances one byte.
char32_t decode(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int extra;
  char32_t cp;
  // The smallest code point that needs this many bytes; anything lower is an overlong form.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // The last continuation byte is at i + extra and must lie inside the text.
  if (i + extra >= s.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      // Only the lead byte is skipped, so what follows is decoded afresh: E2 41 gives U+FFFD and
      // then "A".
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms such as C0 80, values beyond Unicode, and surrogates, which UTF-8 may
  // not contain.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += extra + 1;
  return cp;
}

// Writes one to four bytes: U+00E9 becomes C3 A9. The value is not checked, so callers must not
// pass surrogates or anything above 0x10FFFF.
void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string_view as_chars(byte_span b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

bool is_blank(char c, bool all_whitespace) { return all_whitespace ? is_whitespace(c) : c == ' '; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::size_t len(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i, ++n;
      continue;
    }
    // Code points from 0x10000 up take two UTF-16 units, so the result equals to_utf16(s).size()
    // without building that string.
    n += decode(s, i) >= 0x10000 ? 2 : 1;
  }
  return n;
}

blob to_blob(std::string_view s) { return blob(s.begin(), s.end()); }

std::string string_from_blob(byte_span b) {
  const std::string_view s = as_chars(b);
  // Valid bytes are copied unchanged; otherwise each malformed byte is replaced by U+FFFD, which
  // takes three bytes, so the text can grow.
  if (is_valid_utf8(b)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) encode(decode(s, i), out);
  return out;
}

bool is_valid_utf8(byte_span b) {
  const std::string_view s = as_chars(b);
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    const char32_t cp = decode(s, i);
    // Properly encoded U+FFFD decodes to the same value as an error. It uses up three bytes,
    // whereas an error advances by one, and that tells them apart.
    if (cp == kReplacement && !(i - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = decode(s, i);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      const char32_t v = cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string to_utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate joins the low one after it; a surrogate without its partner becomes U+FFFD
    // below.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    encode(c, out);
  }
  return out;
}

blob to_utf16le(std::string_view s) {
  const std::u16string u = to_utf16(s);
  blob out(u.size() * 2);
  for (std::size_t i = 0; i < u.size(); ++i) {
    out[2 * i] = static_cast<std::uint8_t>(u[i] & 0xFF);
    out[2 * i + 1] = static_cast<std::uint8_t>(u[i] >> 8);
  }
  return out;
}

std::string from_utf16le(byte_span b) {
  std::u16string u(b.size() / 2, u'\0');
  for (std::size_t i = 0; i < u.size(); ++i) u[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  std::string out = to_utf8(u);
  // An odd last byte is half a unit and becomes U+FFFD.
  if (b.size() % 2 != 0) encode(kReplacement, out);
  return out;
}

std::string space(std::size_t n) { return std::string(n, ' '); }

// n counts UTF-16 units, and a larger n returns the whole text. A cut through a surrogate pair
// leaves U+FFFD at the edge, as in right and mid.
std::string left(std::string_view s, std::size_t n) {
  const std::u16string u = to_utf16(s);
  return to_utf8(std::u16string_view(u).substr(0, n));
}

std::string right(std::string_view s, std::size_t n) {
  const std::u16string u = to_utf16(s);
  // min keeps the subtraction from wrapping when n exceeds the length.
  return to_utf8(std::u16string_view(u).substr(u.size() - std::min(n, u.size())));
}

std::string mid(std::string_view s, std::size_t start) { return mid(s, start, std::u16string::npos); }

// Counts from 1 and treats 0 as 1: mid("abcdef", 3, 2) gives "cd". A start past the end gives an
// empty string.
std::string mid(std::string_view s, std::size_t start, std::size_t n) {
  if (start == 0) start = 1;
  const std::u16string u = to_utf16(s);
  if (start > u.size()) return {};
  return to_utf8(std::u16string_view(u).substr(start - 1, n));
}

// Returns a position from 1, or 0 for no match or an empty find. pos("banana", "an", 3) searches
// from index 2, finds index 3 and returns 4.
std::size_t pos(std::string_view s, std::string_view find, std::size_t start) {
  if (find.empty()) return 0;
  if (start == 0) start = 1;
  const std::u16string u = to_utf16(s);
  const std::u16string f = to_utf16(find);
  if (start > u.size()) return 0;
  const auto at = u.find(f, start - 1);
  return at == std::u16string::npos ? 0 : at + 1;
}

std::size_t lastpos(std::string_view s, std::string_view find) {
  if (find.empty()) return 0;
  const std::u16string u = to_utf16(s);
  const auto at = u.rfind(to_utf16(find));
  return at == std::u16string::npos ? 0 : at + 1;
}

std::string replace(std::string_view s, std::size_t start, std::size_t n, std::string_view with) {
  if (start == 0) start = 1;
  std::u16string u = to_utf16(s);
  // A start past the end appends; without this limit std::u16string::replace would throw. With n =
  // 0 the new text is inserted and nothing is removed.
  if (start > u.size() + 1) start = u.size() + 1;
  u.replace(start - 1, n, to_utf16(with));
  return to_utf8(u);
}

std::string ltrim(std::string_view s, bool all_whitespace) {
  std::size_t i = 0;
  while (i < s.size() && is_blank(s[i], all_whitespace)) ++i;
  return std::string(s.substr(i));
}

std::string rtrim(std::string_view s, bool all_whitespace) {
  std::size_t n = s.size();
  while (n > 0 && is_blank(s[n - 1], all_whitespace)) --n;
  return std::string(s.substr(0, n));
}

// The result points into s, so the caller's text must outlive it; trim returns a copy.
std::string_view trim_view(std::string_view s, bool all_whitespace) {
  while (!s.empty() && is_blank(s.front(), all_whitespace)) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back(), all_whitespace)) s.remove_suffix(1);
  return s;
}

std::string trim(std::string_view s, bool all_whitespace) { return std::string(trim_view(s, all_whitespace)); }

// Bytes of multi-byte characters lie outside a to z, so they pass through untouched.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Ignores case for ASCII letters only; other bytes must be identical.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Expands tilde escapes: ~h41, ~o101 and ~065 each give "A". A tilde at the end, missing digits or
// a code outside 1 to 255 makes the whole result nullopt.
std::optional<std::string> read_tilde_escapes(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c != '~') {
      out += c;
      continue;
    }
    if (++i >= in.size()) return std::nullopt;
    c = in[i];
    std::uint32_t code = 0;
    // continue moves on to the next input character, while break leaves the switch with a numeric
    // code to encode.
    switch (c) {
      case 'n': out += '\n'; continue;
      case 't': out += '\t'; continue;
      case 'r': out += '\r'; continue;
      case 'f': out += '\f'; continue;
      case 'v': out += '\v'; continue;
      case 'b': out += '\b'; continue;
      case 'h':
      case 'H': {
        if (i + 2 >= in.size()) return std::nullopt;
        const int hi = hex_digit(in[i + 1]), lo = hex_digit(in[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        code = static_cast<std::uint32_t>(hi * 16 + lo);
        i += 2;
        break;
      }
      case 'o':
      case 'O': {
        if (i + 3 >= in.size()) return std::nullopt;
        for (int k = 1; k <= 3; ++k) {
          const char d = in[i + k];
          if (d < '0' || d > '7') return std::nullopt;
          code = code * 8 + static_cast<std::uint32_t>(d - '0');
        }
        // Three octal digits reach 511, so the range needs a check; two hex digits cannot exceed
        // 255.
        if (code > 0xFF) return std::nullopt;
        i += 3;
        break;
      }
      default:
        if (c >= '0' && c <= '9') {
          if (i + 2 >= in.size()) return std::nullopt;
          // c is itself the first digit, so the loop starts at in[i] and i then advances by only
          // 2.
          for (int k = 0; k < 3; ++k) {
            const char d = in[i + k];
            if (d < '0' || d > '9') return std::nullopt;
            code = code * 10 + static_cast<std::uint32_t>(d - '0');
          }
          if (code > 0xFF) return std::nullopt;
          i += 2;
          break;
        }
        out += c;  // ~" ~' ~~ and any other character stand for themselves
        continue;
    }
    // Zero codes such as ~000 are refused, so an escape cannot put a NUL in the text.
    if (code == 0) return std::nullopt;
    // The code is a code point, not a raw byte: ~233 gives the two bytes C3 A9.
    encode(static_cast<char32_t>(code), out);
  }
  return out;
}

}  // namespace platform

// Text and blob helpers of the runtime.
//
// Strings are std::string holding UTF-8. Where the system counts characters
// (Len, positions, lengths sent to the data server) it counts UTF-16 code
// units of the text, as the original runtime did; every function here that
// takes or returns a position or a count does so in UTF-16 code units, 1-based
// like the runtime's functions. Malformed UTF-8 is read as U+FFFD, one per bad
// byte, so every function is total.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A blob: bytes.
using blob = std::vector<std::uint8_t>;
using byte_span = std::span<const std::uint8_t>;

// Len(s): the number of UTF-16 code units of `s`.
std::size_t len(std::string_view s);

// Blob(s): the bytes of `s` as UTF-8, one byte per ASCII character.
blob to_blob(std::string_view s);

// String(b): the bytes read as UTF-8 text; malformed sequences become U+FFFD.
std::string string_from_blob(byte_span b);

// True when `b` is well-formed UTF-8.
bool is_valid_utf8(byte_span b);

// UTF-16LE bytes of `s`, and UTF-8 text of UTF-16LE bytes (an odd last byte
// and unpaired surrogates become U+FFFD).
blob to_utf16le(std::string_view s);
std::string from_utf16le(byte_span b);

// UTF-16 conversions used by the positional functions.
std::u16string to_utf16(std::string_view s);
std::string to_utf8(std::u16string_view s);

// The runtime's string functions, 1-based, counting UTF-16 code units.
std::string space(std::size_t n);
std::string left(std::string_view s, std::size_t n);
std::string right(std::string_view s, std::size_t n);
// Mid(s, start): from `start` to the end; Mid(s, start, n): at most n units.
std::string mid(std::string_view s, std::size_t start);
std::string mid(std::string_view s, std::size_t start, std::size_t n);
// Pos: 1-based position of `find` at or after `start`, 0 when absent (or `find` empty).
std::size_t pos(std::string_view s, std::string_view find, std::size_t start = 1);
// LastPos: 1-based position of the last `find`, 0 when absent.
std::size_t lastpos(std::string_view s, std::string_view find);
// Replace(s, start, n, with): `n` units from `start` replaced by `with`.
std::string replace(std::string_view s, std::size_t start, std::size_t n, std::string_view with);
// Trim removes leading and trailing blanks; with `all_whitespace` also tabs,
// CR, LF, vertical tabs and form feeds, as the runtime's second argument does.
std::string trim(std::string_view s, bool all_whitespace = false);
std::string ltrim(std::string_view s, bool all_whitespace = false);
std::string rtrim(std::string_view s, bool all_whitespace = false);
// Trim without a copy: the part of `s` that trim would return.
std::string_view trim_view(std::string_view s, bool all_whitespace = false);
// Upper and Lower change ASCII letters only.
std::string upper(std::string_view s);
std::string lower(std::string_view s);
// Case-insensitive equality of ASCII letters.
bool iequals(std::string_view a, std::string_view b);

// The two meanings of white space among the system's texts.
// White space as C reads it: blank, tab, LF, vertical tab, form feed, CR
// (syntax texts, painter statements, trim with `all_whitespace`).
constexpr bool is_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// Blank, tab, CR and LF only: the white space of XML and the separator of
// Describe paths and Modify assignments, where a form feed is text.
constexpr bool is_blank_or_newline(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads the "~" escapes of the inside of a quoted text (DataWindow syntax,
// Modify values, painter statements): ~n ~r ~t ~f ~v ~b; ~hXX (hex), ~oOOO
// (octal) and ~DDD (decimal) for the character of that code, 1 to 255,
// written as UTF-8; "~" before any other character stands for that character
// (~~ ~" ~'). Nothing for a "~" at the end, a numeric escape that is short,
// malformed, above 255 or zero. Other bytes, NUL included, are kept as they are.
std::optional<std::string> read_tilde_escapes(std::string_view inside);

}  // namespace platform

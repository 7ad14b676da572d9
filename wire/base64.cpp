/*
 * Converts bytes to padded Base64 text and back through tables computed at compile time. Both
 * directions collect output in a 4096-byte stack buffer and append it to the caller's container as
 * it fills, so the flush tests depend on how many bytes one step writes. The decoder takes whole
 * quartets in a fast loop and falls back to single characters around whitespace, padding and
 * errors.
 */
#include "wire/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace wire {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decoding table: 0..63 the value, kPad '=', kSpace XML whitespace, kBad the rest.
constexpr std::uint8_t kPad = 0x40, kSpace = 0x80, kBad = 0xFF;

// Values 0..63 leave the bits 0xC0 clear, while kPad, kSpace and kBad each set at least one of
// them; the decoder's fast path relies on this to test four characters at once.
constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kBad;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  t['='] = kPad;
  t[' '] = t['\t'] = t['\r'] = t['\n'] = kSpace;
  return t;
}
constexpr std::array<std::uint8_t, 256> kTable = make_table();

// Two output characters for each 12 bits of input.
constexpr std::array<char, 8192> make_pairs() {
  std::array<char, 8192> t{};
  for (int i = 0; i < 4096; ++i) {
    t[2 * i] = kAlphabet[i >> 6];
    t[2 * i + 1] = kAlphabet[i & 63];
  }
  return t;
}
constexpr std::array<char, 8192> kPairs = make_pairs();

}  // namespace

void base64_append(std::string& out, platform::byte_span bytes) {
  // Encode through a small buffer so the output is written once, without
  // zero-filling it first.
  char buf[4096];
  std::size_t n = 0;
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size() / 3 * 3;
  while (p != end) {
    // Example: the bytes 4D 61 6E give v = 0x4D616E; its upper half 0x4D6 yields "TW" and its
    // lower half 0x16E yields "Fu".
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    std::memcpy(buf + n, &kPairs[2 * (v >> 12)], 2);
    std::memcpy(buf + n + 2, &kPairs[2 * (v & 0xFFF)], 2);
    n += 4;
    p += 3;
    // Steps of 4 divide 4096, so n meets the size exactly, and the loop ends with room for the
    // last padded quartet.
    if (n == sizeof buf) {
      out.append(buf, n);
      n = 0;
    }
  }
  const std::size_t rest = bytes.size() % 3;
  if (rest != 0) {
    // A single byte 4D becomes "TQ==": its upper six bits are 19, 'T', and its two low bits
    // shifted up give 16, 'Q'.
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (rest == 2 ? std::uint32_t{p[1]} << 8 : 0);
    buf[n++] = kAlphabet[v >> 18];
    buf[n++] = kAlphabet[(v >> 12) & 63];
    buf[n++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    buf[n++] = '=';
  }
  out.append(buf, n);
}

bool base64_decode(std::string_view text, platform::blob& out) {
  out.clear();
  out.reserve(text.size() / 4 * 3);
  std::uint8_t buf[4096];
  std::size_t n = 0;
  auto flush = [&] {
    out.insert(out.end(), buf, buf + n);
    n = 0;
  };

  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  std::uint32_t quad[4];
  int have = 0;  // characters of the current quartet
  while (p != end) {
    if (have == 0) {
      // Fast path: whole quartets without whitespace or padding.
      while (end - p >= 4) {
        const std::uint32_t a = kTable[p[0]], b = kTable[p[1]], c = kTable[p[2]], d = kTable[p[3]];
        if ((a | b | c | d) & 0xC0) break;
        const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        buf[n] = static_cast<std::uint8_t>(v >> 16);
        buf[n + 1] = static_cast<std::uint8_t>(v >> 8);
        buf[n + 2] = static_cast<std::uint8_t>(v);
        n += 3;
        p += 4;
        // Three-byte steps reach 4095, not 4096, so the flush comes when fewer than three bytes
        // are free; the padding branch below then finds room for its one or two.
        if (n > sizeof buf - 3) flush();
      }
      if (p == end) break;
    }
    const std::uint8_t t = kTable[*p++];
    if (t == kSpace) continue;
    if (t == kBad) return false;
    if (t == kPad) {
      // "xx==" or "xxx=", then only whitespace.
      if (have < 2) return false;
      if (have == 2) {
        while (p != end && kTable[*p] == kSpace) ++p;
        if (p == end || *p != '=') return false;
        ++p;
      }
      while (p != end && kTable[*p] == kSpace) ++p;
      if (p != end) return false;
      const std::uint32_t v = (quad[0] << 18) | (quad[1] << 12) | (have == 3 ? quad[2] << 6 : 0);
      buf[n++] = static_cast<std::uint8_t>(v >> 16);
      if (have == 3) buf[n++] = static_cast<std::uint8_t>(v >> 8);
      have = 0;
      break;
    }
    quad[have++] = t;
    if (have == 4) {
      const std::uint32_t v = (quad[0] << 18) | (quad[1] << 12) | (quad[2] << 6) | quad[3];
      buf[n] = static_cast<std::uint8_t>(v >> 16);
      buf[n + 1] = static_cast<std::uint8_t>(v >> 8);
      buf[n + 2] = static_cast<std::uint8_t>(v);
      n += 3;
      have = 0;
      if (n > sizeof buf - 3) flush();
    }
  }
  if (have != 0) return false;
  flush();
  return true;
}

}  // namespace wire

// Little-endian writer and bounds-checked reader shared by the full-state and
// change-blob formats. Internal to the engine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "datawindow/value.h"
#include "platform/text.h"

namespace datawindow::binary {

// Makes room for `k` more bytes past the written `length` of `out` (the bytes
// past it being spare room). The spare room is zeroed a step at a time, so
// that a large reservation costs nothing until it is written. `before_move`,
// when set, is called before the bytes move to a larger buffer.
[[gnu::noinline]] inline void grow_room(platform::blob& out, std::size_t length, std::size_t k,
                                        const std::function<void()>* before_move) {
  constexpr std::size_t kStep = 256u << 10;
  if (out.capacity() - length < k) {
    if (before_move && *before_move) (*before_move)();
    out.resize(length);
    out.reserve(std::max(out.capacity() * 2, length + std::max<std::size_t>(k, 256)));
  }
  out.resize(std::min(out.capacity(), std::max(length + k, out.size() + kStep)));
}

class Writer {
 public:
  // Appends to `out`, which always holds exactly what was written (callers
  // may append to it themselves between writes).
  explicit Writer(platform::blob& out) : out_(out), n_(0) {}
  // Goes on with a run of writes into `out` whose written length is
  // `*length`: the bytes of `out` past it are spare room (zeroed as needed),
  // and they stay when the writer is gone; `*length` is then the new length.
  // `before_move`, when set, is called before the bytes of `out` move to a
  // larger buffer.
  Writer(platform::blob& out, std::size_t* length, const std::function<void()>* before_move = nullptr)
      : out_(out), n_(*length), length_(length), before_move_(before_move && *before_move ? before_move : nullptr) {}
  ~Writer() {
    if (length_) *length_ = n_;
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void u8(std::uint8_t v) { *room(1) = v; }
  void u16(std::uint16_t v) {
    std::uint8_t* p = room(2);
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
  }
  void u32(std::uint32_t v) {
    std::uint8_t* p = room(4);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void u64(std::uint64_t v) {
    std::uint8_t* p = room(8);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void varint(std::uint64_t v) {
    std::uint8_t* p = room(10);
    int n = 0;
    while (v >= 0x80) {
      p[n++] = static_cast<std::uint8_t>(v | 0x80);
      v >>= 7;
    }
    p[n++] = static_cast<std::uint8_t>(v);
    unroom(static_cast<std::size_t>(10 - n));
  }
  void bytes(const void* p, std::size_t n) {
    if (n) std::memcpy(room(n), p, n);
  }
  void str(std::string_view s) {
    varint(s.size());
    bytes(s.data(), s.size());
  }
  // A format's header: its four magic bytes, its version, no flags.
  void header(const char (&magic)[4], std::uint16_t version) {
    bytes(magic, 4);
    u16(version);
    u16(0);
  }
  void patch_u32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  std::size_t size() const { return length_ ? n_ : out_.size(); }

  // The payload of a value (its tag is written by the caller).
  void payload(const Value& v);
  // A value: tag, then payload.
  void value(const Value& v) {
    u8(static_cast<std::uint8_t>(v.kind()));
    payload(v);
  }
  // One cell: head (tag of the current value, bit 4 when modified), the
  // current payload, and for a modified cell the original value.
  void cell(const Value& current, bool modified, const Value& original) {
    u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(current.kind()) | (modified ? 0x10 : 0)));
    payload(current);
    if (modified) value(original);
  }
  // An unmodified datetime cell straight from its parts, the same bytes as
  // cell() writes for such a value.
  void datetime_cell(const platform::DateTime& dt) {
    std::uint8_t* p = room(8);
    p[0] = static_cast<std::uint8_t>(ValueKind::DateTime);
    p[1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(dt.date.year));
    p[2] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(dt.date.year) >> 8);
    p[3] = static_cast<std::uint8_t>(dt.date.month);
    p[4] = static_cast<std::uint8_t>(dt.date.day);
    p[5] = static_cast<std::uint8_t>(dt.time.hour);
    p[6] = static_cast<std::uint8_t>(dt.time.minute);
    p[7] = static_cast<std::uint8_t>(dt.time.second);
    varint(static_cast<std::uint32_t>(dt.time.microsecond));
  }

 private:
  // `k` writable bytes at the end, the length moved past them.
  std::uint8_t* room(std::size_t k) {
    if (!length_) {
      const std::size_t n = out_.size();
      out_.resize(n + k);
      return out_.data() + n;
    }
    if (out_.size() - n_ < k) grow(k);
    std::uint8_t* p = out_.data() + n_;
    n_ += k;
    return p;
  }
  // Gives back the last `k` bytes of room().
  void unroom(std::size_t k) {
    if (length_)
      n_ -= k;
    else
      out_.resize(out_.size() - k);
  }
  void grow(std::size_t k) { grow_room(out_, n_, k, before_move_); }

  platform::blob& out_;
  std::size_t n_;  // the written length, with `length_`
  std::size_t* length_ = nullptr;
  const std::function<void()>* before_move_ = nullptr;
};

class Reader {
 public:
  explicit Reader(platform::byte_span in) : p_(in.data()), end_(in.data() + in.size()) {}

  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
  bool done() const { return p_ == end_; }
  const std::uint8_t* position() const { return p_; }

  // A format's header: its four magic bytes, a u16 version and u16 flags.
  // Null when the magic matches, the version is 1 to `max_version` and no
  // flag is set (`*version` is then set); otherwise the reason:
  // `not_this_format`, "unknown version" or "unknown flags".
  const char* header(const char (&magic)[4], std::uint16_t max_version, const char* not_this_format,
                     std::uint16_t* version) {
    if (remaining() < 8 || std::memcmp(p_, magic, 4) != 0) return not_this_format;
    p_ += 4;
    std::uint16_t v = 0, flags = 0;
    u16(&v);
    u16(&flags);
    if (v < 1 || v > max_version) return "unknown version";
    if (flags != 0) return "unknown flags";
    *version = v;
    return nullptr;
  }

  bool u8(std::uint8_t* v) {
    if (p_ == end_) return false;
    *v = *p_++;
    return true;
  }
  bool u16(std::uint16_t* v) {
    if (remaining() < 2) return false;
    *v = static_cast<std::uint16_t>(p_[0] | (p_[1] << 8));
    p_ += 2;
    return true;
  }
  bool u32(std::uint32_t* v) {
    if (remaining() < 4) return false;
    *v = static_cast<std::uint32_t>(p_[0]) | (static_cast<std::uint32_t>(p_[1]) << 8) |
         (static_cast<std::uint32_t>(p_[2]) << 16) | (static_cast<std::uint32_t>(p_[3]) << 24);
    p_ += 4;
    return true;
  }
  bool u64(std::uint64_t* v) {
    if (remaining() < 8) return false;
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r |= static_cast<std::uint64_t>(p_[i]) << (8 * i);
    *v = r;
    p_ += 8;
    return true;
  }
  bool varint(std::uint64_t* v) {
    std::uint64_t r = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ == end_) return false;
      std::uint8_t b = *p_++;
      if (shift == 63 && b > 1) return false;
      r |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) {
        *v = r;
        return true;
      }
    }
    return false;
  }
  // A length-prefixed run of bytes, checked against what is left.
  bool span(const std::uint8_t** p, std::size_t* n) {
    std::uint64_t len = 0;
    if (!varint(&len) || len > remaining()) return false;
    *p = p_;
    *n = static_cast<std::size_t>(len);
    p_ += len;
    return true;
  }
  bool str(std::string* s) {
    const std::uint8_t* p;
    std::size_t n;
    if (!span(&p, &n)) return false;
    s->assign(reinterpret_cast<const char*>(p), n);
    return true;
  }
  bool str_view(std::string_view* s) {
    const std::uint8_t* p;
    std::size_t n;
    if (!span(&p, &n)) return false;
    *s = std::string_view(reinterpret_cast<const char*>(p), n);
    return true;
  }

  // The payload of a value of kind `kind` into `*v`.
  bool payload(ValueKind kind, Value* v);
  // A value whose kind must be null or `want`.
  bool value(ValueKind want, Value* v) {
    std::uint8_t tag;
    if (!u8(&tag) || tag >= kValueKindCount) return false;
    auto k = static_cast<ValueKind>(tag);
    if (k != ValueKind::Null && k != want) return false;
    return payload(k, v);
  }
  // One cell of a column of kind `want`.
  bool cell(ValueKind want, Value* current, bool* modified, Value* original) {
    std::uint8_t head;
    if (!u8(&head) || (head & 0xE0) != 0) return false;
    std::uint8_t tag = head & 0x0F;
    if (tag >= kValueKindCount) return false;
    auto k = static_cast<ValueKind>(tag);
    if (k != ValueKind::Null && k != want) return false;
    if (!payload(k, current)) return false;
    *modified = (head & 0x10) != 0;
    if (*modified) return value(want, original);
    return true;
  }

  // Checks what cell(want, ...) would read, with the same rules, without
  // building values. Clears `*canonical` when a varint in it is longer than
  // needed (the only freedom the formats leave a writer).
  bool check_cell(ValueKind want, bool* canonical);
  bool check_payload(ValueKind kind, bool* canonical);

 private:
  bool check_varint(std::uint64_t* v, bool* canonical);
  bool check_span(std::string_view* s, bool* canonical);
  bool check_time(bool* canonical);

  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

}  // namespace datawindow::binary

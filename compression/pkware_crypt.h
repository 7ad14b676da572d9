// Traditional PKWARE zip encryption, and the entry coders built on it.
//
// Keys is the three-key stream cipher of the zip format ("traditional" or
// ZipCrypto): initialised from a password, each byte enciphered with the key
// stream and the keys then updated with the plain byte. An encrypted entry's
// data starts with a 12-byte header whose last byte, once deciphered, must be
// the check byte: the high byte of the entry's CRC-32, or, for entries with
// general-purpose flag bit 3 (sizes in a data descriptor), the high byte of
// the entry's DOS time.
//
// EntryDecoder turns the raw bytes of an encrypted entry (header, then stored
// or raw-deflated data) into the entry's bytes and checks the check byte, the
// size and the CRC-32 itself; it reads entries that are not encrypted the same
// way, without header and cipher (entries whose sizes the unzip library does
// not know). EntryEncoder deflates (raw, zlib's default
// level) and enciphers an entry's bytes behind a fresh header. Neither is
// thread-safe; each belongs to one open entry.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace compression::pkware {

inline constexpr std::size_t kHeaderSize = 12;

class Keys {
 public:
  explicit Keys(std::string_view password);

  void encrypt(std::uint8_t* data, std::size_t n);
  void decrypt(std::uint8_t* data, std::size_t n);

 private:
  std::uint8_t stream_byte() const;
  void update(std::uint8_t plain);

  std::uint32_t k0_ = 0x12345678u, k1_ = 0x23456789u, k2_ = 0x34567890u;
};

// The check byte an entry's header must carry.
std::uint8_t check_byte(std::uint32_t flag, std::uint32_t crc, std::uint32_t dos_date);

// Status results, in the unzip interface's numbering.
inline constexpr int kOk = 0;
inline constexpr int kDataError = Z_DATA_ERROR;  // bad header, bad data, wrong size
inline constexpr int kMemError = Z_MEM_ERROR;
inline constexpr int kCrcError = -105;
inline constexpr int kBadMethod = -103;

class EntryDecoder {
 public:
  // Reads up to n raw bytes into buf; returns the count, 0 at the end, or a
  // negative status.
  using RawSource = std::function<int(std::uint8_t* buf, unsigned n)>;

  // `method` 0 (stored) or 8 (deflate); other methods fail every read.
  EntryDecoder(std::string_view password, int method, std::uint8_t check, std::uint32_t crc, std::uint64_t size,
               RawSource source);
  // An entry that is not encrypted: its raw bytes are the stored or deflated data.
  EntryDecoder(int method, std::uint32_t crc, std::uint64_t size, RawSource source);
  ~EntryDecoder();
  EntryDecoder(const EntryDecoder&) = delete;
  EntryDecoder& operator=(const EntryDecoder&) = delete;

  // Delivers up to n bytes of the entry: the count, 0 once the entry is read
  // to its end with the right size, or a negative status (a wrong password
  // gives kDataError on the first read). After an error every read fails.
  int read(std::uint8_t* out, unsigned n);

  // kCrcError when the entry was read to its end and its CRC-32 differs, else kOk.
  int close() const;

 private:
  int fill();
  int fail(int status) { return error_ = status; }

  Keys keys_;
  int method_;
  std::uint8_t check_;
  std::uint32_t crc_expected_, crc_ = 0;
  std::uint64_t size_expected_, produced_ = 0;
  RawSource source_;
  std::vector<std::uint8_t> in_;
  std::size_t in_at_ = 0, in_end_ = 0;
  bool encrypted_ = true;
  bool header_done_ = false, source_done_ = false, finished_ = false;
  int error_ = 0;
  z_stream zs_{};
  bool zs_live_ = false;
};

class EntryEncoder {
 public:
  // Receives each piece of enciphered output; returns 0 or a negative status.
  using RawSink = std::function<int(const std::uint8_t* buf, unsigned n)>;

  // `crc_for_check` makes the header's check byte: the CRC-32 of the bytes
  // that will be written.
  // `level`, `mem_level` and `strategy` are deflate's (raw deflate, 32K window).
  EntryEncoder(std::string_view password, std::uint32_t crc_for_check, int level, int mem_level, int strategy,
               RawSink sink);
  ~EntryEncoder();
  EntryEncoder(const EntryEncoder&) = delete;
  EntryEncoder& operator=(const EntryEncoder&) = delete;

  // 0 once deflate is ready, else a zlib status; write and finish then fail.
  int status() const { return status_; }

  int write(const std::uint8_t* data, std::size_t n);
  // Flushes the stream; the entry's CRC-32 and size are then known.
  int finish();
  std::uint32_t crc() const { return crc_; }
  std::uint64_t size() const { return size_; }

 private:
  int pump(int flush);

  Keys keys_;
  RawSink sink_;
  z_stream zs_{};
  bool zs_live_ = false;
  int status_ = 0;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> out_;
};

}  // namespace compression::pkware

/*
 * Carries a zip entry's bytes between their raw form in the archive and their plain form,
 * streaming through a 64 KiB buffer. Both directions share one rule: the cipher's keys advance
 * with each plain byte, so header and data must pass through the same Keys object once, in order.
 * Reading pulls raw bytes from a callback, deciphers them, then inflates or copies them; writing
 * deflates first, then enciphers and hands the result to a callback. The first failure is kept and
 * returned by later reads, writes or finish. An encoder's output is complete only after finish,
 * since its destructor just frees zlib's state.
 */
#include "pkware_crypt.h"

#include <algorithm>
#include <random>

namespace compression::pkware {
namespace {

// The CRC-32 table of the zip format (polynomial 0xEDB88320), for the key update.
constexpr std::array<std::uint32_t, 256> make_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    // Eight steps, one per bit, low bit first: n = 128 shifts down to 1 in seven steps, and the
    // eighth gives 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}
constexpr auto kCrcTable = make_table();

// The bare table step, without the inversion before and after that zlib's crc32 applies, so crc32
// cannot stand in for it.
inline std::uint32_t crc_byte(std::uint32_t crc, std::uint8_t b) { return kCrcTable[(crc ^ b) & 0xff] ^ (crc >> 8); }

constexpr std::size_t kRawChunk = 64 * 1024;

}  // namespace

Keys::Keys(std::string_view password) {
  for (const char c : password) update(static_cast<std::uint8_t>(c));
}

inline std::uint8_t Keys::stream_byte() const {
  // Only the low 16 bits count, which keeps the product within 32 bits. For k2_ = 0x34567890, t is
  // 0x7892, the product 0x38C9ABD6 and the result 0xAB.
  const std::uint32_t t = (k2_ | 2u) & 0xffffu;
  return static_cast<std::uint8_t>((t * (t ^ 1u)) >> 8);
}

inline void Keys::update(std::uint8_t plain) {
  // The order matters: k1_ takes the low byte of the new k0_, and k2_ the top byte of the new k1_.
  k0_ = crc_byte(k0_, plain);
  k1_ = (k1_ + (k0_ & 0xffu)) * 134775813u + 1u;
  k2_ = crc_byte(k2_, static_cast<std::uint8_t>(k1_ >> 24));
}

void Keys::encrypt(std::uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // Saved before data[i] is overwritten, because the keys must advance with the plain byte, not
    // the enciphered one.
    const std::uint8_t plain = data[i];
    data[i] = plain ^ stream_byte();
    update(plain);
  }
}

void Keys::decrypt(std::uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t plain = data[i] ^ stream_byte();
    data[i] = plain;
    update(plain);
  }
}

std::uint8_t check_byte(std::uint32_t flag, std::uint32_t crc, std::uint32_t dos_date) {
  // With a data descriptor the CRC is not known up front: writers use the
  // high byte of the DOS time (the low half of dos_date) instead.
  if (flag & 0x08u) return static_cast<std::uint8_t>((dos_date >> 8) & 0xffu);
  return static_cast<std::uint8_t>(crc >> 24);
}

// ---- decoding ----

EntryDecoder::EntryDecoder(std::string_view password, int method, std::uint8_t check, std::uint32_t crc,
                           std::uint64_t size, RawSource source)
    : keys_(password),
      method_(method),
      check_(check),
      crc_expected_(crc),
      size_expected_(size),
      source_(std::move(source)) {
  if (method_ != 0 && method_ != Z_DEFLATED) {
    error_ = kBadMethod;
    return;
  }
  try {
    in_.resize(kRawChunk);
  } catch (const std::bad_alloc&) {
    error_ = kMemError;
    return;
  }
  if (method_ == Z_DEFLATED) {
    // Negative window bits select raw deflate, with no zlib header or trailer.
    if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK) {
      error_ = kMemError;
      return;
    }
    zs_live_ = true;
  }
}

EntryDecoder::EntryDecoder(int method, std::uint32_t crc, std::uint64_t size, RawSource source)
    : EntryDecoder(std::string_view(), method, 0, crc, size, std::move(source)) {
  // The delegated constructor has not called the source yet, so clearing these flags here is early
  // enough for read to skip the header and fill to skip the cipher.
  encrypted_ = false;
  header_done_ = true;
}

EntryDecoder::~EntryDecoder() {
  if (zs_live_) inflateEnd(&zs_);
}

// Refills the input buffer with deciphered raw bytes; 0 or a negative status.
int EntryDecoder::fill() {
  const int n = source_(in_.data(), static_cast<unsigned>(in_.size()));
  if (n < 0) return n;
  if (n == 0) {
    source_done_ = true;
  } else if (encrypted_) {
    keys_.decrypt(in_.data(), static_cast<std::size_t>(n));
  }
  in_at_ = 0;
  in_end_ = static_cast<std::size_t>(n);
  return 0;
}

int EntryDecoder::read(std::uint8_t* out, unsigned n) {
  if (error_ != 0) return error_;
  if (!header_done_) {
    std::uint8_t header[kHeaderSize];
    std::size_t have = 0;
    // The source may return fewer bytes than asked for, so the header is gathered in a loop.
    while (have < kHeaderSize) {
      const int got = source_(header + have, static_cast<unsigned>(kHeaderSize - have));
      if (got < 0) return fail(got);
      if (got == 0) return fail(kDataError);  // shorter than its header
      have += static_cast<std::size_t>(got);
    }
    // This also moves the keys on by 12 bytes, to where the entry's data begins.
    keys_.decrypt(header, kHeaderSize);
    if (header[kHeaderSize - 1] != check_) return fail(kDataError);  // wrong password
    header_done_ = true;
  }
  if (finished_ || n == 0) return 0;

  unsigned produced = 0;
  // Inflate can take input without giving output; returning 0 then would look like the end of the
  // entry.
  while (produced == 0) {
    if (in_at_ == in_end_ && !source_done_) {
      if (const int rc = fill(); rc < 0) return fail(rc);
    }
    const std::size_t avail = in_end_ - in_at_;
    if (method_ == 0) {
      if (avail == 0) {
        if (produced_ != size_expected_) return fail(kDataError);  // truncated
        finished_ = true;
        return 0;
      }
      const std::size_t take = std::min<std::size_t>(avail, n);
      if (produced_ + take > size_expected_) return fail(kDataError);  // longer than recorded
      std::copy_n(in_.data() + in_at_, take, out);
      in_at_ += take;
      produced = static_cast<unsigned>(take);
    } else {
      zs_.next_in = in_.data() + in_at_;
      zs_.avail_in = static_cast<uInt>(avail);
      zs_.next_out = out;
      zs_.avail_out = n;
      const int rc = inflate(&zs_, Z_NO_FLUSH);
      // Whatever inflate left unread stays for the next round: with in_end_ 65536 and 100 bytes
      // left, in_at_ becomes 65436.
      in_at_ = in_end_ - zs_.avail_in;
      produced = n - zs_.avail_out;
      if (produced_ + produced > size_expected_) return fail(kDataError);
      if (rc == Z_STREAM_END) {
        if (produced_ + produced != size_expected_) return fail(kDataError);
        finished_ = true;
        // Leaves the loop rather than returning, so that the last bytes still enter the CRC and
        // the count.
        break;
      }
      if (rc == Z_BUF_ERROR && avail == 0 && source_done_) return fail(kDataError);  // truncated
      if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(rc == Z_MEM_ERROR ? kMemError : kDataError);
      if (produced == 0 && zs_.avail_in == 0 && source_done_) return fail(kDataError);
    }
  }
  crc_ = static_cast<std::uint32_t>(crc32(crc_, out, produced));
  produced_ += produced;
  return static_cast<int>(produced);
}

int EntryDecoder::close() const {
  // An entry abandoned before its end has only a partial CRC, so it is not compared.
  if (finished_ && crc_ != crc_expected_) return kCrcError;
  return kOk;
}

// ---- encoding ----

EntryEncoder::EntryEncoder(std::string_view password, std::uint32_t crc_for_check, int level, int mem_level,
                           int strategy, RawSink sink)
    : keys_(password), sink_(std::move(sink)) {
  try {
    out_.resize(kRawChunk);
  } catch (const std::bad_alloc&) {
    status_ = Z_MEM_ERROR;
    return;
  }
  if (deflateInit2(&zs_, level, Z_DEFLATED, -MAX_WBITS, mem_level, strategy) != Z_OK) {
    status_ = Z_MEM_ERROR;
    return;
  }
  zs_live_ = true;
  std::uint8_t header[kHeaderSize];
  std::random_device rd;
  for (std::size_t i = 0; i < kHeaderSize - 2; ++i) header[i] = static_cast<std::uint8_t>(rd());
  // Old readers check the last two bytes, newer ones the last.
  header[kHeaderSize - 2] = static_cast<std::uint8_t>(crc_for_check >> 16);
  header[kHeaderSize - 1] = static_cast<std::uint8_t>(crc_for_check >> 24);
  keys_.encrypt(header, kHeaderSize);
  status_ = sink_(header, kHeaderSize);
}

EntryEncoder::~EntryEncoder() {
  if (zs_live_) deflateEnd(&zs_);
}

// Runs deflate on the input the caller has set in zs_ until it is used up or, with Z_FINISH, until
// the stream ends.
int EntryEncoder::pump(int flush) {
  for (;;) {
    zs_.next_out = out_.data();
    zs_.avail_out = static_cast<uInt>(out_.size());
    const int rc = deflate(&zs_, flush);
    if (rc == Z_STREAM_ERROR) return status_ = rc;
    const unsigned have = static_cast<unsigned>(out_.size() - zs_.avail_out);
    if (have > 0) {
      keys_.encrypt(out_.data(), have);
      if (const int s = sink_(out_.data(), have); s != 0) return status_ = s;
    }
    // Without Z_FINISH, spare room in the buffer means deflate has no more to give for now; a full
    // buffer may hide more, so it goes round again.
    if (flush == Z_FINISH ? rc == Z_STREAM_END : zs_.avail_out != 0) return 0;
  }
}

int EntryEncoder::write(const std::uint8_t* data, std::size_t n) {
  if (status_ != 0) return status_;
  crc_ = static_cast<std::uint32_t>(crc32_z(crc_, data, n));
  size_ += n;
  while (n > 0) {
    // avail_in is a uInt and may be narrower than size_t, so large input goes in pieces: 2.5 GiB
    // takes two of 1 GiB and one of 0.5 GiB.
    const uInt piece = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
    zs_.next_in = const_cast<Bytef*>(data);
    zs_.avail_in = piece;
    if (const int rc = pump(Z_NO_FLUSH); rc != 0) return rc;
    data += piece;
    n -= piece;
  }
  return 0;
}

int EntryEncoder::finish() {
  if (status_ != 0) return status_;
  zs_.next_in = nullptr;
  zs_.avail_in = 0;
  return pump(Z_FINISH);
}

}  // namespace compression::pkware

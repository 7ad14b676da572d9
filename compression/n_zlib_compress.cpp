// n_zlib: one-shot zlib compression of blobs and strings.
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "compression/n_zlib.h"
#include "platform/messagebox.h"
#include "platform/text.h"

namespace compression {

namespace {

constexpr const char* kTitleCompress = "ZLib Error in of_Compress";
constexpr const char* kTitleCompress2 = "ZLib Error in of_Compress2";
constexpr const char* kTitleUncompress = "ZLib Error in of_UnCompress";

// Inflate writes at most 258 bytes for two bits of input, so no stream of n
// bytes can produce more than this; a larger capacity only wastes memory.
std::uint64_t inflate_bound(std::uint64_t source_length) { return source_length * 1032u + 1032u; }

void report(const char* title, int rc, bool uncompressing) {
  std::string text;
  if (rc == Z_MEM_ERROR) {
    text = "Not enough memory!";
  } else if (rc == Z_BUF_ERROR) {
    text = "Not enough room in the output buffer!";
  } else if (rc == Z_DATA_ERROR && uncompressing) {
    text = "The input data was corrupted!";
  } else {
    text = "Undefined error: " + std::to_string(rc);
  }
  platform::MessageBox(title, text, platform::Icon::StopSign);
}

// Compresses into an uninitialised work buffer of the documented capacity and
// copies out only the stream written. `level` is used when `with_level`.
bool compress_into(platform::byte_span source, std::optional<platform::blob>& dest, bool with_level, int level,
                   const char* title) {
  const std::uint64_t capacity = n_zlib::compress_capacity(source.size());
  int rc = Z_MEM_ERROR;
  if (capacity <= n_zlib::max_blob_length) {
    std::unique_ptr<Bytef[]> work(new (std::nothrow) Bytef[capacity]);
    if (work) {
      uLongf written = static_cast<uLongf>(capacity);
      rc = with_level ? ::compress2(work.get(), &written, source.data(), source.size(), level)
                      : ::compress(work.get(), &written, source.data(), source.size());
      if (rc == Z_OK) {
        try {
          dest.emplace(work.get(), work.get() + written);
          return true;
        } catch (const std::bad_alloc&) {
          rc = Z_MEM_ERROR;
        }
      }
    }
  }
  dest.reset();
  report(title, rc, false);
  return false;
}

// Up to this capacity the result blob itself is the work buffer (filled once,
// then cut to the bytes produced): the filling stays in proportion to the
// stream. Above it the capacity is far more than the stream is likely to
// give, and an uninitialised work buffer is used, so that a length far above
// the real size costs address space, not memory that is filled and touched.
std::uint64_t in_place_limit(std::uint64_t source_length) { return source_length * 8u + (1u << 20); }

// Uncompresses into a buffer of `capacity` bytes (never more than the stream
// can yield) and gives the bytes produced. Shows no message; returns the zlib
// code.
int uncompress_into(platform::byte_span source, std::uint64_t capacity, std::optional<platform::blob>& dest) {
  if (capacity > n_zlib::max_blob_length) return Z_MEM_ERROR;
  capacity = std::min(capacity, inflate_bound(source.size()));
  if (capacity == 0) {
    // zlib's uncompress told "no room" inflates into a byte of its own and
    // answers Z_OK for a one-byte stream, dropping the byte: give it a real
    // byte and refuse any output.
    Bytef one = 0;
    uLongf produced = 1;
    int rc = ::uncompress(&one, &produced, source.data(), source.size());
    if (rc == Z_OK && produced > 0) rc = Z_BUF_ERROR;
    if (rc == Z_OK) dest.emplace();
    return rc;
  }
  try {
    uLongf produced = static_cast<uLongf>(capacity);
    if (capacity <= in_place_limit(source.size())) {
      platform::blob out(static_cast<std::size_t>(capacity));
      const int rc = ::uncompress(out.data(), &produced, source.data(), source.size());
      if (rc != Z_OK) return rc;
      out.resize(produced);
      // A capacity far above the result would stay allocated with the blob.
      if (out.capacity() - produced > std::max<std::size_t>(produced / 8, 64 * 1024)) {
        out.shrink_to_fit();
      }
      dest = std::move(out);
      return Z_OK;
    }
    std::unique_ptr<Bytef[]> work(new (std::nothrow) Bytef[capacity]);
    if (!work) return Z_MEM_ERROR;
    const int rc = ::uncompress(work.get(), &produced, source.data(), source.size());
    if (rc != Z_OK) return rc;
    dest.emplace(work.get(), work.get() + produced);
    return Z_OK;
  } catch (const std::bad_alloc&) {
    return Z_MEM_ERROR;
  }
}

platform::byte_span bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::uint64_t n_zlib::compress_capacity(std::uint64_t source_length) noexcept {
  return source_length + source_length / 100 + 12;
}

bool n_zlib::of_compress(const blob& ablob_source, std::optional<blob>& ablob_dest) {
  return of_compress(platform::byte_span(ablob_source), ablob_dest);
}

bool n_zlib::of_compress(platform::byte_span ablob_source, std::optional<blob>& ablob_dest) {
  return compress_into(ablob_source, ablob_dest, false, 0, kTitleCompress);
}

bool n_zlib::of_compress(const std::string& as_source, std::optional<blob>& ablob_dest) {
  // Blob(as_source) is the string's own UTF-8 bytes.
  return of_compress(bytes_of(as_source), ablob_dest);
}

bool n_zlib::of_compress2(const blob& ablob_source, std::optional<blob>& ablob_dest, std::uint32_t aul_level) {
  return of_compress2(platform::byte_span(ablob_source), ablob_dest, aul_level);
}

bool n_zlib::of_compress2(platform::byte_span ablob_source, std::optional<blob>& ablob_dest, std::uint32_t aul_level) {
  // The 32-bit level reaches zlib as a signed int: 4294967295 is -1.
  return compress_into(ablob_source, ablob_dest, true, static_cast<int>(aul_level), kTitleCompress2);
}

bool n_zlib::of_compress2(const std::string& as_source, std::optional<blob>& ablob_dest, std::uint32_t aul_level) {
  return of_compress2(bytes_of(as_source), ablob_dest, aul_level);
}

bool n_zlib::of_uncompress(const blob& ablob_src, std::uint32_t aul_destlen, std::optional<blob>& ablob_dest) {
  return of_uncompress(platform::byte_span(ablob_src), aul_destlen, ablob_dest);
}

bool n_zlib::of_uncompress(platform::byte_span ablob_src, std::uint32_t aul_destlen, std::optional<blob>& ablob_dest) {
  const int rc = uncompress_into(ablob_src, aul_destlen, ablob_dest);
  if (rc == Z_OK) return true;
  ablob_dest.reset();
  report(kTitleUncompress, rc, true);
  return false;
}

bool n_zlib::uncompress_exact(platform::byte_span source, std::uint8_t* dest, std::size_t dest_len) {
  // zlib answers Z_OK for "no room" in some cases; a piece of no bytes is left
  // to of_uncompress.
  if (dest_len == 0 || dest_len > max_blob_length) return false;
  uLongf produced = static_cast<uLongf>(dest_len);
  const int rc = ::uncompress(dest, &produced, source.data(), static_cast<uLong>(source.size()));
  return rc == Z_OK && produced == dest_len;
}

bool n_zlib::of_uncompress(const blob& ablob_src, std::uint32_t aul_destlen, std::string& as_dest) {
  // The text is UTF-8: a UTF-16 code unit takes at most 3 bytes (a surrogate
  // pair, two units, takes 4), so 3 bytes per unit always hold the text.
  std::optional<blob> bytes;
  int rc = uncompress_into(ablob_src, 3ull * aul_destlen, bytes);
  if (rc == Z_OK) {
    std::string text = platform::string_from_blob(*bytes);
    if (platform::len(text) <= aul_destlen) {
      as_dest = std::move(text);
      return true;
    }
    rc = Z_BUF_ERROR;  // more characters than asked for
  }
  as_dest.clear();
  report(kTitleUncompress, rc, true);
  return false;
}

std::string n_zlib::of_zlibversion() { return zlibversion(); }

std::uint32_t n_zlib::crc32(std::uint32_t crc, const blob& buf, std::int32_t len) {
  const std::size_t n = len <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(len), buf.size());
  return static_cast<std::uint32_t>(::crc32_z(crc, buf.data(), n));
}

std::string n_zlib::zlibversion() { return ::zlibVersion(); }

std::int16_t n_zlib::compress(blob& dest, std::uint32_t& destlen, const blob& src, std::uint32_t srclen) {
  uLongf n = std::min<std::size_t>(destlen, dest.size());
  const int rc = ::compress(dest.data(), &n, src.data(), std::min<std::size_t>(srclen, src.size()));
  destlen = static_cast<std::uint32_t>(n);
  return static_cast<std::int16_t>(rc);
}

std::int16_t n_zlib::compress2(blob& dest, std::uint32_t& destlen, const blob& src, std::uint32_t srclen,
                               std::uint32_t level) {
  uLongf n = std::min<std::size_t>(destlen, dest.size());
  const int rc =
      ::compress2(dest.data(), &n, src.data(), std::min<std::size_t>(srclen, src.size()), static_cast<int>(level));
  destlen = static_cast<std::uint32_t>(n);
  return static_cast<std::int16_t>(rc);
}

std::int16_t n_zlib::uncompress(blob& dest, std::uint32_t& destlen, const blob& src, std::uint32_t srclen) {
  uLongf n = std::min<std::size_t>(destlen, dest.size());
  const int rc = ::uncompress(dest.data(), &n, src.data(), std::min<std::size_t>(srclen, src.size()));
  destlen = static_cast<std::uint32_t>(n);
  return static_cast<std::int16_t>(rc);
}

}  // namespace compression

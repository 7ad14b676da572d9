#include "server/payload.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace quill::server {
namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

libdeflate_decompressor* thread_decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
  return d.get();
}

libdeflate_compressor* thread_compressor(int level) {
  thread_local int current = -1;
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> c;
  if (!c || current != level) {
    c.reset(libdeflate_alloc_compressor(level));
    current = level;
  }
  return c.get();
}

// Inflates one piece into exactly `size` bytes at `dest`.
bool inflate_one(const platform::blob& piece, std::uint8_t* dest, std::size_t size) {
  libdeflate_decompressor* d = thread_decompressor();
  if (!d) return false;
  std::size_t actual = 0;
  libdeflate_result r = libdeflate_zlib_decompress(d, piece.data(), piece.size(), dest, size, &actual);
  return r == LIBDEFLATE_SUCCESS && actual == size;
}

void deflate_one(const std::uint8_t* data, std::size_t n, int level, platform::blob& out) {
  libdeflate_compressor* c = thread_compressor(level);
  std::size_t bound = libdeflate_zlib_compress_bound(c, n);
  out.resize(bound);
  std::size_t written = libdeflate_zlib_compress(c, data, n, out.data(), bound);
  out.resize(written);
  out.shrink_to_fit();
}

}  // namespace

Status inflate_pieces(const std::vector<platform::blob>& pieces, const std::vector<std::int32_t>& sizes,
                      const Limits& limits, platform::blob& out) {
  out.clear();
  if (pieces.size() != sizes.size()) {
    return Status::invalid("the payload has " + std::to_string(pieces.size()) + " pieces but " +
                           std::to_string(sizes.size()) + " piece sizes");
  }
  if (pieces.size() > limits.max_pieces) {
    return Status::invalid("the payload has more than " + std::to_string(limits.max_pieces) + " pieces");
  }
  std::size_t total = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] < 0 || static_cast<std::size_t>(sizes[i]) > limits.max_piece_bytes) {
      return Status::invalid("piece " + std::to_string(i + 1) + " declares a size outside 0 to " +
                             std::to_string(limits.max_piece_bytes) + " bytes");
    }
    // Deflate cannot expand a stream more than about 1032 times, so a size
    // beyond that is a lie: refuse it before allocating anything for it.
    if (static_cast<std::size_t>(sizes[i]) > pieces[i].size() * 1032 + 64) {
      return Status::invalid("piece " + std::to_string(i + 1) + " declares " + std::to_string(sizes[i]) +
                             " bytes, more than its " + std::to_string(pieces[i].size()) +
                             " compressed bytes can hold");
    }
    total += static_cast<std::size_t>(sizes[i]);
  }
  if (total > limits.max_payload_bytes) {
    return Status::invalid("the payload is larger than " + std::to_string(limits.max_payload_bytes) + " bytes");
  }
  out.resize(total);
  std::vector<std::size_t> offsets(pieces.size());
  std::size_t at = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    offsets[i] = at;
    at += static_cast<std::size_t>(sizes[i]);
  }
  std::vector<char> good(pieces.size(), 0);
  if (pieces.size() <= 1) {
    for (std::size_t i = 0; i < pieces.size(); ++i)
      good[i] = inflate_one(pieces[i], out.data() + offsets[i], static_cast<std::size_t>(sizes[i]));
  } else {
    std::vector<std::future<void>> jobs;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      jobs.push_back(std::async(std::launch::async, [&, i] {
        good[i] = inflate_one(pieces[i], out.data() + offsets[i], static_cast<std::size_t>(sizes[i]));
      }));
    }
    for (auto& j : jobs) j.get();
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!good[i]) {
      out.clear();
      return Status::corrupt("piece " + std::to_string(i + 1) + " is not a zlib stream of its declared size of " +
                             std::to_string(sizes[i]) + " bytes");
    }
  }
  return Status::success();
}

void deflate_pieces(const platform::blob& data, int level, std::vector<platform::blob>& pieces,
                    std::vector<std::int32_t>& sizes, std::size_t piece_bytes) {
  pieces.clear();
  sizes.clear();
  if (data.empty()) return;
  std::size_t n = (data.size() + piece_bytes - 1) / piece_bytes;
  pieces.resize(n);
  sizes.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t len = std::min(piece_bytes, data.size() - i * piece_bytes);
    sizes[i] = static_cast<std::int32_t>(len);
  }
  if (n == 1) {
    deflate_one(data.data(), data.size(), level, pieces[0]);
    return;
  }
  // Side by side on a few threads, each taking the next piece.
  const std::size_t workers = std::min<std::size_t>(n, std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < n; i = next++)
      deflate_one(data.data() + i * piece_bytes, static_cast<std::size_t>(sizes[i]), level, pieces[i]);
  };
  std::vector<std::future<void>> jobs;
  for (std::size_t w = 1; w < workers; ++w) jobs.push_back(std::async(std::launch::async, work));
  work();
  for (auto& j : jobs) j.get();
}

Status inflate_syntax(const platform::blob& compressed, std::int32_t declared_len, const Limits& limits,
                      std::string& out) {
  out.clear();
  if (declared_len < 0) return Status::invalid("the syntax length il_syntaxlen is negative");
  std::size_t bound = static_cast<std::size_t>(declared_len) * 3;
  if (bound > limits.max_syntax_bytes) bound = limits.max_syntax_bytes;
  if (compressed.empty()) {
    if (declared_len == 0) return Status::success();
    return Status::invalid("the compressed syntax ib_syntax is empty");
  }
  libdeflate_decompressor* d = thread_decompressor();
  std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[bound + 1]);
  std::size_t actual = 0;
  libdeflate_result r = libdeflate_zlib_decompress(d, compressed.data(), compressed.size(), buf.get(), bound, &actual);
  if (r == LIBDEFLATE_INSUFFICIENT_SPACE) {
    return Status::invalid("the compressed syntax is longer than its declared length of " +
                           std::to_string(declared_len) + " characters");
  }
  if (r != LIBDEFLATE_SUCCESS) return Status::corrupt("the compressed syntax ib_syntax is not a zlib stream");
  platform::byte_span bytes(buf.get(), actual);
  if (!platform::is_valid_utf8(bytes)) return Status::invalid("the syntax is not UTF-8 text");
  out.assign(reinterpret_cast<const char*>(buf.get()), actual);
  if (platform::len(out) != static_cast<std::size_t>(declared_len)) {
    out.clear();
    return Status::invalid("the syntax does not have its declared length of " + std::to_string(declared_len) +
                           " characters");
  }
  return Status::success();
}

}  // namespace quill::server

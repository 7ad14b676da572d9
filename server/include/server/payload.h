// Payloads of the wire records: plain blobs or zlib pieces, and DataWindow
// syntaxes sent plain or compressed.
//
// Reading checks everything against the limits: piece counts, declared sizes
// (each piece must inflate to exactly its declared size), totals, syntax
// lengths (the text must have exactly the declared number of UTF-16 units).
// Writing cuts a payload into pieces of kPieceBytes, each an independent
// RFC 1950 stream (libdeflate), compressed side by side when there are
// several. Pieces are compressed and inflated on a few threads that all
// requests share (no thread is started per request); the thread that asks
// takes part itself, so it never waits for the others' requests. Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/text.h"
#include "server/settings.h"

namespace server {

using platform::Status;

// Joins and inflates `pieces`, each to its declared size in `sizes`.
Status inflate_pieces(const std::vector<platform::blob>& pieces, const std::vector<std::int32_t>& sizes,
                      const Limits& limits, platform::blob& out);

// Cuts `data` into pieces of at most `piece_bytes` and deflates each. An
// empty `data` gives no pieces.
void deflate_pieces(const platform::blob& data, int level, std::vector<platform::blob>& pieces,
                    std::vector<std::int32_t>& sizes, std::size_t piece_bytes = kPieceBytes);

// Jobs of one caller on the shared threads. wait() runs the jobs that no
// thread has started yet and then waits for the others; the destructor waits.
class JobGroup {
 public:
  JobGroup();
  ~JobGroup();
  JobGroup(const JobGroup&) = delete;
  JobGroup& operator=(const JobGroup&) = delete;
  void add(std::function<void()> fn);
  void wait();

 private:
  struct Job;
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Deflates a payload in pieces while it is still being written: add() starts
// each whole piece whose bytes are final, finish() does the rest. The bytes
// handed to add() must stay where they are until wait() or finish() returns.
//   PieceDeflater d(level, piece_bytes);
//   ... d.add(data, final_from, written) after each step of writing ...
//   d.wait();   // before the bytes move
//   d.finish(data, size, pieces, sizes);
// gives the same pieces as deflate_pieces() of the finished payload.
class PieceDeflater {
 public:
  PieceDeflater(int level, std::size_t piece_bytes);
  ~PieceDeflater();
  // `written` bytes are at `data`; those before `final_from` may still change.
  void add(const std::uint8_t* data, std::size_t final_from, std::size_t written);
  void wait() { jobs_.wait(); }
  void finish(const std::uint8_t* data, std::size_t n, std::vector<platform::blob>& pieces,
              std::vector<std::int32_t>& sizes);

 private:
  void start(std::size_t index, const std::uint8_t* data, std::size_t n);

  int level_;
  std::size_t piece_bytes_;
  std::size_t next_ = 0;            // the next piece add() looks at
  std::deque<platform::blob> out_;  // compressed pieces, by index
  std::vector<char> started_;       // by index
  JobGroup jobs_;
};

// A buffer for an answer's payload, with room left from an earlier answer
// when there is one; give_back_answer_buffer() keeps a few, of bounded size,
// for the next.
platform::blob take_answer_buffer();
void give_back_answer_buffer(platform::blob buffer);

// The syntax text of a compressed syntax: one zlib stream of its UTF-8 bytes,
// `declared_len` UTF-16 units long.
Status inflate_syntax(const platform::blob& compressed, std::int32_t declared_len, const Limits& limits,
                      std::string& out);

}  // namespace server

/*
 * Inflates and deflates payloads that are split into zlib pieces, spreading the pieces over a
 * shared thread pool. A JobGroup queues its jobs there and its owner runs whatever the pool has
 * not started, so each job runs once on whichever thread claims it first. PieceDeflater can
 * compress pieces while the payload is still being written, and finish() handles the rest and
 * hands the pieces over in order. Inflating checks the declared sizes first, then lets every piece
 * write into its own range of one buffer. Large answer buffers are recycled through a small list
 * under spare_mutex.
 */
#include "server/payload.h"

#include <libdeflate.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "server/mutex.h"

namespace server {
namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Per-thread caches, not state of a request or a worker: pieces are inflated
// and deflated on the workers and on the shared piece threads alike.
libdeflate_decompressor* thread_decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
  return d.get();
}

libdeflate_compressor* thread_compressor(int level) {
  thread_local int current = -1;
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> c;
  // The level is fixed when a compressor is allocated, so another level replaces it, and a pointer
  // from an earlier call on this thread is then dead.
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
  // Because `actual` is passed, libdeflate also reports success for a stream shorter than `size`,
  // so the length has to be compared.
  return r == LIBDEFLATE_SUCCESS && actual == size;
}

// Deflates `n` bytes into `out`, through this thread's scratch buffer, so
// that `out` gets exactly the compressed size and no fresh pages of the bound.
void deflate_one(const std::uint8_t* data, std::size_t n, int level, platform::blob& out) {
  libdeflate_compressor* c = thread_compressor(level);
  thread_local platform::blob scratch;
  std::size_t bound = libdeflate_zlib_compress_bound(c, n);
  if (scratch.size() < bound) scratch.resize(bound);
  std::size_t written = libdeflate_zlib_compress(c, data, n, scratch.data(), bound);
  out.assign(scratch.data(), scratch.data() + written);
  // A scratch buffer far beyond an answer piece is not kept.
  if (scratch.size() > 2 * kAnswerPieceBytes + 4096) platform::blob().swap(scratch);
}

// The threads that compress and inflate pieces for all requests, started once.
class PiecePool {
 public:
  static PiecePool& get() {
    static PiecePool pool;
    return pool;
  }
  void post(std::function<void()> task) {
    {
      MutexLock l(m_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }
  // Tasks still queued are run before the join, as run() returns only once the queue is empty.
  ~PiecePool() {
    {
      MutexLock l(m_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  PiecePool() {
    // hardware_concurrency() may return 0, which the clamp covers. One thread is left out because
    // a JobGroup's owner works too: 0 gives 1 thread, 4 gives 3, 16 gives 7.
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u) - 1;
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
  }
  void run() {
    MutexLock l(m_);
    while (true) {
      while (!stop_ && tasks_.empty()) cv_.wait(m_);
      // An empty queue at this point means that stop_ is set.
      if (tasks_.empty()) return;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      l.unlock();
      task();
      // Destroys what the task captured before the lock is taken again, so that no captured
      // object's destructor runs under m_.
      task = nullptr;
      l.lock();
    }
  }

  Mutex m_;
  CondVar cv_;
  std::deque<std::function<void()>> tasks_ GUARDED_BY(m_);
  bool stop_ GUARDED_BY(m_) = false;
  std::vector<std::thread> threads_;
};

}  // namespace

// One job: run by the pool or by its group's owner, whichever takes it first.
struct JobGroup::Job {
  std::function<void()> fn;
  int state = 0;  // 0 waiting, 1 running, 2 done; guarded by Shared::m
};

struct JobGroup::Shared {
  Mutex m;
  CondVar cv;
  // push_back on a deque leaves earlier elements in place, which the job pointers held by the pool
  // depend on.
  std::deque<Job> jobs GUARDED_BY(m);

  // Runs `job` unless someone else took it.
  void take(Job& job) {
    {
      MutexLock l(m);
      // Returning here does not mean the job is done: another thread may still be running it, so
      // wait() checks for state 2.
      if (job.state != 0) return;
      job.state = 1;
    }
    job.fn();
    {
      MutexLock l(m);
      job.state = 2;
      job.fn = nullptr;
    }
    cv.notify_all();
  }
};

JobGroup::JobGroup() : shared_(std::make_shared<Shared>()) {}

JobGroup::~JobGroup() { wait(); }

void JobGroup::add(std::function<void()> fn) {
  Job* job;
  {
    MutexLock l(shared_->m);
    shared_->jobs.push_back(Job{std::move(fn), 0});
    job = &shared_->jobs.back();
  }
  // The task shares ownership of Shared because it may come up after the owner has run the job and
  // destroyed the group; it then finds state 2 and leaves.
  PiecePool::get().post([shared = shared_, job] { shared->take(*job); });
}

// The caller works through the unclaimed jobs itself, so a group does not depend on a pool thread
// becoming free. Finished jobs are skipped, so a second call, such as the destructor's, returns
// without running them again.
void JobGroup::wait() {
  Shared& sh = *shared_;
  std::size_t n;
  {
    MutexLock l(sh.m);
    n = sh.jobs.size();
  }
  // What the pool has not started runs here; then the rest is waited for.
  for (std::size_t i = 0; i < n; ++i) {
    Job* job;
    {
      MutexLock l(sh.m);
      job = &sh.jobs[i];
    }
    sh.take(*job);
  }
  MutexLock l(sh.m);
  for (auto& job : sh.jobs)
    while (job.state != 2) sh.cv.wait(sh.m);
}

PieceDeflater::PieceDeflater(int level, std::size_t piece_bytes) : level_(level), piece_bytes_(piece_bytes) {}

// Running jobs write into out_, so they must end before the members are destroyed.
PieceDeflater::~PieceDeflater() { jobs_.wait(); }

// Starts each full piece that lies at or after `final_from`; an earlier one is passed over and
// left to finish(). With pieces of 100 bytes, final_from 150 and written 350, pieces 0 and 1 are
// passed over, piece 2 is started and next_ becomes 3. Jobs read through `data` later, so the
// bytes of a started piece must neither move nor change until the jobs have ended.
void PieceDeflater::add(const std::uint8_t* data, std::size_t final_from, std::size_t written) {
  while ((next_ + 1) * piece_bytes_ <= written) {
    const std::size_t at = next_ * piece_bytes_;
    if (at >= final_from) start(next_, data + at, piece_bytes_);
    ++next_;
  }
}

void PieceDeflater::start(std::size_t index, const std::uint8_t* data, std::size_t n) {
  if (out_.size() <= index) out_.resize(index + 1);
  // The job writes through this address while later calls enlarge out_, so out_ must be a
  // container that keeps its elements in place when it grows.
  platform::blob* out = &out_[index];
  started_.resize(out_.size(), 0);
  started_[index] = 1;
  const int level = level_;
  jobs_.add([data, n, level, out] { deflate_one(data, n, level, *out); });
}

void PieceDeflater::finish(const std::uint8_t* data, std::size_t n, std::vector<platform::blob>& pieces,
                           std::vector<std::int32_t>& sizes) {
  // Rounds up: 250 bytes in pieces of 100 give sizes 100, 100 and 50, and 0 bytes give no piece.
  // piece_bytes_ must not be 0.
  const std::size_t count = (n + piece_bytes_ - 1) / piece_bytes_;
  if (out_.size() < count) out_.resize(count);
  started_.resize(out_.size(), 0);
  sizes.assign(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t len = std::min(piece_bytes_, n - i * piece_bytes_);
    sizes[i] = static_cast<std::int32_t>(len);
    if (!started_[i]) {
      // A lone piece gains nothing from the pool, so it is compressed on this thread.
      if (count == 1) {
        started_[i] = 1;
        deflate_one(data, len, level_, out_[i]);
      } else {
        start(i, data + i * piece_bytes_, len);
      }
    }
  }
  jobs_.wait();
  // The blobs may be moved out only after the wait, since jobs fill them in place.
  pieces.assign(std::make_move_iterator(out_.begin()), std::make_move_iterator(out_.begin() + count));
  out_.clear();
  started_.clear();
  next_ = 0;
}

namespace {

// Spare answer buffers: a few, not too large, kept for the next retrieves.
constexpr std::size_t kSpareBuffers = 4;
// With four spares of this capacity, at most 128 MiB stays held.
constexpr std::size_t kSpareBufferBytes = 32u << 20;
Mutex spare_mutex;
std::vector<platform::blob>& spare_buffers() REQUIRES(spare_mutex) {
  static std::vector<platform::blob> spare;
  return spare;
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
      // Ten compressed bytes may declare up to 10 * 1032 + 64 = 10384 bytes; 10385 is refused
      // here.
      return Status::invalid("piece " + std::to_string(i + 1) + " declares " + std::to_string(sizes[i]) +
                             " bytes, more than its " + std::to_string(pieces[i].size()) +
                             " compressed bytes can hold");
    }
    total += static_cast<std::size_t>(sizes[i]);
  }
  if (total > limits.max_payload_bytes) {
    return Status::invalid("the payload is larger than " + std::to_string(limits.max_payload_bytes) + " bytes");
  }
  // Sized once before any job starts, because the jobs hold pointers into it.
  out.resize(total);
  std::vector<std::size_t> offsets(pieces.size());
  std::size_t at = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Sizes 5, 0 and 7 give offsets 0, 5 and 5, so the ranges never overlap and need no lock.
    offsets[i] = at;
    at += static_cast<std::size_t>(sizes[i]);
  }
  // Elements are char because jobs set neighbouring ones at the same time; vector<bool> would pack
  // them into shared bytes.
  std::vector<char> good(pieces.size(), 0);
  if (pieces.size() <= 1) {
    for (std::size_t i = 0; i < pieces.size(); ++i)
      good[i] = inflate_one(pieces[i], out.data() + offsets[i], static_cast<std::size_t>(sizes[i]));
  } else {
    JobGroup jobs;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      jobs.add(
          [&, i] { good[i] = inflate_one(pieces[i], out.data() + offsets[i], static_cast<std::size_t>(sizes[i])); });
    }
    jobs.wait();
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Looking in index order reports the first bad piece, whichever job ended first.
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
  PieceDeflater d(level, piece_bytes);
  d.finish(data.data(), data.size(), pieces, sizes);
}

// A recycled buffer comes back with its former size and contents, as nothing here clears it.
platform::blob take_answer_buffer() {
  MutexLock l(spare_mutex);
  auto& spare = spare_buffers();
  if (spare.empty()) return {};
  platform::blob b = std::move(spare.back());
  spare.pop_back();
  return b;
}

void give_back_answer_buffer(platform::blob buffer) {
  if (buffer.capacity() == 0 || buffer.capacity() > kSpareBufferBytes) return;
  MutexLock l(spare_mutex);
  auto& spare = spare_buffers();
  if (spare.size() < kSpareBuffers) spare.push_back(std::move(buffer));
}

Status inflate_syntax(const platform::blob& compressed, std::int32_t declared_len, const Limits& limits,
                      std::string& out) {
  out.clear();
  if (declared_len < 0) return Status::invalid("the syntax length il_syntaxlen is negative");
  // Three bytes are allowed for each unit that platform::len counts: a declared length of 100
  // gives 300 bytes. The exact length is checked after inflating.
  std::size_t bound = static_cast<std::size_t>(declared_len) * 3;
  if (bound > limits.max_syntax_bytes) bound = limits.max_syntax_bytes;
  if (compressed.empty()) {
    if (declared_len == 0) return Status::success();
    return Status::invalid("the compressed syntax ib_syntax is empty");
  }
  libdeflate_decompressor* d = thread_decompressor();
  // The extra byte keeps the array non-empty when the bound is 0.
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

}  // namespace server

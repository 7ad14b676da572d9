// A server-wide budget of bytes: request bodies and inflated payloads take
// their share before they are allocated and give it back when done, so that
// requests together never hold more than the budget.
//
// A request whose share is not free waits (up to a bound) or fails; it never
// allocates beyond the budget. The last `intake_reserve` bytes are kept for
// request bodies (take_intake): answers and payloads that fill the rest do not
// shut out the next small request. Thread-safe.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

#include "server/mutex.h"

namespace server {

class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t total, std::size_t intake_reserve = 0)
      : total_(total), limit_(total - std::min(intake_reserve, total)) {}

  // Takes `n` bytes, waiting up to `wait` for them to come free; false when
  // they did not (or when `n` is more than the budget less the reserve).
  bool acquire(std::size_t n, std::chrono::milliseconds wait);
  // Takes `n` bytes for a request body if they are free now, the reserve
  // included; false when they are not.
  bool take_intake(std::size_t n);
  // Takes `n` more bytes for a holder that already holds a share and keeps
  // it while it waits. Only one such holder waits at a time (up to `wait`);
  // any other fails at once, so that holders never all wait for each other.
  bool acquire_more(std::size_t n, std::chrono::milliseconds wait);
  void release(std::size_t n);
  // True while a holder waits in acquire_more.
  bool holder_waiting() {
    MutexLock lock(mu_);
    return holder_waits_;
  }
  std::size_t total() const { return total_; }
  // The most that acquire and acquire_more give out in all.
  std::size_t limit() const { return limit_; }

  // A share held until destroyed (or moved from).
  class Hold {
   public:
    Hold() = default;
    Hold(MemoryBudget* b, std::size_t n) : budget_(b), n_(n) {}
    Hold(Hold&& o) noexcept : budget_(o.budget_), n_(o.n_) { o.budget_ = nullptr; }
    Hold& operator=(Hold&& o) noexcept {
      if (this != &o) {
        reset();
        budget_ = o.budget_;
        n_ = o.n_;
        o.budget_ = nullptr;
      }
      return *this;
    }
    ~Hold() { reset(); }
    void reset() {
      if (budget_) budget_->release(n_);
      budget_ = nullptr;
    }
    std::size_t bytes() const { return budget_ ? n_ : 0; }
    // Adds `n` bytes that the caller has acquired from the same budget.
    void grow(std::size_t n) { n_ += n; }

   private:
    MemoryBudget* budget_ = nullptr;
    std::size_t n_ = 0;
  };

 private:
  // Waits up to `wait` until `n` bytes are free; false when they are not.
  bool wait_free(std::size_t n, std::chrono::milliseconds wait) REQUIRES(mu_);
  // Whether `n` more bytes stay within the limit (bodies may hold the reserve).
  bool fits(std::size_t n) const REQUIRES(mu_) { return used_ <= limit_ && n <= limit_ - used_; }

  std::size_t total_;
  std::size_t limit_;
  std::size_t used_ GUARDED_BY(mu_) = 0;
  bool holder_waits_ GUARDED_BY(mu_) = false;  // a holder waits in acquire_more
  Mutex mu_;
  CondVar freed_;
};

}  // namespace server

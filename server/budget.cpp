/*
 * Keeps count of the memory in use: takers add to used_ under mu_, some after waiting for room,
 * and release() subtracts and wakes the waiters.
 */
#include "server/budget.h"

namespace server {

bool MemoryBudget::acquire(std::size_t n, std::chrono::milliseconds wait) {
  if (n > limit_) return false;
  MutexLock lock(mu_);
  if (!wait_free(n, wait)) return false;
  used_ += n;
  return true;
}

bool MemoryBudget::take_intake(std::size_t n) {
  MutexLock lock(mu_);
  // Subtracting avoids the overflow that used_ + n could have.
  if (n > total_ - used_) return false;
  used_ += n;
  return true;
}

bool MemoryBudget::acquire_more(std::size_t n, std::chrono::milliseconds wait) {
  if (n > limit_) return false;
  MutexLock lock(mu_);
  if (fits(n)) {
    used_ += n;
    return true;
  }
  // One waiting holder at a time: two that each keep memory while waiting for the other's could
  // both stall.
  if (holder_waits_) return false;
  holder_waits_ = true;
  const bool freed = wait_free(n, wait);
  holder_waits_ = false;
  if (!freed) return false;
  used_ += n;
  return true;
}

bool MemoryBudget::wait_free(std::size_t n, std::chrono::milliseconds wait) {
  // As std::condition_variable::wait_for with a predicate.
  const auto until = std::chrono::steady_clock::now() + wait;
  while (!fits(n)) {
    if (freed_.wait_until(mu_, until) == std::cv_status::timeout) return fits(n);
  }
  return true;
}

void MemoryBudget::release(std::size_t n) {
  {
    MutexLock lock(mu_);
    used_ -= n;
  }
  // Waiters want different amounts, so each has to check for itself.
  freed_.notify_all();
}

}  // namespace server

#include "server/budget.h"

namespace server {

bool MemoryBudget::acquire(std::size_t n, std::chrono::milliseconds wait) {
  if (n > total_) return false;
  std::unique_lock<std::mutex> lock(mu_);
  if (!freed_.wait_for(lock, wait, [&] { return total_ - used_ >= n; })) return false;
  used_ += n;
  return true;
}

bool MemoryBudget::acquire_more(std::size_t n, std::chrono::milliseconds wait) {
  if (n > total_) return false;
  std::unique_lock<std::mutex> lock(mu_);
  if (total_ - used_ >= n) {
    used_ += n;
    return true;
  }
  if (holder_waits_) return false;
  holder_waits_ = true;
  const bool freed = freed_.wait_for(lock, wait, [&] { return total_ - used_ >= n; });
  holder_waits_ = false;
  if (!freed) return false;
  used_ += n;
  return true;
}

void MemoryBudget::release(std::size_t n) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    used_ -= n;
  }
  freed_.notify_all();
}

}  // namespace server

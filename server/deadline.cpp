#include "deadline.h"

namespace quill::server {
namespace {

struct Current {
  bool active = false;
  RequestDeadline::clock::time_point deadline{};
  RequestDeadline::clock::duration limit{};
  std::shared_ptr<std::atomic<bool>> cancelled;
};

thread_local Current current;
std::atomic<RequestDeadline::clock::rep> stop_at{RequestDeadline::clock::time_point::max().time_since_epoch().count()};

bool stopping(RequestDeadline::clock::time_point now) {
  return now.time_since_epoch().count() >= stop_at.load(std::memory_order_relaxed);
}

}  // namespace

RequestDeadline::Scope::Scope(clock::duration limit, std::shared_ptr<std::atomic<bool>> cancelled) {
  current.active = true;
  current.limit = limit;
  current.deadline = limit > clock::duration::zero() ? clock::now() + limit : clock::time_point::max();
  current.cancelled = std::move(cancelled);
}

RequestDeadline::Scope::~Scope() { current = Current{}; }

bool RequestDeadline::expired() {
  auto now = clock::now();
  if (stopping(now)) return true;
  if (!current.active) return false;
  if (current.cancelled && current.cancelled->load(std::memory_order_relaxed)) return true;
  return now >= current.deadline;
}

std::string RequestDeadline::reason() {
  auto now = clock::now();
  if (stopping(now)) return "the server is stopping";
  if (current.cancelled && current.cancelled->load(std::memory_order_relaxed)) return "the client went away";
  if (current.active && now >= current.deadline) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(current.limit).count();
    return "the request ran longer than its time limit of " + std::to_string(ms) + " ms";
  }
  return "the statement was interrupted";
}

void RequestDeadline::stop_all(clock::time_point at) {
  stop_at.store(at.time_since_epoch().count(), std::memory_order_relaxed);
}

}  // namespace quill::server

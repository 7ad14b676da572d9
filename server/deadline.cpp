#include "deadline.h"

#include <sys/socket.h>

#include <cerrno>

namespace server {
namespace {

struct Current {
  bool active = false;
  RequestDeadline::clock::time_point deadline{};
  RequestDeadline::clock::duration limit{};
  std::shared_ptr<std::atomic<bool>> cancelled;
  int client = -1;
  RequestDeadline::clock::time_point next_look{};
};

constexpr auto kHangupLook = std::chrono::milliseconds(20);

// True when the client of `fd` has closed its side or the connection broke.
// Bytes of a next request mean the client is there.
bool hung_up(int fd) {
  char c;
  ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

thread_local Current current;
std::atomic<RequestDeadline::clock::rep> stop_at{RequestDeadline::clock::time_point::max().time_since_epoch().count()};

bool stopping(RequestDeadline::clock::time_point now) {
  return now.time_since_epoch().count() >= stop_at.load(std::memory_order_relaxed);
}

}  // namespace

RequestDeadline::Scope::Scope(clock::duration limit, std::shared_ptr<std::atomic<bool>> cancelled, int client) {
  const auto now = clock::now();
  current.active = true;
  current.limit = limit;
  current.deadline = limit > clock::duration::zero() ? now + limit : clock::time_point::max();
  current.next_look = now;  // a request that waited for a worker may have lost its client already
  current.cancelled = std::move(cancelled);
  current.client = current.cancelled ? client : -1;
}

RequestDeadline::Scope::~Scope() { current = Current{}; }

bool RequestDeadline::expired() {
  auto now = clock::now();
  if (stopping(now)) return true;
  if (!current.active) return false;
  if (current.client >= 0 && now >= current.next_look) {
    current.next_look = now + kHangupLook;
    if (hung_up(current.client)) current.cancelled->store(true, std::memory_order_relaxed);
  }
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

}  // namespace server

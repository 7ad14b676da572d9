#include "server/deadline.h"

#include <sys/socket.h>

#include <cerrno>

namespace server {
namespace {

constexpr auto kHangupLook = std::chrono::milliseconds(20);

// True when the client of `fd` has closed its side or the connection broke.
// Bytes of a next request mean the client is there.
bool hung_up(int fd) {
  char c;
  ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

std::atomic<RequestDeadline::clock::rep> stop_at{RequestDeadline::clock::time_point::max().time_since_epoch().count()};

bool stopping_at(RequestDeadline::clock::time_point now) {
  return now.time_since_epoch().count() >= stop_at.load(std::memory_order_relaxed);
}

}  // namespace

RequestDeadline::RequestDeadline(clock::duration limit, std::shared_ptr<std::atomic<bool>> cancelled, int client)
    : cancelled_(std::move(cancelled)) {
  const auto now = clock::now();
  limit_ = limit;
  deadline_ = limit > clock::duration::zero() ? now + limit : clock::time_point::max();
  next_look_ = now;  // a request that waited for a worker may have lost its client already
  client_ = cancelled_ ? client : -1;
}

bool RequestDeadline::expired() {
  auto now = clock::now();
  if (stopping_at(now)) return true;
  if (client_ >= 0 && now >= next_look_) {
    next_look_ = now + kHangupLook;
    if (hung_up(client_)) cancelled_->store(true, std::memory_order_relaxed);
  }
  if (cancelled_ && cancelled_->load(std::memory_order_relaxed)) return true;
  return now >= deadline_;
}

std::string RequestDeadline::reason() const {
  auto now = clock::now();
  if (stopping_at(now)) return "the server is stopping";
  if (cancelled_ && cancelled_->load(std::memory_order_relaxed)) return "the client went away";
  if (now >= deadline_) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit_).count();
    return "the request ran longer than its time limit of " + std::to_string(ms) + " ms";
  }
  return "the statement was interrupted";
}

bool RequestDeadline::stopping() { return stopping_at(clock::now()); }

void RequestDeadline::stop_all(clock::time_point at) {
  stop_at.store(at.time_since_epoch().count(), std::memory_order_relaxed);
}

}  // namespace server

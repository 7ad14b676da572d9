// The time limit of one request.
//
// A worker makes one for each request it runs (request.h); the sessions that
// the request opens hold it, and the database layer asks expired() while
// their statements run and stops them when it answers true: past the
// deadline, when the client went away (the flag, or a hang-up seen on its
// socket), or when the server is stopping (stop_all()). Used by the thread
// that runs the request only; stop_all() may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace server {

class RequestDeadline {
 public:
  using clock = std::chrono::steady_clock;

  // No limit and no client: only the server's stop ends it.
  RequestDeadline() = default;
  // `limit` from now (none when not positive). `client`, when not -1, is the
  // request's socket: a client that hangs up sets `cancelled` (looked at
  // every few milliseconds).
  RequestDeadline(clock::duration limit, std::shared_ptr<std::atomic<bool>> cancelled, int client = -1);

  // True when the request must stop now.
  bool expired();
  // Why expired() is true, as a text for the client.
  std::string reason() const;

  // True once the server is stopping and the grace of stop_all() is over:
  // what ends work that runs for no request.
  static bool stopping();
  // Ends every running request by `at` (the server is stopping).
  static void stop_all(clock::time_point at);

 private:
  clock::time_point deadline_ = clock::time_point::max();
  clock::duration limit_{};
  std::shared_ptr<std::atomic<bool>> cancelled_;
  int client_ = -1;
  clock::time_point next_look_{};
};

}  // namespace server

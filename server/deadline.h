// The time limit of the request that a worker thread runs.
//
// A worker sets its request's deadline and cancel flag for the time it runs
// the request; the database layer asks expired() while statements run and
// stops them when it answers true: past the deadline, when the client went
// away (the flag, or a hang-up seen on its socket), or when the server is
// stopping (stop_all()).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace server {

class RequestDeadline {
 public:
  using clock = std::chrono::steady_clock;

  // Sets the calling thread's request limits until the scope ends.
  class Scope {
   public:
    // `client`, when not -1, is the request's socket: a client that hangs up
    // sets `cancelled` (looked at every few milliseconds).
    Scope(clock::duration limit, std::shared_ptr<std::atomic<bool>> cancelled, int client = -1);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };

  // True when the calling thread's request must stop now.
  static bool expired();
  // Why expired() is true, as a text for the client.
  static std::string reason();
  // Ends every running request by `at` (the server is stopping).
  static void stop_all(clock::time_point at);
};

}  // namespace server

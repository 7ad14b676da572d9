// The state of the request that a worker runs, and what the worker keeps
// from one request to the next.
//
// A worker makes a RequestContext for each request it takes and passes it
// down explicitly: to the operations of the service (service.h), which keep
// the request's shares of the memory budget in it, and, through
// ConnectRequest (db.h), to the sessions the request opens, whose statements
// stop by its deadline. Nothing of a request is kept per thread. What
// outlives a request but is the worker's own is its WorkerContext: the SQLite
// connections it opened and the size of its last retrieve. Both are used by
// one thread only: a WorkerContext is made by its worker thread (or by a test
// or a benchmark on its thread) and its connections are used there alone.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "server/budget.h"
#include "server/deadline.h"

namespace server {

class Session;

struct WorkerContext {
  // The SQLite connections of the worker, by database file; kept until the
  // worker ends (sqlite_db.h).
  std::map<std::string, std::shared_ptr<Session>> sqlite_sessions;
  // The rows of the worker's last retrieve, from which the next one reserves
  // its answer buffer.
  std::size_t last_rows = 0;
};

// One per request, from when a worker takes it until its answer is encoded;
// it ends before the service whose memory budget its shares hold.
struct RequestContext {
  explicit RequestContext(WorkerContext& w, std::string client_address = {}, RequestDeadline limit = {})
      : worker(w), client(std::move(client_address)), deadline(std::move(limit)) {}
  // Frees the worker's sessions from the request's deadline.
  ~RequestContext();
  RequestContext(const RequestContext&) = delete;
  RequestContext& operator=(const RequestContext&) = delete;

  WorkerContext& worker;
  // The client's address (failed logins are throttled per address).
  std::string client;
  RequestDeadline deadline;
  // The share of the memory budget for all that the request will inflate;
  // it ends with the operation.
  MemoryBudget::Hold inflation;
  // The share that the answer holds: it grows with the answer and lasts
  // until the answer is encoded.
  MemoryBudget::Hold answer;
};

}  // namespace server

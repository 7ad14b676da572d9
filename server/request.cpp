/*
 * Detaches a finished request's deadline from the worker's SQLite sessions, which may outlive it.
 */
#include "server/request.h"

#include "server/db.h"

namespace server {

RequestContext::~RequestContext() {
  for (auto& [file, session] : worker.sqlite_sessions) {
    if (session->deadline() == &deadline) session->set_deadline(nullptr);
  }
}

}  // namespace server

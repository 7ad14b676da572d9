#include "server/request.h"

#include "server/db.h"

namespace quill::server {

RequestContext::~RequestContext() {
  for (auto& [file, session] : worker.sqlite_sessions) {
    if (session->deadline() == &deadline) session->set_deadline(nullptr);
  }
}

}  // namespace quill::server

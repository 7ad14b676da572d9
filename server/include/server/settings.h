// The data server's settings: listen address, folders, workers and limits,
// and the accounts that may log in.
//
// Settings come from the configuration file (INI: section [server] for the
// values below, section [accounts] with one line `logid = <password hash>` per
// account, hashes as password.h writes them) and are then overridden by the
// command line. A ServerSettings value is plain data; once the server runs it
// is only read, so any thread may read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/status.h"
#include "wire/protocol.h"

namespace server {

using platform::Status;

inline constexpr int kDefaultPort = 8087;
inline constexpr std::size_t kPieceBytes = wire::kPieceSize;
// The server cuts its own answers finer, so that a large answer is
// compressed side by side; a receiver goes by the sizes sent.
inline constexpr std::size_t kAnswerPieceBytes = 1u << 20;

struct Limits {
  std::size_t max_body_bytes = 512u << 20;     // one HTTP request body
  std::size_t max_pieces = 64;                 // pieces of one payload
  std::size_t max_piece_bytes = kPieceBytes;   // declared uncompressed size of one piece
  std::size_t max_payload_bytes = 512u << 20;  // one payload, all pieces joined
  std::size_t max_syntax_bytes = 16u << 20;    // one DataWindow syntax, uncompressed
  std::size_t max_rows = 2'000'000;            // rows of one answer
  std::size_t max_batch_lines = 10'000;        // lines of one dynamic SQL text
  int busy_timeout_ms = 30'000;                // SQLite's wait for a lock
  int compression_level = 1;                   // libdeflate level, 1 (fast) to 12 (small)
  // Statements of one request stop after this time (0: no limit).
  int request_timeout_ms = 30'000;
  // Bytes one request may inflate (all its payloads and syntaxes).
  std::size_t max_request_bytes = 512u << 20;
  // Bytes of request bodies and inflated payloads held at once by the whole
  // server; a request that would go beyond waits up to budget_wait_ms.
  std::size_t memory_budget_bytes = 1024u << 20;
  int budget_wait_ms = 10'000;
  // Largest answer payload (blob, full state, values of a column select).
  std::size_t max_answer_bytes = 256u << 20;
  // HTTP: the whole header and the whole body must arrive in these times.
  int header_timeout_ms = 10'000;
  int body_timeout_ms = 120'000;
  int write_timeout_ms = 60'000;
  int keepalive_timeout_ms = 5'000;  // idle time between requests of one connection
  std::size_t max_connections = 1024;
  std::size_t max_connections_per_address = 64;
  // Database workers one client address may hold at once (0: half of them).
  std::size_t max_workers_per_address = 0;
  // Failed logins: after this many in a row, an account or an address waits
  // (1 s, doubling up to login_max_delay_ms) before it may try again.
  int login_free_failures = 5;
  int login_max_delay_ms = 60'000;
  int max_password_iterations = 1'000'000;
  // On SIGTERM, requests in progress get this long before their statements stop.
  int shutdown_grace_ms = 5'000;
  // Pooled PostgreSQL connections idle for longer are closed.
  int postgres_idle_timeout_ms = 60'000;
};

struct ServerSettings {
  std::string listen = "127.0.0.1";
  int port = kDefaultPort;
  std::filesystem::path data_dir = "data";
  std::filesystem::path config_file;  // empty: <data_dir>/server.ini
  int workers = 16;
  // The service address the WSDL gives (default: http://<listen>:<port>).
  std::string wsdl_address;
  Limits limits;
  // logid -> password hash
  std::map<std::string, std::string> accounts;
  // The PostgreSQL servers ("host[:port]") that requests may name.
  std::vector<std::string> postgres_servers = {"localhost:5432", "127.0.0.1:5432"};
};

// Reads `path` into `settings` (values present in the file replace those in
// `settings`). A missing file is not an error: `exists` is then false.
Status load_config_file(const std::filesystem::path& path, ServerSettings& settings, bool& exists);

// Writes the [server] values and the accounts of `settings` to `path`,
// replacing it (written to a temporary file first, readable by the owner only).
Status write_config_file(const std::filesystem::path& path, const ServerSettings& settings);

}  // namespace server

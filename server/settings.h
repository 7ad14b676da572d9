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

#include "platform/status.h"

namespace quill::server {

using platform::Status;

inline constexpr int kDefaultPort = 8087;
inline constexpr std::size_t kPieceBytes = 9'276'500;

struct Limits {
  std::size_t max_body_bytes = 512u << 20;        // one HTTP request body
  std::size_t max_pieces = 64;                    // pieces of one payload
  std::size_t max_piece_bytes = kPieceBytes;      // declared uncompressed size of one piece
  std::size_t max_payload_bytes = 512u << 20;     // one payload, all pieces joined
  std::size_t max_syntax_bytes = 16u << 20;       // one DataWindow syntax, uncompressed
  std::size_t max_rows = 2'000'000;               // rows of one answer
  std::size_t max_batch_lines = 10'000;           // lines of one dynamic SQL text
  int busy_timeout_ms = 10'000;                   // SQLite's wait for a lock
  int compression_level = 1;                      // libdeflate level, 1 (fast) to 12 (small)
};

struct ServerSettings {
  std::string listen = "127.0.0.1";
  int port = kDefaultPort;
  std::filesystem::path data_dir = "data";
  std::filesystem::path config_file;  // empty: <data_dir>/server.ini
  int workers = 16;
  Limits limits;
  // logid -> password hash
  std::map<std::string, std::string> accounts;
};

// Reads `path` into `settings` (values present in the file replace those in
// `settings`). A missing file is not an error: `exists` is then false.
Status load_config_file(const std::filesystem::path& path, ServerSettings& settings, bool& exists);

// Writes the [server] values and the accounts of `settings` to `path`,
// replacing it (written to a temporary file first, readable by the owner only).
Status write_config_file(const std::filesystem::path& path, const ServerSettings& settings);

}  // namespace quill::server

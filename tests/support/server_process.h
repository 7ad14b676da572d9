// The real data server for end-to-end tests and benchmarks: quill_server on
// 127.0.0.1 with a temporary data folder of its own, on a free port (port 0).
// Its first start runs the server's demo setup in that folder (the demo
// database and the console's System.ini) unless `prepare` fills the folder
// itself. The server is stopped with SIGTERM, and the folder removed, when the
// object goes (QUILL_KEEP_TEST_DATA=1 keeps the folder).
//
// The binary is the quill_server of this build; QUILL_BENCH_SERVER names
// another one to measure against (a benchmark's baseline). A start that fails
// throws std::runtime_error and leaves nothing behind: no child process, no
// open pipe, and from the constructor no data folder.
//
// One thread uses an object; the server's standard output is read only while
// it starts.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wire/records.h"

namespace quilltest {

// The quill_server that this build made.
const std::string& server_binary();

class ServerProcess {
 public:
  // `extra` are more command-line arguments for the server. `prepare` may
  // fill the data folder first; without the demo account (a configuration
  // that names accounts) password() stays empty. The server's standard error
  // goes to `stderr_file` when one is given (else to this process's).
  explicit ServerProcess(std::vector<std::string> extra = {},
                         std::function<void(const std::filesystem::path&)> prepare = {},
                         std::filesystem::path stderr_file = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  const std::filesystem::path& data_dir() const { return dir_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  std::string address() const;
  std::string url() const;
  const std::string& password() const { return password_; }
  // What the server printed on standard output up to its listening line.
  const std::string& first_lines() const { return lines_; }

  // Settings of the demo account, as the console's System.ini gives them,
  // or of the database that use_database() named.
  wire::tns__str_config config(bool compressed = true) const;

  // The requests of config() go to this database instead of the demo one.
  struct Database {
    std::string dbtype, server, database, logid, logpass;
  };
  void use_database(Database d) { database_ = std::move(d); }

  // Sends SIGTERM (or `signal`) and waits; returns the exit status, or -1
  // when the server did not exit normally. Again after a stop: the same.
  int stop(int signal = SIGTERM);
  // Stops the server if it runs and starts it again with the same arguments
  // on the port and data folder of its first start, as a server that goes
  // away and comes back. Its standard error is appended to `stderr_file`.
  void restart();

 private:
  void start(int port);

  std::vector<std::string> extra_;
  std::filesystem::path stderr_file_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
  int exit_status_ = -1;
  int starts_ = 0;
  std::string password_;
  std::string lines_;
  bool expect_demo_ = true;
  std::optional<Database> database_;
};

}  // namespace quilltest

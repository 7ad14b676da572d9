// Starts the real quill_server on 127.0.0.1 port 0 with a temporary data
// folder, for end-to-end tests, and stops it with SIGTERM.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "wire/protocol.h"
#include "wire/records.h"

extern char** environ;

namespace quilltest {

class ServerProcess {
 public:
  // `extra` are more command-line arguments for the server.
  // `prepare` may fill the data folder first; without the demo account (a
  // configuration that names accounts) password() stays empty. The server's
  // standard error goes to `stderr_file` when one is given.
  explicit ServerProcess(std::vector<std::string> extra = {},
                         std::function<void(const std::filesystem::path&)> prepare = {},
                         std::filesystem::path stderr_file = {})
      : stderr_file_(std::move(stderr_file)) {
    char tmpl[] = "/tmp/quill_server_test_XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    if (prepare) prepare(dir_);
    expect_demo_ = !prepare;
    start(std::move(extra));
  }
  ~ServerProcess() {
    stop();
    std::error_code ec;
    if (!std::getenv("QUILL_KEEP_TEST_DATA")) std::filesystem::remove_all(dir_, ec);
  }

  const std::filesystem::path& data_dir() const { return dir_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url() const {
    return "http://" + address() + std::string(wire::kServicePath) + std::string(wire::kWsdlQuery);
  }
  const std::string& password() const { return password_; }
  const std::string& first_lines() const { return lines_; }

  // Settings of the demo account, as the console's System.ini gives them,
  // or the database that use_database() named.
  wire::tns__str_config config(bool compressed = true) const {
    wire::tns__str_config c;
    c.dbtype = "SQLITE";
    c.dbms = "SQLITE";
    c.pbver = "11.5";
    c.database = "demo.db";
    c.logid = "demo";
    c.logpass = password_;
    if (database_) {
      c.dbtype = database_->dbtype;
      c.dbms = database_->dbtype;
      c.server = database_->server;
      c.database = database_->database;
      c.logid = database_->logid;
      c.logpass = database_->logpass;
    }
    c.notcompress = !compressed;
    return c;
  }

  // The requests of config() go to this database instead of the demo one.
  struct Database {
    std::string dbtype, server, database, logid, logpass;
  };
  void use_database(Database d) { database_ = std::move(d); }

  // Sends SIGTERM (or `signal`) and waits; returns the exit status (or -1).
  int stop(int signal = SIGTERM) {
    if (pid_ <= 0) return exit_status_;
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (out_) {
      fclose(out_);
      out_ = nullptr;
    }
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_status_;
  }

 private:
  void start(std::vector<std::string> extra) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    if (!stderr_file_.empty()) {
      posix_spawn_file_actions_addopen(&fa, 2, stderr_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    // QUILL_BENCH_SERVER names another server binary to measure against (a
    // benchmark's baseline); tests leave it unset.
    const char* bench_server = std::getenv("QUILL_BENCH_SERVER");
    const std::string binary = bench_server && *bench_server ? bench_server : QUILL_SERVER_BIN;
    std::vector<std::string> args = {binary, "--data", dir_.string(), "--port", "0", "--listen", "127.0.0.1"};
    for (auto& e : extra) args.push_back(std::move(e));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, binary.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start " + binary);
    }
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
    char line[1024];
    while (fgets(line, sizeof line, out_)) {
      std::string l = line;
      lines_ += l;
      auto p = l.find("listening on http://");
      if (p != std::string::npos) {
        auto colon = l.rfind(':');
        port_ = std::atoi(l.c_str() + colon + 1);
        break;
      }
    }
    if (port_ <= 0) throw std::runtime_error("the server did not start: " + lines_);
    std::ifstream ini(dir_ / "System.ini");
    std::string l;
    while (std::getline(ini, l)) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (l.rfind("LogPass=", 0) == 0) password_ = l.substr(8);
    }
    if (expect_demo_ && password_.empty()) throw std::runtime_error("the demo setup wrote no password");
  }

  std::filesystem::path stderr_file_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
  int exit_status_ = -1;
  std::string password_;
  std::string lines_;
  bool expect_demo_ = true;
  std::optional<Database> database_;
};

}  // namespace quilltest

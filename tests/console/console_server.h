// The real data server for the console's tests: quill_server on 127.0.0.1 with
// a data folder of its own, started on a free port; its first start writes
// the demo database and the console's System.ini into that folder. It can be
// stopped and started again on the same port and folder, as a server that
// goes away in the middle of a session and comes back.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"

extern char** environ;

namespace quilltest {

class ConsoleServer {
 public:
  ConsoleServer() { start(0); }
  ~ConsoleServer() { stop(); }
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  const std::filesystem::path& data_dir() const { return dir_.path(); }
  int port() const { return port_; }
  bool running() const { return pid_ > 0; }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (out_) fclose(out_);
    out_ = nullptr;
  }
  // Starts again on the port of the first start.
  void restart() {
    stop();
    start(port_);
  }

 private:
  void start(int port) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<std::string> args = {QUILL_SERVER_BIN,     "--data",   dir_.path().string(), "--port",
                                     std::to_string(port), "--listen", "127.0.0.1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, QUILL_SERVER_BIN, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      throw std::runtime_error("cannot start " + std::string(QUILL_SERVER_BIN));
    }
    out_ = fdopen(fds[0], "r");
    std::string lines;
    char line[1024];
    int bound = 0;
    while (fgets(line, sizeof line, out_)) {
      std::string l = line;
      lines += l;
      if (l.find("listening on http://") != std::string::npos) {
        bound = std::atoi(l.c_str() + l.rfind(':') + 1);
        break;
      }
    }
    if (bound <= 0) {
      stop();
      throw std::runtime_error("the server did not start: " + lines);
    }
    port_ = bound;
  }

  quilltest::TempDir dir_;
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
};

}  // namespace quilltest

// Test helpers: a fresh temporary folder per test, whole-file reads and
// writes, and running a command.
#pragma once

#include <filesystem>
#include <string>

#include "platform/text.h"

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / name as a string.
  std::string file(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

void write_file(const std::string& path, const platform::blob& data);
platform::blob read_file(const std::string& path);

// Runs `command` through the shell; returns its exit status (-1 when it did
// not exit normally).
int run(const std::string& command);

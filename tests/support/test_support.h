// Helpers shared by the test suites: a fresh temporary folder per test,
// whole-file reads and writes, running a shell command, and whether the
// build has AddressSanitizer.
#pragma once

#include <filesystem>
#include <string>

#include "platform/text.h"

// QUILL_TEST_ASAN is defined in builds with AddressSanitizer, whose freed
// memory quarantine, shadow memory and slower code some bounds allow for.
#if defined(__SANITIZE_ADDRESS__)
#define QUILL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILL_TEST_ASAN 1
#endif
#endif

namespace quilltest {

// A fresh folder under the system's temporary folder, removed with all its
// content (read-only entries included) when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / name as a string.
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string operator/(const std::string& name) const { return file(name); }
  // Writes `text` to path() / name and returns that path.
  std::filesystem::path write(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, const platform::blob& data);
void write_file(const std::filesystem::path& p, const std::string& text);
platform::blob read_file(const std::filesystem::path& p);

struct RunResult {
  int status = -1;     // exit status, -1 when the command did not run or exit normally
  std::string output;  // standard output and standard error
};

// Runs a shell command line (arguments already quoted with shell_quote()).
RunResult run_command(const std::string& command);
std::string shell_quote(const std::string& arg);

}  // namespace quilltest

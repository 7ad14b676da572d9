// The helper that runs the real data server: a start that fails leaves no
// process, pipe or data folder behind; a server that is stopped comes back on
// its port and folder; and a server that goes takes its folder with it.
#include "support/server_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// The iterator's own descriptor is counted too, but equally in each call, so two counts can be
// compared.
std::size_t open_fds() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Drops the line end that the script's echo adds, so the text can serve as a number or a path.
std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Signal 0 only asks whether the process exists. An ended child that was not yet waited for still
// counts as alive, so false also shows that it was reaped.
bool alive(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

// QUILL_BENCH_SERVER set for the scope of a test.
class ScopedServerBinary {
 public:
  explicit ScopedServerBinary(const std::string& path) { setenv("QUILL_BENCH_SERVER", path.c_str(), 1); }
  ~ScopedServerBinary() { unsetenv("QUILL_BENCH_SERVER"); }
};

struct FailedStart {
  const char* name;
  const char* script;  // what the stand-in server does after noting its pid and data folder
  const char* message;
};

// googletest finds this by its name and prints the case's name in place of the raw bytes of the
// struct.
void PrintTo(const FailedStart& c, std::ostream* os) { *os << c.name; }

class ServerProcessFailedStart : public ::testing::TestWithParam<FailedStart> {};

// A shell script stands in for the server. It notes its pid and its second argument, the data
// folder, in files under `tmp`, which outlive the failed constructor, and then fails in the way
// the case gives. Afterwards the notes tell which process and folder must be gone.
TEST_P(ServerProcessFailedStart, LeavesNoProcessPipeOrFolder) {
  const FailedStart& c = GetParam();
  quilltest::TempDir tmp;
  const fs::path pid_file = tmp.path() / "pid";
  const fs::path dir_file = tmp.path() / "dir";
  // Called as: server --data DIR --port 0 --listen 127.0.0.1
  const fs::path script = tmp.write("server.sh", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\necho \"$2\" > '" +
                                                     dir_file.string() + "'\n" + c.script + "\n");
  // The script is spawned directly by its path, so it needs the execute permission.
  fs::permissions(script, fs::perms::owner_all);
  ScopedServerBinary binary(script.string());

  const std::size_t fds = open_fds();
  try {
    quilltest::ServerProcess server;
    FAIL() << "the start did not fail";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
  EXPECT_EQ(open_fds(), fds) << "a pipe end is left open";
  const std::string pid = read_text(pid_file);
  // Without this check a script that never ran would leave nothing behind and seem to pass.
  ASSERT_FALSE(pid.empty()) << "the stand-in server did not run";
  EXPECT_FALSE(alive(static_cast<pid_t>(std::stol(pid)))) << "the server process is left running";
  const std::string dir = read_text(dir_file);
  ASSERT_FALSE(dir.empty());
  EXPECT_FALSE(fs::exists(dir)) << "the data folder is left behind";
}

// The cases reach different exits of start(): end of output while the process lives on, end of
// output because it exited, and a listening line (port 1) with no System.ini to give a password.
// "exec sleep" keeps the shell's pid, so the noted pid is the process that start() has to kill.
const FailedStart kFailedStarts[] = {
    {"ClosesItsOutputAndRuns", "exec 1>&-\nexec sleep 60", "the server did not start"},
    {"ExitsWithoutListening", "echo 'no database'\nexit 3", "the server did not start: no database"},
    {"ListensWithoutTheDemoAccount", "echo 'listening on http://127.0.0.1:1/'\nexec sleep 60",
     "the demo setup wrote no password"},
};

// The case names become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ServerProcessFailedStart, ::testing::ValuesIn(kFailedStarts),
                         [](const ::testing::TestParamInfo<FailedStart>& info) { return info.param.name; });

// Here the spawn itself fails, so there is no child to stop, but both pipe ends were already open
// and must be closed.
TEST(ServerProcess, ABinaryThatIsNotThereLeavesNoPipe) {
  quilltest::TempDir tmp;
  ScopedServerBinary binary((tmp.path() / "no-such-server").string());
  const std::size_t fds = open_fds();
  try {
    quilltest::ServerProcess server;
    FAIL() << "the start did not fail";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot start"), std::string::npos) << e.what();
  }
  EXPECT_EQ(open_fds(), fds) << "a pipe end is left open";
}

TEST(ServerProcess, RestartsOnItsPortAndFolderAndTakesTheFolderWhenItGoes) {
  auto server = std::make_unique<quilltest::ServerProcess>();
  const fs::path dir = server->data_dir();
  const int port = server->port();
  const pid_t first = server->pid();
  const std::string password = server->password();
  ASSERT_GT(port, 0);
  ASSERT_FALSE(password.empty());
  EXPECT_TRUE(fs::exists(dir / "demo.db"));

  // 0 needs a normal exit: a server that SIGTERM simply killed would give -1.
  EXPECT_EQ(server->stop(), 0) << "no clean stop on SIGTERM";
  EXPECT_FALSE(server->running());
  EXPECT_FALSE(alive(first));
  // No process is left to signal, so this is the status kept from the first stop.
  EXPECT_EQ(server->stop(), 0) << "a second stop reports the same";

  server->restart();
  EXPECT_TRUE(server->running());
  // The first start asked for port 0 and got a free one; the restart asks for that number.
  EXPECT_EQ(server->port(), port);
  EXPECT_EQ(server->data_dir(), dir);
  EXPECT_EQ(server->password(), password) << "the demo setup ran again";
  const pid_t second = server->pid();
  EXPECT_TRUE(alive(second));

  // Destroys the object while the server runs, so the destructor has to stop it before it removes
  // the folder.
  server.reset();
  EXPECT_FALSE(alive(second));
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace

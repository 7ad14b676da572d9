// The shared test helpers, under the names these tests use.
#pragma once

#include <string>

#include "support/test_support.h"

using quilltest::read_file;
using quilltest::TempDir;
using quilltest::write_file;

// Runs `command` through the shell; returns its exit status (-1 when it did
// not exit normally).
inline int run(const std::string& command) { return quilltest::run_command(command).status; }

// The demo setup that the server makes on its first start.
//
// When the configuration names no account, the server creates the account
// "demo" with a random password (stored only as a salted hash in the
// configuration file) and writes a matching "System.ini" for the console into
// the data folder; that file is the only place where the clear password is
// written. When the demo database file is missing it is created with the
// tables SYS_LOG and SYS_USER and a few rows.
#pragma once

#include <filesystem>
#include <string>

#include "platform/status.h"
#include "server/settings.h"

namespace server {

using platform::Status;

inline constexpr const char* kDemoDatabase = "demo.db";
inline constexpr const char* kDemoAccount = "demo";

// The demo rows of SYS_USER and SYS_LOG: one SQL text that both backends run
// after creating the tables in their own dialect.
extern const char* const kDemoRows;

// Creates what is missing of the demo setup. `address` is host:port as a
// client reaches the server (it goes into System.ini). `created_account` is
// set when an account and System.ini were written.
Status ensure_demo_setup(ServerSettings& settings, const std::filesystem::path& config_path, const std::string& address,
                         bool& created_account);

// Creates the demo tables and rows in the database file `path` (a new file).
Status create_demo_database(const std::filesystem::path& path, int busy_timeout_ms);

}  // namespace server

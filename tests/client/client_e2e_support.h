// The real data server for the client's end-to-end tests on the test's
// backend (tests/server/server_fixture.h), with a client that reads a
// System.ini of that database, and reads of the database itself: the file
// through the SQLite C API, or the PostgreSQL database through libpq.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/n_quillclient.h"
#include "e2e_support.h"
#include "objects/objects.h"
#include "platform/messagebox.h"
#include "server_fixture.h"

namespace quilltest {

// The server of the test's backend, shared by the suites of the test binary.
// A suite is instantiated with
//   INSTANTIATE_TEST_SUITE_P(Backends, MySuite, all_backends(), backend_case_name);
// Tests keep apart by working on rows of their own.
class ClientServerBase : public ::testing::Test {
 protected:
  // The backend of the test (its parameter, or part of it).
  virtual Db backend() const = 0;

  static void SetUpTestSuite() { ASSERT_TRUE(objects::register_objects().ok()); }
  void SetUp() override {
    server_ = &shared_server(backend());
    recorder_ = std::make_unique<platform::ScopedMessageBoxRecorder>();
    client_ = std::make_unique<client::n_quillclient>(system_ini(*server_));
  }

  static bool on_postgres() { return server_->config().dbtype != "SQLITE"; }

  client::n_quillclient& client() { return *client_; }
  std::vector<platform::MessageBoxCall> boxes() const { return recorder_->calls(); }

  using Rows = std::vector<std::vector<std::optional<std::string>>>;

  // The rows of `sql`, read from the database itself.
  static Rows query(const std::string& sql) {
    if (on_postgres()) return quilltest::test_cluster().query(server_->config().database, sql);
    Rows out;
    sqlite3* db = nullptr;
    const std::string path = (server_->data_dir() / "demo.db").string();
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db);
      sqlite3_close(db);
      return out;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    } else {
      while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::optional<std::string>> row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          if (sqlite3_column_type(st, i) == SQLITE_NULL) {
            row.emplace_back(std::nullopt);
          } else {
            const auto* p = static_cast<const char*>(sqlite3_column_blob(st, i));
            row.emplace_back(std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
          }
        }
        out.push_back(std::move(row));
      }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  // Runs `sql` on the database file itself (a change the client did not make).
  static void change_database(const std::string& sql) {
    if (on_postgres()) {
      quilltest::test_cluster().query(server_->config().database, sql);
      return;
    }
    sqlite3* db = nullptr;
    const std::string path = (server_->data_dir() / "demo.db").string();
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << sql << ": " << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }

  static long count_rows(const std::string& where) {
    Rows r = query("SELECT COUNT(*) FROM SYS_LOG WHERE " + where);
    return r.empty() || !r[0][0] ? -1 : std::stol(*r[0][0]);
  }

  // Loads d_syslog into `dw` restricted to the rows of one computer name and
  // retrieves them with the client's retrieve.
  void retrieve_syslog(datawindow::DataWindow& dw, const std::string& computer) {
    dw.SetDataObject("d_syslog");
    ASSERT_TRUE(dw.HasObject());
    dw.SetSQLSelect(std::string(kSyslogSelect) + " WHERE COMPUTERNAME = '" + computer + "' ORDER BY ID");
    std::string err;
    std::optional<std::int32_t> rc;
    if (auto* control = dynamic_cast<datawindow::DataWindowControl*>(&dw))
      rc = client().retrieve(*control, err);
    else if (auto* store = dynamic_cast<datawindow::DataStore*>(&dw))
      rc = client().retrieve(*store, err);
    ASSERT_TRUE(rc && *rc >= 0) << err;
  }

  // Appends a new row to a d_syslog DataWindow.
  static void add_log_row(datawindow::DataWindow& dw, const std::string& computer, const std::string& content,
                          long userid = 1) {
    const long row = dw.InsertRow(0);
    ASSERT_GT(row, 0);
    ASSERT_EQ(dw.SetItem(row, "userid", datawindow::Value(userid)), 1);
    ASSERT_EQ(dw.SetItem(row, "computername", datawindow::Value(computer)), 1);
    ASSERT_EQ(dw.SetItem(row, "functionname", datawindow::Value("w_test")), 1);
    ASSERT_EQ(dw.SetItem(row, "operaction", datawindow::Value("save")), 1);
    ASSERT_EQ(dw.SetItem(row, "opercontent", datawindow::Value(content)), 1);
  }

  // OPERCONTENT of the rows of one computer name, in ID order, from the file.
  static std::vector<std::string> contents(const std::string& computer) {
    std::vector<std::string> out;
    for (auto& row : query("SELECT OPERCONTENT FROM SYS_LOG WHERE COMPUTERNAME = '" + computer + "' ORDER BY ID"))
      out.push_back(row[0].value_or("<null>"));
    return out;
  }

  // `blob` on SQLite, `bytea` on PostgreSQL.
  static const char* blob_type() { return on_postgres() ? "bytea" : "blob"; }
  // A blob value as query() gives it: bytes on SQLite, bytea's hex text on
  // PostgreSQL.
  static platform::blob stored_blob(const std::string& text) {
    if (!on_postgres()) return platform::blob(text.begin(), text.end());
    platform::blob out;
    auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (std::size_t i = 2; i + 1 < text.size(); i += 2)
      out.push_back(static_cast<std::uint8_t>(hex(text[i]) * 16 + hex(text[i + 1])));
    return out;
  }

  static ServerProcess* server_;
  std::unique_ptr<platform::ScopedMessageBoxRecorder> recorder_;
  std::unique_ptr<client::n_quillclient> client_;
};

inline ServerProcess* ClientServerBase::server_ = nullptr;

class ClientServerTest : public ClientServerBase, public ::testing::WithParamInterface<Db> {
 protected:
  Db backend() const override { return GetParam(); }
};

}  // namespace quilltest

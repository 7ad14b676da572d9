// End-to-end tests of the client's saves against the real data server on
// both backends, read back from the database itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "client_e2e_support.h"

using client::n_quillclient;

using namespace quilltest;
using datawindow::DataStore;
using datawindow::DataWindowControl;
using datawindow::Value;

namespace {

class SavingTest : public ClientServerBase, public ::testing::WithParamInterface<std::tuple<Db, bool>> {
 protected:
  Db backend() const override { return std::get<0>(GetParam()); }
};

// Inserted, edited and deleted rows of d_syslog, saved through the control
// and the DataStore forms, in compressed and plain mode.
TEST_P(SavingTest, InsertEditDeleteReachTheDatabaseFile) {
  const bool plain = std::get<1>(GetParam());
  client().istr_config.notcompress = plain;
  const std::string pc = plain ? "save-plain" : "save-packed";
  DataWindowControl dw;
  retrieve_syslog(dw, pc);
  ASSERT_EQ(dw.RowCount(), 0);
  add_log_row(dw, pc, "first");
  add_log_row(dw, pc, "second");
  add_log_row(dw, pc, "third");
  std::string err = "untouched";
  EXPECT_EQ(client().update(dw, err), 1);
  EXPECT_EQ(err, "untouched");
  EXPECT_EQ(contents(pc), (std::vector<std::string>{"first", "second", "third"}));
  // Flags reset: nothing is pending, a second save sends nothing.
  platform::blob none;
  EXPECT_EQ(dw.GetChanges(none), 0);
  EXPECT_EQ(client().update(dw), 1);

  DataStore ds;
  retrieve_syslog(ds, pc);
  ASSERT_EQ(ds.RowCount(), 3);
  ASSERT_EQ(ds.SetItem(2, "opercontent", Value("second, edited")), 1);
  ASSERT_EQ(ds.DeleteRow(1), 1);
  add_log_row(ds, pc, "fourth");
  EXPECT_EQ(client().update(ds, err), 1) << err;
  EXPECT_EQ(contents(pc), (std::vector<std::string>{"second, edited", "third", "fourth"}));
  EXPECT_EQ(ds.DeletedCount(), 0);
  EXPECT_EQ(ds.ModifiedCount(), 0);
  EXPECT_TRUE(boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SavingTest, ::testing::Combine(::testing::Values(Db::sqlite, Db::postgres), ::testing::Values(false, true)),
    [](const auto& info) {
      return std::string(backend_name(std::get<0>(info.param))) + (std::get<1>(info.param) ? "Plain" : "Compressed");
    });

class SaveTest : public ClientServerTest {};
INSTANTIATE_TEST_SUITE_P(Backends, SaveTest, all_backends(), backend_case_name);

// A save that fails keeps its changes; once the cause is gone a later save
// sends them again.
TEST_P(SaveTest, FailedSaveKeepsTheChangesForTheNextSave) {
  const std::string pc = "save-retry";
  change_database("INSERT INTO SYS_LOG(ID, USERID, COMPUTERNAME, OPERCONTENT) VALUES (900001, 1, '" + pc +
                  "', 'kept')");
  DataStore ds;
  retrieve_syslog(ds, pc);
  ASSERT_EQ(ds.RowCount(), 1);
  ASSERT_EQ(ds.SetItem(1, "opercontent", Value("edited")), 1);
  add_log_row(ds, pc, "new");
  // The row goes away behind the client's back: the key-only update finds no row.
  change_database("DELETE FROM SYS_LOG WHERE ID = 900001");
  std::string err;
  std::optional<std::int32_t> rc = client().update(ds, err);
  EXPECT_EQ(rc, -1);
  EXPECT_NE(err.find("nothing was saved"), std::string::npos) << err;
  EXPECT_EQ(count_rows("COMPUTERNAME = '" + pc + "'"), 0);  // the insert was rolled back too
  EXPECT_EQ(ds.ModifiedCount(), 2);
  // The row is back: the same changes go out again and are saved.
  change_database("INSERT INTO SYS_LOG(ID, USERID, COMPUTERNAME, OPERCONTENT) VALUES (900001, 1, '" + pc +
                  "', 'kept')");
  err.clear();
  EXPECT_EQ(client().update(ds, err), 1) << err;
  // (The new row's key comes from the database: after 900001 on SQLite, from
  // the identity's sequence on PostgreSQL.)
  std::vector<std::string> saved = contents(pc);
  std::sort(saved.begin(), saved.end());
  EXPECT_EQ(saved, (std::vector<std::string>{"edited", "new"}));
  EXPECT_EQ(ds.ModifiedCount(), 0);
}

// A saved new row holds its database key and the OPERDATE the database gave
// it, unmodified, so that later saves of it find it: an edit, then a delete.
TEST_P(SaveTest, SavedNewRowCanBeChangedAndDeletedLater) {
  for (bool plain : {false, true}) {
    client().istr_config.notcompress = plain;
    const std::string pc = plain ? "resave-plain" : "resave-packed";
    for (bool control : {true, false}) {
      SCOPED_TRACE(std::string(control ? "control " : "store ") + pc);
      std::unique_ptr<datawindow::DataWindow> dw;
      if (control)
        dw = std::make_unique<DataWindowControl>();
      else
        dw = std::make_unique<DataStore>();
      retrieve_syslog(*dw, pc);
      add_log_row(*dw, pc, "first");
      add_log_row(*dw, pc, "second");
      std::string err;
      auto save = [&] {
        return control ? client().update(static_cast<DataWindowControl&>(*dw), err)
                       : client().update(static_cast<DataStore&>(*dw), err);
      };
      ASSERT_EQ(save(), 1) << err;
      const Rows db = query("SELECT ID, OPERDATE FROM SYS_LOG WHERE COMPUTERNAME = '" + pc + "' ORDER BY ID");
      ASSERT_EQ(db.size(), 2u);
      for (long r = 1; r <= 2; ++r) {
        EXPECT_EQ(dw->GetItemString(r, "id"), db[static_cast<std::size_t>(r - 1)][0].value_or("?")) << r;
        EXPECT_FALSE(dw->GetItem(r, "operdate").is_null()) << r;
        EXPECT_EQ(dw->GetItemStatus(r, 0), datawindow::RowStatus::NotModified) << r;
      }
      platform::blob none;
      EXPECT_EQ(dw->GetChanges(none), 0);
      // The OPERDATE the row holds is the one in the database.
      DataStore fresh;
      retrieve_syslog(fresh, pc);
      ASSERT_EQ(fresh.RowCount(), 2);
      EXPECT_EQ(dw->GetItem(1, "operdate"), fresh.GetItem(1, "operdate"));
      ASSERT_EQ(dw->SetItem(1, "opercontent", Value("first, edited")), 1);
      EXPECT_EQ(save(), 1) << err;
      EXPECT_EQ(contents(pc), (std::vector<std::string>{"first, edited", "second"}));
      ASSERT_EQ(dw->DeleteRow(2), 1);
      EXPECT_EQ(save(), 1) << err;
      EXPECT_EQ(contents(pc), (std::vector<std::string>{"first, edited"}));
      // Key-and-updatable WHERE compares OPERDATE too: the stored one matches.
      ASSERT_EQ(dw->Modify("DataWindow.Table.UpdateWhere=1"), "");
      ASSERT_EQ(dw->SetItem(1, "opercontent", Value("first, twice")), 1);
      EXPECT_EQ(save(), 1) << err;
      EXPECT_EQ(contents(pc), (std::vector<std::string>{"first, twice"}));
      change_database("DELETE FROM SYS_LOG WHERE COMPUTERNAME = '" + pc + "'");
    }
  }
  EXPECT_TRUE(boxes().empty());
}

// The same through a multi-save: each member's new rows get their own keys.
TEST_P(SaveTest, MultiSaveStoresEachMembersKeys) {
  DataWindowControl a;
  DataStore b, c;
  retrieve_syslog(a, "remulti-a");
  retrieve_syslog(b, "remulti-b");
  retrieve_syslog(c, "remulti-c");
  add_log_row(a, "remulti-a", "a1");
  add_log_row(a, "remulti-a", "a2");
  add_log_row(c, "remulti-c", "c1");
  std::string err;
  ASSERT_EQ(client().updaten2({&a}, {&b, &c}, err), 1) << err;
  EXPECT_FALSE(a.GetItem(1, "id").is_null());
  EXPECT_FALSE(a.GetItem(2, "id").is_null());
  EXPECT_NE(a.GetItem(1, "id"), a.GetItem(2, "id"));
  EXPECT_FALSE(c.GetItem(1, "id").is_null());
  ASSERT_EQ(a.SetItem(2, "opercontent", Value("a2, edited")), 1);
  ASSERT_EQ(a.DeleteRow(1), 1);
  ASSERT_EQ(c.SetItem(1, "opercontent", Value("c1, edited")), 1);
  EXPECT_EQ(client().updaten2({&a}, {&b, &c}, err), 1) << err;
  EXPECT_EQ(contents("remulti-a"), std::vector<std::string>{"a2, edited"});
  EXPECT_EQ(contents("remulti-c"), std::vector<std::string>{"c1, edited"});
}

// With key-and-updatable columns in the WHERE clause, a row changed in the
// database since the retrieve makes the save fail, and nothing of it lands.
TEST_P(SaveTest, ConflictWithAChangedRowSavesNothing) {
  const std::string pc = "save-conflict";
  change_database("INSERT INTO SYS_LOG(USERID, COMPUTERNAME, OPERCONTENT) VALUES (1, '" + pc + "', 'a'), (1, '" + pc +
                  "', 'b')");
  DataWindowControl dw;
  retrieve_syslog(dw, pc);
  ASSERT_EQ(dw.Modify("DataWindow.Table.UpdateWhere=1"), "");
  ASSERT_EQ(dw.RowCount(), 2);
  ASSERT_EQ(dw.SetItem(1, "opercontent", Value("a, by the client")), 1);
  ASSERT_EQ(dw.SetItem(2, "opercontent", Value("b, by the client")), 1);
  change_database("UPDATE SYS_LOG SET OPERCONTENT = 'b, by someone else' WHERE COMPUTERNAME = '" + pc +
                  "' AND OPERCONTENT = 'b'");
  std::string err;
  EXPECT_EQ(client().update(dw, err), -1);
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(contents(pc), (std::vector<std::string>{"a", "b, by someone else"}));
  EXPECT_EQ(dw.ModifiedCount(), 2);
  EXPECT_TRUE(boxes().empty());
}

// Three DataWindow controls and two DataStores in one request and one
// transaction; a failing fourth member saves nothing of any member.
TEST_P(SaveTest, MultiSaveOfFiveMembersIsOneTransaction) {
  DataWindowControl dw1, dw2, dw3;
  DataStore ds1, ds2;
  std::vector<datawindow::DataWindow*> all = {&dw1, &dw2, &dw3, &ds1, &ds2};
  for (std::size_t i = 0; i < all.size(); ++i) {
    retrieve_syslog(*all[i], "multi-" + std::to_string(i + 1));
    add_log_row(*all[i], "multi-" + std::to_string(i + 1), "row of member " + std::to_string(i + 1));
  }
  std::string err;
  EXPECT_EQ(client().updaten2({&dw1, &dw2, &dw3}, {&ds1, &ds2}, err), 1) << err;
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(contents("multi-" + std::to_string(i + 1)),
              (std::vector<std::string>{"row of member " + std::to_string(i + 1)}));
    EXPECT_EQ(all[i]->ModifiedCount(), 0) << i;
  }

  // Now every member changes again, and member 4's row is deleted behind the
  // client's back, so its update finds no row.
  for (std::size_t i = 0; i < all.size(); ++i) {
    retrieve_syslog(*all[i], "multi-" + std::to_string(i + 1));
    ASSERT_EQ(all[i]->SetItem(1, "opercontent", Value("edited")), 1);
    add_log_row(*all[i], "multi-" + std::to_string(i + 1), "another");
  }
  change_database("DELETE FROM SYS_LOG WHERE COMPUTERNAME = 'multi-4'");
  err.clear();
  EXPECT_EQ(client().updaten2({&dw1, &dw2, &dw3}, {&ds1, &ds2}, err), -1);
  EXPECT_NE(err.find("DataWindow 4"), std::string::npos) << err;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i != 3) {
      EXPECT_EQ(contents("multi-" + std::to_string(i + 1)),
                (std::vector<std::string>{"row of member " + std::to_string(i + 1)}));
    }
    EXPECT_EQ(all[i]->ModifiedCount(), 2) << "member " << i + 1 << " keeps its changes";
  }
  EXPECT_EQ(count_rows("COMPUTERNAME = 'multi-4'"), 0);
}

// A member without changes takes its slot with an empty change blob; the
// members around it are saved. No member with changes: nothing is sent.
TEST_P(SaveTest, MultiSaveWithAnUnchangedMember) {
  for (bool plain : {false, true}) {
    client().istr_config.notcompress = plain;
    const std::string tag = plain ? "multi-gap-plain" : "multi-gap-packed";
    DataStore a, b, c;
    retrieve_syslog(a, tag + "-a");
    retrieve_syslog(b, tag + "-b");
    retrieve_syslog(c, tag + "-c");
    add_log_row(a, tag + "-a", "a");
    add_log_row(c, tag + "-c", "c");
    std::string err;
    EXPECT_EQ(client().updaten({&a, &b, &c}, err), 1) << err;
    EXPECT_EQ(contents(tag + "-a"), std::vector<std::string>{"a"});
    EXPECT_EQ(contents(tag + "-c"), std::vector<std::string>{"c"});
    EXPECT_EQ(a.ModifiedCount() + c.ModifiedCount(), 0);
    // Nothing pending anywhere: 1, and the server is not asked (a server
    // that is gone would raise).
    n_quillclient offline(server_->data_dir() / "missing.ini");
    offline.istr_config = client().istr_config;
    EXPECT_EQ(offline.updaten({&a, &b, &c}, err), 1);
    DataWindowControl d;
    retrieve_syslog(d, tag + "-a");
    EXPECT_EQ(offline.updaten2({&d}, {&a, &b}), 1);
  }
}

// The tests change the database file behind the server's back; the server's
// connections must keep their locks while its workers open more of them, so
// that each side sees the other's writes and the file stays whole.
class SqliteSaveTest : public ClientServerTest {};
INSTANTIATE_TEST_SUITE_P(Backends, SqliteSaveTest, sqlite_only(), backend_case_name);

TEST_P(SqliteSaveTest, ServerAndAnotherProcessShareTheFile) {
  // Several clients at once, so that several workers open connections while
  // others hold theirs.
  auto many_clients = [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        n_quillclient c(server_->data_dir() / "System.ini");
        for (int k = 0; k < 3; ++k) c.of_getcount("sys_log", "");
      });
    }
    for (auto& t : threads) t.join();
  };
  for (int i = 1; i <= 20; ++i) {
    many_clients();
    change_database("INSERT INTO SYS_LOG(USERID, COMPUTERNAME) VALUES (1, 'shared-file')");
    ASSERT_EQ(client().of_getcount("sys_log", "computername = 'shared-file'"), 2 * i - 1) << "round " << i;
    ASSERT_EQ(
        client().of_executesql(std::string("insert into sys_log(userid, computername) values (2, 'shared-file')")), 1);
    ASSERT_EQ(count_rows("COMPUTERNAME = 'shared-file'"), 2 * i);
  }
  EXPECT_EQ(query("PRAGMA integrity_check"), (Rows{{std::string("ok")}}));
  EXPECT_TRUE(boxes().empty());
}

}  // namespace

// End-to-end tests of the retrieve forms, the drop-down children, the SELECT
// lookup and the syntax service against the real data server on both backends.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_e2e_support.h"
#include "datawindow/library.h"
#include "support/test_support.h"

using client::n_quillclient;
using wire::tns__str_retrieve;

using namespace quilltest;
using datawindow::DataStore;
using datawindow::DataWindowChild;
using datawindow::DataWindowControl;
using datawindow::Value;
using Op = wire::Operation;

namespace {

// Sits between the client and the real server and records the operation of
// every request it passes on.
class RecordingRelay {
 public:
  // The server thread starts here, so a relay is ready for a client as soon as it is built. One
  // handler takes POSTs to every path, records the operation named by the SOAPAction header, sends
  // the body on, and hands the server's status and body back unchanged.
  explicit RecordingRelay(const std::string& server_host, int server_port) : upstream_(server_host, server_port) {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // httplib runs handlers on threads of its own while the test reads through ops(). The lock
        // ends with this block, before the request goes upstream, so a slow server does not hold
        // up a reader.
        std::lock_guard<std::mutex> lock(mu_);
        auto op = wire::operation_from_soap_action(req.get_header_value("SOAPAction"));
        // A header that names no known operation leaves the list alone, yet the request is still
        // passed on.
        if (op) ops_.push_back(*op);
      }
      httplib::Headers headers = {{"SOAPAction", req.get_header_value("SOAPAction")}};
      std::string path = req.path;
      auto r = upstream_.Post(path, headers, req.body, "text/xml; charset=utf-8");
      // An empty result means that no HTTP answer arrived at all, which the client sees as a 502.
      // An error status from the server is still an answer and goes through the lines below.
      if (!r) {
        res.status = 502;
        return;
      }
      res.status = r->status;
      res.set_content(r->body, r->get_header_value("Content-Type"));
    });
    // The system picks a free port. Binding comes before the thread starts, so port_ is set by the
    // time host() is asked for it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits until the server accepts connections, for at most 500 rounds of 2 ms, about one
    // second.
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~RecordingRelay() {
    // listen_after_bind blocks its thread until stop() is called, so the stop must come before the
    // join or the join would never return.
    server_.stop();
    thread_.join();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<Op> ops() {
    // The list is copied under the lock; the caller can compare the copy while later requests are
    // being recorded.
    std::lock_guard<std::mutex> lock(mu_);
    return ops_;
  }

 private:
  httplib::Client upstream_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Guards ops_, which handler threads write and the test's thread reads.
  std::mutex mu_;
  std::vector<Op> ops_;
};

class RetrieveE2E : public ClientServerTest {
 protected:
  // A client whose requests pass through a relay that records them.
  std::unique_ptr<n_quillclient> relayed_client(RecordingRelay& relay) {
    // Takes the server's own System.ini and changes the address alone, so the relayed client works
    // with the same database settings. The relay has to stay alive for as long as the client sends
    // requests.
    const platform::blob bytes = quilltest::read_file(system_ini(*server_));
    std::string ini(bytes.begin(), bytes.end());
    const std::string key = "QuillServer=" + server_->address();
    // The key must occur in the file exactly as built above. If it does not, find gives npos and
    // replace throws std::out_of_range, so a changed file layout stops the test instead of letting
    // requests bypass the relay.
    ini.replace(ini.find(key), key.size(), "QuillServer=" + relay.host());
    return std::make_unique<n_quillclient>(dir_.write("System.ini", ini));
  }

  // The query has no ORDER BY, and neither has the child's SELECT, so both sides are compared in
  // the order the database gives. A null name becomes "".
  static std::vector<std::string> user_names_from_file() {
    std::vector<std::string> names;
    for (auto& row : query("SELECT NAME FROM SYS_USER")) names.push_back(row[0].value_or(""));
    return names;
  }

  quilltest::TempDir dir_;
};
INSTANTIATE_TEST_SUITE_P(Backends, RetrieveE2E, all_backends(), backend_case_name);

// DataWindow rows count from 1, so three rows are read as 1, 2 and 3.
std::vector<std::string> names_of(datawindow::DataWindow& users) {
  std::vector<std::string> names;
  for (long r = 1; r <= users.RowCount(); ++r) names.push_back(users.GetItemString(r, "name"));
  return names;
}

TEST_P(RetrieveE2E, SyslogIntoAControlAndADataStore) {
  RecordingRelay relay("127.0.0.1", server_->port());
  auto c = relayed_client(relay);
  const long in_file = count_rows("1=1");
  ASSERT_GT(in_file, 0);
  DataWindowControl dw_1;
  dw_1.SetDataObject("d_syslog");
  // A value other than "" shows that a successful retrieve clears the text.
  std::string err = "x";
  EXPECT_EQ(c->retrieve(dw_1, err), in_file);
  EXPECT_EQ(err, "");
  EXPECT_EQ(dw_1.RowCount(), in_file);
  // The object's SELECT is in painter form, so it is looked up as plain SQL before the rows are
  // requested.
  EXPECT_EQ(relay.ops(), (std::vector<Op>{Op::of_getsqlselect, Op::of_retrieve}));
  // The statement written back is the server's plain SQL.
  EXPECT_EQ(dw_1.GetSQLSelect().find("PBSELECT"), std::string::npos) << dw_1.GetSQLSelect();
  EXPECT_NE(dw_1.GetSQLSelect().find("SYS_LOG"), std::string::npos);
  EXPECT_EQ(dw_1.DataObject(), "d_syslog");
  const auto first = query("SELECT COMPUTERNAME FROM SYS_LOG ORDER BY ID LIMIT 1");
  EXPECT_EQ(dw_1.GetItemString(1, "computername"), first[0][0].value_or(""));

  DataStore ds;
  ds.SetDataObject("d_syslog");
  EXPECT_EQ(c->retrieve(ds), in_file);
  EXPECT_EQ(ds.RowCount(), in_file);
  // The store starts from the painter form again, so it adds a lookup and a retrieve of its own to
  // the two above.
  EXPECT_EQ(relay.ops().size(), 4u);
  EXPECT_TRUE(boxes().empty());
}

// After a retrieve of d_syslog alone the operator column shows names.
TEST_P(RetrieveE2E, OperatorColumnShowsNamesAfterTheParentAlone) {
  DataWindowControl dw_1;
  dw_1.SetDataObject("d_syslog");
  ASSERT_GT(*client().retrieve(dw_1), 0);
  const auto rows = query("SELECT L.ID, U.NAME FROM SYS_LOG L JOIN SYS_USER U ON U.ID = L.USERID ORDER BY L.ID");
  ASSERT_FALSE(rows.empty());
  std::size_t compared = 0;
  for (long r = 1; r <= dw_1.RowCount(); ++r) {
    // Rows are matched by id and not by position, because the join leaves out log rows whose user
    // does not exist.
    const long id = static_cast<long>(*dw_1.GetItemNumber(r, "id"));
    for (const auto& row : rows) {
      if (std::stol(*row[0]) != id) continue;
      EXPECT_EQ(dw_1.GetDisplayText(r, "userid"), *row[1]) << "row " << r;
      ++compared;
    }
  }
  // Each joined row must have been met once; without this count the loop would also pass if no id
  // ever matched.
  EXPECT_EQ(compared, rows.size());
  std::shared_ptr<DataWindowChild> child;
  // The test never retrieves this child, so its rows can only have come with the parent's answer.
  ASSERT_EQ(dw_1.GetChild("userid", child), 1);
  EXPECT_EQ(names_of(*child), user_names_from_file());
}

TEST_P(RetrieveE2E, ChildThenParentAndParentThenChild) {
  // Both orders must end in the same state. Each of the two calls brings the user rows, so a
  // retrieve that appended instead of replacing would show the names twice below.
  for (bool child_first : {true, false}) {
    SCOPED_TRACE(child_first ? "child then parent" : "parent then child");
    DataWindowControl dw_1;
    dw_1.SetDataObject("d_syslog");
    std::shared_ptr<DataWindowChild> child;
    ASSERT_EQ(dw_1.GetChild("userid", child), 1);
    child->InsertRow(0);  // an old row, to be gone
    std::string err;
    if (child_first) {
      EXPECT_EQ(client().retrieve(*child, err), 4) << err;
    }
    ASSERT_GT(*client().retrieve(dw_1, err), 0) << err;
    if (!child_first) {
      EXPECT_EQ(client().retrieve(*child, err), 4) << err;
    }
    ASSERT_TRUE(child->IsValid()) << "the retrieve kept the child and its handle";
    std::shared_ptr<DataWindowChild> now;
    ASSERT_EQ(dw_1.GetChild("userid", now), 1);
    // The parent's retrieve must fill the existing child and not put a new one in its place, or
    // handles taken earlier would go stale.
    EXPECT_EQ(now, child);
    EXPECT_EQ(names_of(*child), user_names_from_file()) << "in order, old rows gone";
    EXPECT_EQ(child->GetSQLSelect(), "SELECT ID, Code, Name, EmployeeID, GroupID FROM sys_user");
    for (long r = 1; r <= dw_1.RowCount(); ++r) {
      if (dw_1.GetItemNumber(r, "userid") == 1.0) {
        EXPECT_EQ(dw_1.GetDisplayText(r, "userid"), "管理员");
      }
    }
  }
  EXPECT_TRUE(boxes().empty());
}

// A drop-down object that the server does not know travels without a child:
// the column shows its value.
TEST_P(RetrieveE2E, ChildOfAnObjectTheServerDoesNotKnow) {
  ASSERT_TRUE(datawindow::register_object("d_user_list_local", objects::d_user_list_source()).ok());
  DataWindowControl dw_1;
  dw_1.SetDataObject("d_syslog");
  ASSERT_EQ(dw_1.Modify("userid.dddw.name='d_user_list_local'"), "");
  ASSERT_GT(*client().retrieve(dw_1), 0);
  std::shared_ptr<DataWindowChild> child;
  ASSERT_EQ(dw_1.GetChild("userid", child), 1);
  EXPECT_EQ(child->RowCount(), 0);
  // Without child rows there is no name to find for the code, so the displayed text is the stored
  // value itself.
  EXPECT_EQ(dw_1.GetDisplayText(1, "userid"), dw_1.GetItemString(1, "userid"));
  // The object library outlives the test, so the extra name is taken out again.
  datawindow::unregister_object("d_user_list_local");
}

TEST_P(RetrieveE2E, RetrieveAllDddw) {
  RecordingRelay relay("127.0.0.1", server_->port());
  auto c = relayed_client(relay);
  DataWindowControl dw_1;
  dw_1.SetDataObject("d_syslog");
  EXPECT_EQ(c->of_retrievealldddw(dw_1), 4);
  // The child's SELECT is plain SQL already, so no lookup goes ahead of the retrieve.
  EXPECT_EQ(relay.ops(), std::vector<Op>{Op::of_retrieve});
  std::shared_ptr<DataWindowChild> child;
  ASSERT_EQ(dw_1.GetChild("userid", child), 1);
  EXPECT_EQ(names_of(*child), user_names_from_file());
  // Each of the three settings is enough by itself to leave the column out, and with no column
  // left the result is 0.
  for (const char* hide : {"userid.visible='0'", "userid.width='0'", "userid.height='0'"}) {
    DataWindowControl hidden;
    hidden.SetDataObject("d_syslog");
    ASSERT_EQ(hidden.Modify(hide), "");
    EXPECT_EQ(c->of_retrievealldddw(hidden), 0) << hide;
  }
  EXPECT_EQ(relay.ops().size(), 1u) << "hidden, narrow and non-dddw columns send nothing";
}

// An object of the test library with retrieval arguments: typed and any
// values reach the server's bound parameters.
TEST_P(RetrieveE2E, TypedAndAnyArgumentsReachTheBoundParameters) {
  std::string src(objects::d_syslog_source());
  const std::string painter_start = "retrieve=\"PBSELECT(";
  // The span from here up to the update attribute is the painter SELECT. It is replaced by plain
  // SQL with the same seven columns and two named arguments, and the update attribute stays.
  const auto from = src.find(painter_start);
  const auto to = src.find("update=\"SYS_LOG\"");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  src.replace(from, to - from,
              "retrieve=\"SELECT ID, USERID, COMPUTERNAME, FUNCTIONNAME, OPERACTION, OPERCONTENT, OPERDATE FROM "
              "SYS_LOG WHERE USERID = :al_user AND COMPUTERNAME = :as_pc ORDER BY ID\" "
              "arguments=((\"al_user\", number),(\"as_pc\", string)) ");
  ASSERT_TRUE(datawindow::register_object("d_log_by_user", src).ok());
  const std::string pc = "args-pc";
  // Both conditions matter for the counts below. User 2 on this computer matches a and b; user 3
  // matches c. Without the user condition c would join a and b, and without the computer condition
  // d would.
  change_database("INSERT INTO SYS_LOG(USERID, COMPUTERNAME, OPERCONTENT) VALUES (2, '" + pc + "', 'a'), (2, '" + pc +
                  "', 'b'), (3, '" + pc + "', 'c'), (2, 'other', 'd')");

  DataStore ds;
  ds.SetDataObject("d_log_by_user");
  // Arguments go by position: the first value is bound to al_user, the second to as_pc.
  EXPECT_EQ(client().retrieve(ds, std::vector<platform::any>{platform::any(std::int32_t{2}), platform::any(pc)}), 2);
  ASSERT_EQ(ds.RowCount(), 2);
  EXPECT_EQ(ds.GetItemString(1, "opercontent"), "a");
  EXPECT_EQ(ds.GetItemString(2, "opercontent"), "b");

  DataWindowControl dw_1;
  dw_1.SetDataObject("d_log_by_user");
  EXPECT_EQ(client().retrieve(dw_1, std::vector<tns__str_retrieve>{arg_num(3), arg_string(pc)}), 1);
  ASSERT_EQ(dw_1.RowCount(), 1);
  EXPECT_EQ(dw_1.GetItemString(1, "opercontent"), "c");
  // The names behind the drop-down column arrive with the typed form too.
  EXPECT_EQ(dw_1.GetDisplayText(1, "userid"), "李四");

  // One argument missing: the server's status is negative, so "错误".
  EXPECT_EQ(client().retrieve(dw_1, std::vector<tns__str_retrieve>{arg_num(3)}), -1);
  // A single box in all means that the two successful retrieves above showed none.
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].title, "错误");
  // The row is still the one from the successful call before.
  EXPECT_EQ(dw_1.RowCount(), 1) << "nothing applied";
  datawindow::unregister_object("d_log_by_user");
}

TEST_P(RetrieveE2E, PlainModeWithNotcompressTrueAndNull) {
  const long in_file = count_rows("1=1");
  // The second mode is a null notcompress, which has to act like true.
  for (std::optional<bool> mode : {std::optional<bool>(true), std::optional<bool>()}) {
    client().istr_config.notcompress = mode;
    DataWindowControl dw_1;
    dw_1.SetDataObject("d_syslog");
    std::string err;
    EXPECT_EQ(client().retrieve(dw_1, err), in_file) << err;
    EXPECT_EQ(dw_1.RowCount(), in_file);
    EXPECT_EQ(dw_1.GetSQLSelect().find("PBSELECT"), std::string::npos);
    std::shared_ptr<DataWindowChild> child;
    ASSERT_EQ(dw_1.GetChild("userid", child), 1);
    EXPECT_EQ(client().retrieve(*child), 4);
    EXPECT_EQ(names_of(*child), user_names_from_file());
  }
}

TEST_P(RetrieveE2E, SyntaxFromSqlLoadsAsAnObject) {
  std::string errors = "kept";
  const std::optional<std::string> syntax =
      client().of_getsyntaxfromsql("SELECT * FROM SYS_LOG", "style(type=grid)", errors);
  ASSERT_TRUE(syntax);
  EXPECT_EQ(errors, "kept");
  DataStore ds;
  std::string why;
  ASSERT_EQ(ds.Create(*syntax, &why), 1) << why;
  // The star stands for the seven columns of SYS_LOG.
  EXPECT_EQ(ds.Describe("DataWindow.Column.Count"), "7");
  // A bad statement: "" and the server's text.
  EXPECT_EQ(client().of_getsyntaxfromsql("SELECT * FROM NO_SUCH_TABLE", "style(type=grid)", errors), "");
  // Only a change is checked, since the wording comes from the server and can differ between the
  // two databases.
  EXPECT_NE(errors, "kept");
}

TEST_P(RetrieveE2E, SqlSelectOfThePainterForm) {
  DataWindowControl dw_1;
  dw_1.SetDataObject("d_syslog");
  const std::string painter = dw_1.GetSQLSelect();
  const std::string sql = client().of_getsqlselect(dw_1);
  EXPECT_EQ(sql.find("PBSELECT"), std::string::npos);
  EXPECT_NE(sql.find("SYS_LOG"), std::string::npos);
  // Unlike a retrieve, the lookup returns the converted statement and leaves the control's own in
  // place.
  EXPECT_EQ(dw_1.GetSQLSelect(), painter) << "only read";
}

}  // namespace

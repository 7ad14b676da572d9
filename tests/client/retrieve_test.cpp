// The retrieve forms, the SELECT lookup, the syntax service and the drop-down
// retrieval against a scripted data service, over the real wire and proxy.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/n_quillclient.h"
#include "datawindow/fullstate.h"
#include "datawindow/library.h"
#include "objects/objects.h"
#include "platform/messagebox.h"
#include "platform/runtime_error.h"
#include "scripted_endpoint.h"
#include "support/test_support.h"

using client::n_quillclient;
using wire::tns__str_dw;
using wire::tns__str_retrieve;

namespace {

namespace dw = datawindow;
using Op = wire::Operation;
using dw::Value;
using platform::MessageBoxCall;

// The client sets this text itself when a control has no syntax; no server answer is involved.
constexpr const char* kEmpty = "客户端数据窗口语法为空.";
// The scripted service answers this to a lookup. It names the seven columns in the order in which
// log_row lists its values.
constexpr const char* kPlainSelect =
    "SELECT SYS_LOG.ID, SYS_LOG.USERID, SYS_LOG.COMPUTERNAME, SYS_LOG.FUNCTIONNAME, SYS_LOG.OPERACTION, "
    "SYS_LOG.OPERCONTENT, SYS_LOG.OPERDATE FROM SYS_LOG";
// The SELECT that d_user_list holds. It is plain SQL, so the client uses it without asking the
// service.
constexpr const char* kUserSelect = "SELECT ID, Code, Name, EmployeeID, GroupID FROM sys_user";

// The values follow the column order of d_syslog. For example, log_row(2, 3) is entry 2 of user 3
// on computer "pc2".
std::vector<Value> log_row(int id, int user) {
  return {Value(id),
          Value(user),
          Value("pc" + std::to_string(id)),
          Value("w_main"),
          Value("open"),
          Value("x"),
          Value(platform::DateTime{{2024, 1, 2}, {3, 4, 5}})};
}
std::vector<Value> user_row(int id, const char* name) {
  // user_row(2, "李四") gives id 2, code "u2", the name, employee 12 and group 1.
  return {Value(id), Value("u" + std::to_string(id)), Value(name), Value(10 + id), Value(1)};
}

// A full state of the library object `name` holding `rows`.
platform::blob state_of(const std::string& name, const std::vector<std::vector<Value>>& rows) {
  // The name must be registered already, because the result is dereferenced without a check.
  auto obj = dw::find_object(name);
  dw::FullStateWriter w(*obj);
  // A row that does not fit the object is reported as a failure of the test that asked for the
  // state, and the remaining rows are still written.
  for (const auto& r : rows) EXPECT_TRUE(w.AppendRow(r).ok());
  return w.Finish();
}

bool same_calls(const std::vector<MessageBoxCall>& calls,
                const std::vector<std::pair<std::string, std::string>>& want) {
  // Comparing the sizes first keeps the index below within both lists. Order counts as well: the
  // first box shown must be the first one wanted.
  if (calls.size() != want.size()) return false;
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i].title != want[i].first || calls[i].text != want[i].second) return false;
  return true;
}

class RetrieveTest : public ::testing::Test {
 protected:
  // The library has to be filled before a fixture is built, since the child fixture loads d_syslog
  // in its constructor. ChildRetrieveTest inherits this function, so it runs for that suite too
  // and registering must succeed again.
  static void SetUpTestSuite() { ASSERT_TRUE(objects::register_objects().ok()); }

  RetrieveTest()
      : client_(dir_.write("System.ini", "[Setup]\nQuillServer=" + service_.host() +
                                             "\n[database]\nDBType=SQLITE\nDatabase=demo.db\n")) {}

  // The answer's payload in the answer's mode.
  void put_payload(tns__str_dw& a, const platform::blob& data) {
    // All three fields are emptied first, so that only the place chosen by the answer's mode holds
    // data: ib_return in plain mode, otherwise the compressed pieces with their lengths.
    a.ib_return.clear();
    a.ib_returns.clear();
    a.ii_returns.clear();
    if (a.istr_config.plain_mode())
      a.ib_return = data;
    else
      client_.of_parts_compress(data, a.ii_returns, a.ib_returns);
  }

  // of_getsqlselect answers `select` with 1; of_retrieve answers the state
  // with `result`, `ii_return` and `text`.
  void script(std::optional<std::int32_t> result, platform::blob state, std::optional<std::int32_t> ii_return = 1,
              std::string text = "server text", std::string select = kPlainSelect) {
    // The lambda runs later, when a request arrives and the parameters of script() are gone, so it
    // holds copies of them.
    service_.script([=, this](Op op, tns__str_dw& a) -> std::optional<std::int32_t> {
      // The lookup succeeds in every case, so `result` and `ii_return` describe the retrieve
      // alone.
      if (op == Op::of_getsqlselect) {
        a.is_sql = select;
        return 1;
      }
      put_payload(a, state);
      // The record carries a status of its own beside the result of the call. They are set apart
      // because the plain form decides by the result and the typed form shows its box by the
      // status.
      a.ii_return = ii_return;
      a.is_return = text;
      return result;
    });
  }

  // Members are built in this order, and client_ needs the first two: its System.ini is written
  // into dir_ and names the host of service_. Moving client_ above them would use them before they
  // exist.
  quilltest::TempDir dir_;
  quilltest::ScriptedEndpoint service_;
  n_quillclient client_;
  // Records message boxes, so a test can check their titles and texts.
  platform::ScopedMessageBoxRecorder boxes_;
};

// ---------------------------------------------------------------- DataWindow control

TEST_F(RetrieveTest, ModelAppliesTheStateAndWritesTheStatementBack) {
  dw::DataWindowControl dw_1;
  dw_1.SetDataObject("d_syslog");
  // Read before the call, because the retrieve changes the SELECT and with it the syntax. The
  // request must carry the text as it was before that change.
  const std::string syntax = dw_1.Describe("datawindow.syntax");
  script(2, state_of("d_syslog", {log_row(1, 1), log_row(2, 3)}), 1, "");
  std::string err = "before";
  EXPECT_EQ(client_.retrieve(dw_1, err), 2);
  EXPECT_EQ(err, "");
  EXPECT_EQ(dw_1.RowCount(), 2);
  EXPECT_EQ(dw_1.GetItemString(2, "computername"), "pc2");
  EXPECT_EQ(dw_1.GetSQLSelect(), kPlainSelect);
  EXPECT_EQ(dw_1.DataObject(), "d_syslog");
  // Whatever the call does with redrawing, the caller must find it switched on afterwards.
  EXPECT_TRUE(dw_1.Redraw());
  EXPECT_TRUE(boxes_.calls().empty());
  // Two requests: the painter-form lookup, then the retrieve, both compressed.
  const auto calls = service_.requests();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].operation, Op::of_getsqlselect);
  EXPECT_EQ(calls[1].operation, Op::of_retrieve);
  const tns__str_dw& r = calls[1].record;
  EXPECT_EQ(r.istr_config.dbtype, "SQLITE");
  EXPECT_EQ(r.istr_config.notcompress, false);
  EXPECT_EQ(r.is_syntax, "");
  // The length sent is platform::len of the text, whereas inflating below needs the size of the
  // string in bytes.
  EXPECT_EQ(r.il_syntaxlen, static_cast<std::int32_t>(platform::len(syntax)));
  std::string inflated;
  // Inflating the sent bytes and comparing them proves that the compressed field holds the whole
  // syntax, while is_syntax stays empty.
  ASSERT_TRUE(client_.in_zlib.of_uncompress(r.ib_syntax, static_cast<std::uint32_t>(syntax.size()), inflated));
  EXPECT_EQ(inflated, syntax);
  EXPECT_TRUE(r.istr_retrieve.empty());
}

// Results, texts and message boxes of the three DataWindow forms.
TEST_F(RetrieveTest, ResultsOfTheThreeForms) {
  // The forms differ in how they report: the first hands the text to the caller, the second shows
  // it in a box, and the third shows a box that depends on the status in the record.
  enum Form { WithText, Plain, Typed };
  // A result of 0 or more applies the state; a negative or null one leaves the rows. The plain
  // form shows a box for -1 alone. The typed form looks at ii_return instead: with result 5 and
  // status -1 the three rows are applied and the box still appears.
  const struct Case {
    const char* name;
    Form form;
    std::optional<std::int32_t> result;
    std::optional<std::int32_t> ii_return;
    bool applied;
    std::vector<std::pair<std::string, std::string>> boxes;
    const char* err;  // the text after the call (WithText)
  } cases[] = {
      {"text 0 applies", WithText, 0, 1, true, {}, "server text"},
      {"text -1 keeps rows, sets the text", WithText, -1, -1, false, {}, "server text"},
      {"text -2", WithText, -2, -1, false, {}, "server text"},
      {"text null result", WithText, std::nullopt, 1, false, {}, "server text"},
      {"plain 3", Plain, 3, 1, true, {}, ""},
      {"plain -1 shows the text", Plain, -1, -1, false, {{"", "server text"}}, ""},
      {"plain -2 shows nothing", Plain, -2, -1, false, {}, ""},
      {"plain null shows nothing", Plain, std::nullopt, -1, false, {}, ""},
      {"typed 5 with status -1 applies and shows 错误", Typed, 5, -1, true, {{"错误", "server text"}}, ""},
      {"typed -1 with status 0 shows nothing", Typed, -1, 0, false, {}, ""},
      {"typed 1 with a null status shows nothing", Typed, 1, std::nullopt, true, {}, ""},
      {"typed null result with status -3", Typed, std::nullopt, -3, false, {{"错误", "server text"}}, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The recorder collects over the whole test, so each case starts by emptying it.
    boxes_.recorder().clear();
    dw::DataWindowControl dw_1;
    dw_1.SetDataObject("d_syslog");
    // One old row against three in the answer tells the outcomes apart: 3 means replaced, 1 means
    // untouched, and 4 would mean appended.
    dw_1.InsertRow(0);  // a row from before
    script(k.result, state_of("d_syslog", {log_row(1, 1), log_row(2, 1), log_row(3, 1)}), k.ii_return);
    std::string err = "before";
    std::optional<std::int32_t> got;
    if (k.form == WithText) got = client_.retrieve(dw_1, err);
    if (k.form == Plain) got = client_.retrieve(dw_1);
    if (k.form == Typed) got = client_.retrieve(dw_1, std::vector<tns__str_retrieve>{});
    EXPECT_EQ(got, k.result);
    EXPECT_EQ(dw_1.RowCount(), k.applied ? 3 : 1);
    // A refusal by the service is still an answer, so the plain statement is written back. Only a
    // call that raises leaves the painter form in place.
    EXPECT_EQ(dw_1.GetSQLSelect(), kPlainSelect) << "written back whatever the result";
    EXPECT_TRUE(same_calls(boxes_.calls(), k.boxes)) << boxes_.calls().size() << " boxes";
    EXPECT_EQ(err, k.form == WithText ? k.err : "before");
  }
}

// Here 1 is not a row count: it is what each form returns when the control's DataObject names
// nothing that can be loaded. The caller's text stays as it was.
TEST_F(RetrieveTest, NoLoadableObjectReturnsOneWithoutARequest) {
  // One name is empty and the other is set but not in the library; both have to take the same way
  // out.
  for (const char* name : {"", "nosuch"}) {
    dw::DataWindowControl dw_1;
    dw_1.SetDataObject(name);
    dw::DataStore ds;
    ds.SetDataObject(name);
    std::string err = "kept";
    EXPECT_EQ(client_.retrieve(dw_1, err), 1);
    EXPECT_EQ(client_.retrieve(dw_1), 1);
    EXPECT_EQ(client_.retrieve(dw_1, std::vector<tns__str_retrieve>{}), 1);
    EXPECT_EQ(client_.retrieve(dw_1, std::vector<platform::any>{platform::any(5)}), 1);
    EXPECT_EQ(client_.retrieve(ds, err), 1);
    EXPECT_EQ(client_.retrieve(ds), 1);
    EXPECT_EQ(client_.retrieve(ds, std::vector<tns__str_retrieve>{}), 1);
    EXPECT_EQ(client_.retrieve(ds, std::vector<platform::any>{platform::any(5)}), 1);
    EXPECT_EQ(err, "kept");
  }
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_TRUE(boxes_.calls().empty());
}

// A control whose object was removed while its DataObject still names a
// loadable one: the syntax is empty.
TEST_F(RetrieveTest, EmptySyntaxReturnsMinusOneWithoutARequest) {
  dw::DataWindowControl dw_1;
  dw_1.SetDataObject("d_syslog");
  // The name "d_syslog" stays while the definition goes, so the check for a loadable object passes
  // and the empty syntax is what stops the call.
  dw_1.ClearObject();
  std::string err;
  EXPECT_EQ(client_.retrieve(dw_1, err), -1);
  EXPECT_EQ(err, kEmpty);
  // Without a text argument the caller learns of the problem from the -1 alone; no box is shown.
  EXPECT_EQ(client_.retrieve(dw_1), -1);
  EXPECT_EQ(client_.retrieve(dw_1, std::vector<tns__str_retrieve>{}), -1);
  dw::DataStore ds;
  ds.SetDataObject("d_syslog");
  ds.ClearObject();
  // Emptied so that the text left by the control's call cannot pass for the store's.
  err.clear();
  EXPECT_EQ(client_.retrieve(ds, err), -1);
  EXPECT_EQ(err, kEmpty);
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_TRUE(boxes_.calls().empty());
}

TEST_F(RetrieveTest, FailingCallRaisesAndNothingAfterItRuns) {
  const struct {
    const char* name;
    int http_status;  // 500: a SOAP fault
    platform::ErrorKind kind;
  } cases[] = {
      {"SOAP fault", 500, platform::ErrorKind::SoapFault},
      {"HTTP 503", 503, platform::ErrorKind::Http},
  };
  // Both failures must reach the caller as a RuntimeError with the right kind, leaving the text,
  // the rows and the SELECT unchanged.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    dw::DataWindowControl dw_1;
    dw_1.SetDataObject("d_syslog");
    dw_1.InsertRow(0);
    const std::string painter = dw_1.GetSQLSelect();
    service_.script([&](Op op, tns__str_dw& a) -> std::optional<std::int32_t> {
      // The lookup still works, so the failure strikes at the second request, when the plain SQL
      // is already known to the client.
      if (op == Op::of_getsqlselect) {
        a.is_sql = kPlainSelect;
        return 1;
      }
      return 0;
    });
    // From here on the retrieve fails with this HTTP status, whatever the script would answer.
    service_.fail(Op::of_retrieve, k.http_status);
    std::string err = "kept";
    try {
      client_.retrieve(dw_1, err);
      // Reached only if the call returns normally; without this line a missing error would pass
      // unnoticed.
      ADD_FAILURE() << "no error raised";
    } catch (const platform::RuntimeError& e) {
      EXPECT_EQ(e.kind(), k.kind);
    }
    EXPECT_EQ(err, "kept");
    EXPECT_EQ(dw_1.RowCount(), 1);
    // The lookup had delivered plain SQL by then, so the painter text here shows that writing back
    // waits for the retrieve's answer.
    EXPECT_EQ(dw_1.GetSQLSelect(), painter) << "no Modify after the call";
    try {
      client_.retrieve(dw_1);
      ADD_FAILURE() << "no error raised";
    } catch (const platform::RuntimeError& e) {
      EXPECT_EQ(e.kind(), k.kind);
    }
    EXPECT_TRUE(boxes_.calls().empty());
    service_.fail(Op::of_retrieve, 0);
  }
}

TEST_F(RetrieveTest, PlainModeSendsTheTextAndReadsIbReturn) {
  // True and null both mean plain mode; only false compresses.
  for (std::optional<bool> mode : {std::optional<bool>(true), std::optional<bool>()}) {
    // Drops the requests of the mode before, so the count of two below belongs to this pass.
    service_.clear();
    client_.istr_config.notcompress = mode;
    dw::DataWindowControl dw_1;
    dw_1.SetDataObject("d_syslog");
    const std::string syntax = dw_1.Describe("datawindow.syntax");
    script(1, state_of("d_syslog", {log_row(7, 1)}));
    std::string err;
    EXPECT_EQ(client_.retrieve(dw_1, err), 1);
    ASSERT_EQ(dw_1.RowCount(), 1);
    EXPECT_EQ(dw_1.GetItemNumber(1, "id"), 7);
    const auto calls = service_.requests();
    ASSERT_EQ(calls.size(), 2u);
    // The lookup and the retrieve send the syntax the same way: as text, with the compressed field
    // empty and its length 0.
    for (const auto& c : calls) {
      EXPECT_EQ(c.record.is_syntax, syntax);
      EXPECT_TRUE(c.record.ib_syntax.empty());
      EXPECT_EQ(c.record.il_syntaxlen, 0);
    }
  }
}

// The answer's own notcompress chooses where the payload is read.
TEST_F(RetrieveTest, AnswerModeDecidesWhereThePayloadIs) {
  const platform::blob state = state_of("d_syslog", {log_row(1, 1), log_row(2, 1)});
  service_.script([&](Op op, tns__str_dw& a) -> std::optional<std::int32_t> {
    if (op == Op::of_getsqlselect) {
      a.is_sql = kPlainSelect;
      return 1;
    }
    // The request went out in compressed mode, but the answer declares itself plain with a null,
    // and that is what must count.
    a.istr_config.notcompress = std::nullopt;
    a.ib_return = state;
    // These bytes are no compressed data. A client that followed its own setting would try to
    // inflate them and lose the two rows.
    a.ib_returns = {platform::blob{1, 2, 3}};  // ignored
    a.ii_returns = {3};
    return 2;
  });
  dw::DataStore ds;
  ds.SetDataObject("d_syslog");
  EXPECT_EQ(client_.retrieve(ds), 2);
  EXPECT_EQ(ds.RowCount(), 2);
  EXPECT_TRUE(boxes_.calls().empty());
}

TEST_F(RetrieveTest, StatementWithDoubleQuotesIsWrittenBackUnchanged) {
  // Writing the statement back puts it between double quotes in a Modify, so inner ones need
  // escaping. The text has them around names and inside a literal, and both kinds must survive.
  const std::string quoted =
      "SELECT \"ID\", USERID, 'a\"b' AS x, COMPUTERNAME, FUNCTIONNAME, OPERACTION, "
      "OPERCONTENT, OPERDATE FROM \"SYS_LOG\"";
  dw::DataWindowControl dw_1;
  dw_1.SetDataObject("d_syslog");
  // A state without rows and a result of 0 is a success, so it is applied and leaves the control
  // empty.
  script(0, state_of("d_syslog", {}), 1, "", quoted);
  std::string err;
  EXPECT_EQ(client_.retrieve(dw_1, err), 0);
  EXPECT_EQ(dw_1.GetSQLSelect(), quoted);
  EXPECT_EQ(dw_1.RowCount(), 0);
}

TEST_F(RetrieveTest, TypedAndAnyArgumentsAreSent) {
  dw::DataStore ds;
  ds.SetDataObject("d_syslog");
  script(1, state_of("d_syslog", {log_row(1, 1)}));
  // Each value is sent under a type name derived from what it holds, in the order given: the
  // integer 5 as "long" and the text as "string".
  EXPECT_EQ(client_.retrieve(ds, std::vector<platform::any>{platform::any(std::int32_t{5}), platform::any("abc"),
                                                            platform::any(platform::Date{2024, 2, 29})}),
            1);
  const auto calls = service_.requests();
  ASSERT_EQ(calls.size(), 2u);
  // The first request is the lookup, so the arguments are looked for in the second.
  const auto& args = calls[1].record.istr_retrieve;
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0].as_type, "long");
  EXPECT_EQ(args[0].adb_num, 5.0);
  EXPECT_EQ(args[1].as_type, "string");
  EXPECT_EQ(args[1].as_string, "abc");
  EXPECT_EQ(args[2].as_type, "date");
  // A date travels in a date-time field, with the time part at zero.
  EXPECT_EQ(args[2].ad_date, (platform::DateTime{{2024, 2, 29}, {}}));
  for (const auto& a : args) EXPECT_EQ(a.ai_kind, 1);
}

// ---------------------------------------------------------------- drop-down children

class ChildRetrieveTest : public RetrieveTest {
 protected:
  // The child belongs to the userid column of dw_1. It starts with one row, so a test can tell
  // whether an answer replaced the rows or left them.
  ChildRetrieveTest() {
    dw_1.SetDataObject("d_syslog");
    EXPECT_EQ(dw_1.GetChild("userid", child), 1);
    child->InsertRow(0);  // a row from before
  }
  // The child depends on this parent: giving dw_1 another object makes the handle below invalid.
  dw::DataWindowControl dw_1;
  std::shared_ptr<dw::DataWindowChild> child;
};

TEST_F(ChildRetrieveTest, ChildHoldsExactlyTheAnswerRowsInOrder) {
  // The ids come as 3, 1, 2, so a client that sorted the rows would be noticed.
  script(3, state_of("d_user_list", {user_row(3, "王五"), user_row(1, "张三"), user_row(2, "李四")}));
  std::string err = "x";
  EXPECT_EQ(client_.retrieve(*child, err), 3);
  // The text is set on success too, so a text that is not empty does not mean failure.
  EXPECT_EQ(err, "server text");
  ASSERT_EQ(child->RowCount(), 3);
  EXPECT_EQ(child->GetItemString(1, "name"), "王五");
  EXPECT_EQ(child->GetItemString(2, "name"), "张三");
  EXPECT_EQ(child->GetItemString(3, "name"), "李四");
  EXPECT_EQ(child->DataObject(), "d_user_list") << "the child keeps its definition";
  EXPECT_EQ(child->GetSQLSelect(), kUserSelect);
  // Plain SQL: no lookup request, only the retrieve.
  EXPECT_EQ(service_.operations(), std::vector<Op>{Op::of_retrieve});
  dw_1.InsertRow(0);
  dw_1.SetItem(1, "userid", Value(2));
  // The value 2 is matched against the ids, not the row positions: 李四 stands in the third row,
  // while the second holds 张三.
  EXPECT_EQ(dw_1.GetDisplayText(1, "userid"), "李四");
}

TEST_F(ChildRetrieveTest, ResultsOfTheChildForms) {
  enum Form { WithText, Plain, Typed, Any };
  // The rules are those of the control forms: 0 or more applies, -1 in the plain form shows the
  // text, and a negative status in the typed form shows 错误 even when the rows are applied.
  const struct Case {
    const char* name;
    Form form;
    std::optional<std::int32_t> result;
    std::optional<std::int32_t> ii_return;
    bool applied;
    std::vector<std::pair<std::string, std::string>> boxes;
  } cases[] = {
      {"text 0 applies", WithText, 0, 1, true, {}},
      {"text -1 keeps the rows", WithText, -1, -1, false, {}},
      {"plain -1 shows the text", Plain, -1, -1, false, {{"", "server text"}}},
      {"plain -2 shows nothing", Plain, -2, -1, false, {}},
      {"plain null shows nothing", Plain, std::nullopt, -1, false, {}},
      {"typed 0 with status -1 applies and shows 错误", Typed, 0, -1, true, {{"错误", "server text"}}},
      {"typed -1 with a null status", Typed, -1, std::nullopt, false, {}},
      {"any 2", Any, 2, 1, true, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    boxes_.recorder().clear();
    service_.clear();
    // The cases share one child, so its rows are brought back to a single old one each time.
    child->Reset();
    child->InsertRow(0);
    // This differs from the SELECT of d_user_list, so the check below can tell the child's own
    // statement from the one that comes with the state. It is plain SQL and causes no lookup.
    child->Modify("DataWindow.Table.Select=\"SELECT 1\"");
    script(k.result, state_of("d_user_list", {user_row(1, "a"), user_row(2, "b")}), k.ii_return);
    std::string err = "before";
    std::optional<std::int32_t> got;
    if (k.form == WithText) got = client_.retrieve(*child, err);
    if (k.form == Plain) got = client_.retrieve(*child);
    if (k.form == Typed) got = client_.retrieve(*child, std::vector<tns__str_retrieve>{});
    if (k.form == Any)
      got = client_.retrieve(*child, std::vector<platform::any>{platform::any(7.5), platform::any("s")});
    EXPECT_EQ(got, k.result);
    // Two is the number of rows in the answer; one is the old row, left alone.
    EXPECT_EQ(child->RowCount(), k.applied ? 2 : 1);
    EXPECT_EQ(child->GetSQLSelect(), "SELECT 1") << "the SELECT is written back";
    EXPECT_TRUE(same_calls(boxes_.calls(), k.boxes)) << boxes_.calls().size() << " boxes";
    EXPECT_EQ(err, k.form == WithText ? "server text" : "before");
    if (k.form == Any) {
      const auto calls = service_.requests();
      // One request, the retrieve itself, so its arguments are in the first record.
      ASSERT_EQ(calls.size(), 1u);
      const auto& args = calls[0].record.istr_retrieve;
      ASSERT_EQ(args.size(), 2u);
      // A floating-point value is typed "double" but uses the same number field as a "long".
      EXPECT_EQ(args[0].as_type, "double");
      EXPECT_EQ(args[0].adb_num, 7.5);
      EXPECT_EQ(args[1].as_string, "s");
    }
  }
}

TEST_F(ChildRetrieveTest, EmptySyntaxAndEmptySelect) {
  // The handle is still valid and only the definition is gone, so the call returns -1 where a
  // stale child would raise.
  child->ClearObject();
  std::string err;
  EXPECT_EQ(client_.retrieve(*child, err), -1);
  EXPECT_EQ(err, kEmpty);
  EXPECT_EQ(client_.retrieve(*child), -1);
  EXPECT_EQ(client_.retrieve(*child, std::vector<tns__str_retrieve>{}), -1);
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_TRUE(boxes_.calls().empty());

  // A child whose SELECT is empty gets two double quotes written back.
  std::shared_ptr<dw::DataWindowChild> other;
  dw::DataWindowControl dw_2;
  dw_2.SetDataObject("d_syslog");
  ASSERT_EQ(dw_2.GetChild("userid", other), 1);
  other->Modify("DataWindow.Table.Select=\"\"");
  ASSERT_EQ(other->GetSQLSelect(), "");
  // The state brings the SELECT of d_user_list with it, yet the child must still have an empty one
  // after the call.
  script(0, state_of("d_user_list", {}));
  EXPECT_EQ(client_.retrieve(*other), 0);
  EXPECT_EQ(other->GetSQLSelect(), "");
  // An empty SELECT is not in painter form, so nothing is looked up.
  EXPECT_EQ(service_.operations(), std::vector<Op>{Op::of_retrieve});
}

TEST_F(ChildRetrieveTest, UnreadableAnswerLeavesTheChildEmpty) {
  service_.script([](Op, tns__str_dw& a) -> std::optional<std::int32_t> {
    // Plain mode hands the three bytes straight to the loading of the state, so inflating plays no
    // part in the failure.
    a.istr_config.notcompress = true;
    a.ib_return = platform::blob{1, 2, 3};
    return 4;
  });
  // The service's result is passed on as it is. A caller cannot take 4 as proof of four rows: the
  // child has none, and its old row is gone as well.
  EXPECT_EQ(client_.retrieve(*child), 4);
  EXPECT_EQ(child->RowCount(), 0);
}

TEST_F(ChildRetrieveTest, StaleChildRaisesWithoutARequest) {
  dw_1.SetDataObject("d_user_list");  // the parent drops its children
  // The shared pointer keeps the child object itself alive; what has ended is its tie to the
  // parent.
  ASSERT_FALSE(child->IsValid());
  std::string err = "kept";
  // Each form has to notice this before it sends anything or touches the caller's text.
  EXPECT_THROW(client_.retrieve(*child, err), platform::RuntimeError);
  EXPECT_THROW(client_.retrieve(*child), platform::RuntimeError);
  EXPECT_THROW(client_.of_getsqlselect(*child), platform::RuntimeError);
  EXPECT_EQ(err, "kept");
  EXPECT_TRUE(service_.requests().empty());
}

// ---------------------------------------------------------------- of_retrievealldddw

TEST_F(RetrieveTest, RetrieveAllDddwSkipsHiddenNarrowAndOtherColumns) {
  // Two drop-down columns: results in column order, the last one wins.
  std::string two = std::string(objects::d_syslog_source());
  // The two searches make sure that the source still has these exact texts, since the replacement
  // below depends on them.
  const std::string userid = "name=userid visible=\"1\" dddw.name=d_user_list";
  ASSERT_NE(two.find(userid), std::string::npos);
  const std::string text_column = "name=computername visible=\"1\" edit.limit=50";
  ASSERT_NE(two.find(text_column), std::string::npos);
  // Turns the plain text column into a second drop-down on the same user list, with the name
  // displayed and the id as its value.
  two.replace(two.find(text_column), text_column.size(),
              "name=computername visible=\"1\" dddw.name=d_user_list dddw.displaycolumn=name dddw.datacolumn=id");
  ASSERT_TRUE(dw::register_object("d_two_dddw", two).ok());

  // A negative result does not end the run, and results are not added up: 5 then -1 gives -1, and
  // -1 then 5 gives 5. A visible property with an expression counts as not visible even though
  // this one yields 1, hence one request instead of two.
  const struct Case {
    const char* name;
    const char* modify;  // applied to the control first
    std::vector<std::int32_t> results;
    std::optional<std::int32_t> expected;
    std::size_t requests;
  } cases[] = {
      {"both, 5 then -1", "", {5, -1}, -1, 2},
      {"both, -1 then 5", "", {-1, 5}, 5, 2},
      {"userid hidden", "userid.visible='0'", {7}, 7, 1},
      {"userid by an expression", "userid.visible='1~tif(1=1,1,0)'", {7}, 7, 1},
      {"computername of width 0", "computername.width='0'", {6}, 6, 1},
      {"computername of height 0", "computername.height='0'", {6}, 6, 1},
      {"none left", "userid.visible='0' computername.width='0'", {}, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    service_.clear();
    boxes_.recorder().clear();
    dw::DataWindowControl dw_1;
    dw_1.SetDataObject("d_two_dddw");
    // An empty text stands for a control left as it is.
    if (*k.modify) {
      ASSERT_EQ(dw_1.Modify(k.modify), "");
    }
    // The script's captured copies cannot be changed from inside it, so the position is kept
    // behind a shared pointer and moves on with each request.
    auto results = std::make_shared<std::vector<std::int32_t>>(k.results);
    auto next = std::make_shared<std::size_t>(0);
    service_.script([=, this](Op, tns__str_dw& a) -> std::optional<std::int32_t> {
      put_payload(a, state_of("d_user_list", {user_row(1, "a")}));
      a.is_return = "t";
      // Each request takes the next result, so a case needs as many results as the requests it
      // expects.
      return (*results)[(*next)++];
    });
    EXPECT_EQ(client_.of_retrievealldddw(dw_1), k.expected);
    EXPECT_EQ(service_.requests().size(), k.requests);
    // The children hold plain SQL, so there are no lookups to be counted.
    for (const auto& c : service_.requests()) EXPECT_EQ(c.operation, Op::of_retrieve);
  }
  // Later tests use the same library, so the changed object is removed.
  dw::unregister_object("d_two_dddw");

  dw::DataWindowControl users;
  users.SetDataObject("d_user_list");
  service_.clear();
  // An object without drop-down columns gives 0, the same as one whose drop-downs are all skipped.
  EXPECT_EQ(client_.of_retrievealldddw(users), 0);
  EXPECT_TRUE(service_.requests().empty());
}

// ---------------------------------------------------------------- of_getsqlselect

TEST_F(RetrieveTest, SqlSelectPaths) {
  dw::DataWindowControl none;
  // A control without an object has no statement, which gives "" and no request.
  EXPECT_EQ(client_.of_getsqlselect(none), "");
  dw::DataStore users;
  users.SetDataObject("d_user_list");
  EXPECT_EQ(client_.of_getsqlselect(users), kUserSelect);
  EXPECT_TRUE(service_.requests().empty());

  // With 0 or more the service's text is returned even if it is empty. With a negative or null
  // result the caller gets the control's own painter text back, and only -1 shows a box.
  const struct Case {
    const char* name;
    std::optional<std::int32_t> result;
    const char* is_sql;
    bool converted;
    std::vector<std::pair<std::string, std::string>> boxes;
  } cases[] = {
      {"0 returns is_sql", 0, "SELECT 1", true, {}},
      {"0 with an empty is_sql", 0, "", true, {}},
      {"-1 shows the text", -1, "SELECT 1", false, {{"", "why"}}},
      {"-2 is silent", -2, "SELECT 1", false, {}},
      {"null is silent", std::nullopt, "SELECT 1", false, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Both records are emptied so that the checks at the end of the loop see this case alone.
    service_.clear();
    boxes_.recorder().clear();
    service_.script([&](Op, tns__str_dw& a) -> std::optional<std::int32_t> {
      a.is_sql = k.is_sql;
      a.is_return = "why";
      return k.result;
    });
    dw::DataWindowControl dw_1;
    dw_1.SetDataObject("d_syslog");
    const std::string painter = dw_1.GetSQLSelect();
    EXPECT_EQ(client_.of_getsqlselect(dw_1), k.converted ? k.is_sql : painter);
    EXPECT_EQ(dw_1.GetSQLSelect(), painter) << "only read";
    EXPECT_TRUE(same_calls(boxes_.calls(), k.boxes));
    EXPECT_EQ(service_.operations(), std::vector<Op>{Op::of_getsqlselect});
  }
}

TEST_F(RetrieveTest, SqlSelectMarkerInAnyCaseAndProcedureFallback) {
  // The fixed answer shows which way was taken: "converted" can only have come through the
  // service.
  service_.script([](Op, tns__str_dw& a) -> std::optional<std::int32_t> {
    a.is_sql = "converted";
    return 1;
  });
  dw::DataStore ds;
  ds.SetDataObject("d_user_list");
  // The marker is recognised in mixed case as well. Inside the quoted value, ~" stands for a
  // double quote.
  ds.Modify("DataWindow.Table.Select=\"pbSelect( VERSION(400) TABLE(NAME=~\"SYS_USER~\" ))\"");
  EXPECT_EQ(client_.of_getsqlselect(ds), "converted");
  // A SELECT of blanks counts as none, so the procedure text is used instead.
  ds.Modify("DataWindow.Table.Select=\"  \"");
  ds.Modify("DataWindow.Table.Procedure=\"1 execute dbo.p_users\"");
  EXPECT_EQ(client_.of_getsqlselect(ds), "1 execute dbo.p_users");
  // The procedure text came back without a request, so the count is still that of the conversion
  // above.
  EXPECT_EQ(service_.requests().size(), 1u);

  // A child has no procedure fallback; its painter-form SELECT is converted.
  dw::DataWindowControl dw_1;
  dw_1.SetDataObject("d_syslog");
  std::shared_ptr<dw::DataWindowChild> child;
  ASSERT_EQ(dw_1.GetChild("userid", child), 1);
  child->Modify("DataWindow.Table.Select=\"\"");
  // The procedure carries the painter marker on purpose: a child that fell back to it would answer
  // "converted" or this text, not "".
  child->Modify("DataWindow.Table.Procedure=\"PBSELECT(x)\"");
  EXPECT_EQ(client_.of_getsqlselect(*child), "");
  child->Modify("DataWindow.Table.Select=\"PBSELECT( VERSION(400))\"");
  EXPECT_EQ(client_.of_getsqlselect(*child), "converted");
  // One conversion for the store and one for the child.
  EXPECT_EQ(service_.requests().size(), 2u);
}

// ---------------------------------------------------------------- of_getsyntaxfromsql

TEST_F(RetrieveTest, SyntaxFromSql) {
  // The line break and the character outside ASCII would show an error in the decoding or joining
  // of the text.
  const std::string text = "release 11.5;\ndatawindow(units=0) 表";
  // The service delivers the syntax as UTF-16 bytes, and the client must return it in the string's
  // own encoding.
  const platform::blob utf16 = platform::to_utf16le(text);
  // A result of 0 or more returns the joined text. The others return "" although the answer does
  // carry a payload, and only -1 replaces the caller's errors.
  const struct Case {
    const char* name;
    std::optional<std::int32_t> result;
    std::optional<bool> answer_mode;  // the answer's notcompress
    int pieces;                       // compressed: the payload in this many pieces
    std::optional<std::string> expected;
    const char* errors;
  } cases[] = {
      {"compressed, one piece", 1, false, 1, text, "kept"},
      {"compressed, three pieces joined in order", 1, false, 3, text, "kept"},
      {"compressed, no pieces", 0, false, 0, "", "kept"},
      {"plain answer", 1, true, 0, text, "kept"},
      {"null notcompress reads ib_return", 1, std::nullopt, 0, text, "kept"},
      {"-1 sets the errors", -1, false, 1, "", "bad sql"},
      {"-2 leaves them", -2, false, 1, "", "kept"},
      {"null result", std::nullopt, false, 1, "", "kept"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    service_.clear();
    service_.script([&](Op, tns__str_dw& a) -> std::optional<std::int32_t> {
      a.istr_config.notcompress = k.answer_mode;
      a.ib_return.clear();
      if (!a.istr_config.plain_mode()) {
        // Cut the UTF-16 text into k.pieces pieces.
        a.ib_returns.clear();
        a.ii_returns.clear();
        // The piece size is rounded up so that nothing is left over. At two bytes for each of its
        // 35 characters the text has 70 bytes, and three pieces give (70 + 2) / 3 = 24, so they
        // hold 24, 24 and 22. Zero pieces must not reach the division.
        const std::size_t n = k.pieces ? (utf16.size() + k.pieces - 1) / k.pieces : 0;
        for (int p = 0; p < k.pieces; ++p) {
          const std::size_t from = std::min(utf16.size(), p * n);
          // The end is capped at the size of the text, because the last piece may be shorter: it
          // would run to 72 where there are 70 bytes.
          const platform::blob part(utf16.begin() + from, utf16.begin() + std::min(utf16.size(), from + n));
          std::optional<platform::blob> z;
          client_.in_zlib.of_compress(part, z);
          a.ib_returns.push_back(*z);
          // The length listed is that of the piece before compression, which is needed for
          // inflating it.
          a.ii_returns.push_back(static_cast<std::int32_t>(part.size()));
        }
      } else {
        a.ib_return = utf16;
      }
      a.is_return = "bad sql";
      return k.result;
    });
    std::string errors = "kept";
    EXPECT_EQ(client_.of_getsyntaxfromsql("SELECT * FROM SYS_LOG", "style(type=grid)", errors), k.expected);
    EXPECT_EQ(errors, k.errors);
    const auto calls = service_.requests();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].operation, Op::of_getsyntaxfromsql);
    EXPECT_EQ(calls[0].record.is_sql, "SELECT * FROM SYS_LOG");
    // The style goes out as readable text even though the client is in compressed mode here; only
    // the answer's payload follows the mode.
    EXPECT_EQ(calls[0].record.is_syntax, "style(type=grid)");
    EXPECT_TRUE(calls[0].record.ib_syntax.empty());
  }
  EXPECT_TRUE(boxes_.calls().empty());
}

TEST_F(RetrieveTest, SyntaxFromSqlWithABrokenPieceIsNull) {
  service_.script([](Op, tns__str_dw& a) -> std::optional<std::int32_t> {
    a.istr_config.notcompress = false;
    // Four bytes that are not a compressed stream, announced as ten bytes of text, with a result
    // that reports success.
    a.ib_returns = {platform::blob{1, 2, 3, 4}};
    a.ii_returns = {10};
    return 1;
  });
  std::string errors;
  // Null tells a payload that could not be read from the "" that a refused statement gives.
  EXPECT_EQ(client_.of_getsyntaxfromsql("", "", errors), std::nullopt);
  // Stops the test if no box was shown, because the next line reads the first one.
  ASSERT_FALSE(boxes_.calls().empty());
  EXPECT_EQ(boxes_.calls()[0].title, "ZLib Error in of_UnCompress");
}

}  // namespace

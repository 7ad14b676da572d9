/*
 * Checks the registered objects d_syslog and d_user_list, and the engine calls that a log window
 * makes with them. The layout tests read positions, texts and fonts through Describe. Others
 * follow the data: a full state is loaded into a store, its rows are copied into the drop-down
 * child behind userid, and the parent then shows a name where it holds an id. The longest test
 * goes through retrieve, add, save and delete, where GetChanges has to come before ResetUpdate,
 * which clears the marks it reads. The last one covers the registry alone.
 */
#include <gtest/gtest.h>

#include "datawindow/changes.h"
#include "datawindow/datawindow.h"
#include "datawindow/fullstate.h"
#include "datawindow/library.h"
#include "datawindow/syntax.h"
#include "objects/objects.h"

namespace dw = datawindow;
using dw::Value;

namespace {

class Objects : public ::testing::Test {
 protected:
  // Runs before each test, so registering the same objects again must succeed.
  void SetUp() override { ASSERT_TRUE(objects::register_objects().ok()); }
};

TEST_F(Objects, SyslogLayout) {
  dw::DataStore ds;
  ds.SetDataObject("d_syslog");
  // Pairs a header text with the field below it, which must share its x and width. t_1 stands over
  // the computed field compute_1, both at x 9 with width 251.
  struct Header {
    const char* name;
    const char* text;
    const char* x;
    const char* width;
    const char* field;
  };
  const Header headers[] = {
      {"t_1", "序号", "9", "251", "compute_1"},
      {"userid_t", "操作员", "270", "498", "userid"},
      {"computername_t", "计算机名", "777", "352", "computername"},
      {"functionname_t", "功能", "1138", "622", "functionname"},
      {"operaction_t", "操作", "1769", "635", "operaction"},
      {"opercontent_t", "描述", "2414", "832", "opercontent"},
      {"operdate_t", "操作日期", "3255", "603", "operdate"},
      {"id_t", "ID", "3867", "178", "id"},
  };
  for (const auto& h : headers) {
    std::string n = h.name;
    EXPECT_EQ(ds.Describe(n + ".text"), h.text) << n;
    EXPECT_EQ(ds.Describe(n + ".x"), h.x) << n;
    EXPECT_EQ(ds.Describe(n + ".width"), h.width) << n;
    EXPECT_EQ(ds.Describe(n + ".band"), "header") << n;
    EXPECT_EQ(ds.Describe(n + ".font.face"), "宋体") << n;
    EXPECT_EQ(ds.Describe(n + ".font.height"), "-9") << n;
    EXPECT_EQ(ds.Describe(n + ".font.weight"), "400") << n;
    EXPECT_EQ(ds.Describe(n + ".font.charset"), "134") << n;
    std::string f = h.field;
    EXPECT_EQ(ds.Describe(f + ".x"), h.x) << f << " below its header";
    EXPECT_EQ(ds.Describe(f + ".width"), h.width) << f;
    EXPECT_EQ(ds.Describe(f + ".band"), "detail") << f;
  }
  EXPECT_EQ(ds.Describe("compute_1.font.face"), "Tahoma");
  EXPECT_EQ(ds.Describe("computername.format"), "[general]");
  // id has no format, and a property that is not set answers "!" and not an empty text.
  EXPECT_EQ(ds.Describe("id.format"), "!");
  EXPECT_EQ(ds.Describe("id_t.text"), "ID");
}

TEST_F(Objects, UserListLayout) {
  dw::DataStore ds;
  ds.SetDataObject("d_user_list");
  EXPECT_EQ(ds.GetSQLSelect(), "SELECT ID, Code, Name, EmployeeID, GroupID FROM sys_user");
  // The statement is plain SQL, unlike the PBSELECT form in d_syslog.
  EXPECT_EQ(ds.GetSQLSelect().find("PBSELECT("), std::string::npos);
  // The two arrays run in parallel and in column order: entry i belongs to column number i + 1.
  const char* names[] = {"id", "code", "name", "employeeid", "groupid"};
  const char* dbnames[] = {"SYS_User.ID", "SYS_User.Code", "SYS_User.Name", "SYS_User.EmployeeID", "SYS_User.GroupID"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ds.Describe("#" + std::to_string(i + 1) + ".Name"), names[i]);
    EXPECT_EQ(ds.Describe(std::string(names[i]) + ".dbname"), dbnames[i]);
  }
  EXPECT_EQ(ds.Describe("name.format"), "[general]");
  EXPECT_EQ(ds.Describe("id.format"), "[general]");
  // Left to right: name, id, code, employeeid, groupid, each under its header.
  const char* order[] = {"name", "id", "code", "employeeid", "groupid"};
  const char* labels[] = {"姓名", "Id", "Code", "Employeeid", "Groupid"};
  // Starts below 0, so that a first column at x 0 would pass; from then on each x must be greater
  // than the one before.
  int last = -1;
  for (int i = 0; i < 5; ++i) {
    std::string n = order[i];
    // stoi throws on an answer such as "!", which also fails the test.
    int x = std::stoi(ds.Describe(n + ".x"));
    EXPECT_GT(x, last) << n;
    last = x;
    EXPECT_EQ(ds.Describe(n + "_t.text"), labels[i]);
    EXPECT_EQ(ds.Describe(n + "_t.x"), ds.Describe(n + ".x"));
    EXPECT_EQ(ds.Describe(n + "_t.font.face"), "宋体");
  }
}

// The drop-down retrieval: a full state of the child's syntax is loaded into
// a temporary DataStore, the child is reset, and all rows are copied in.
TEST_F(Objects, ChildFilledByRowsCopy) {
  dw::DataWindowControl dw_1;
  dw_1.SetDataObject("d_syslog");
  std::shared_ptr<dw::DataWindowChild> ldw;
  ASSERT_EQ(dw_1.GetChild("userid", ldw), 1);
  ldw->InsertRow(0);  // a row from before, to be replaced

  // The state is built from the child's own definition, so its columns match those that the rows
  // are copied into.
  dw::DataWindowObject child_object = *ldw->object();
  dw::FullStateWriter w(child_object, "", 2);
  ASSERT_TRUE(w.AppendRow(std::vector<Value>{Value(1), Value("u1"), Value("张三"), Value(11), Value(1)}).ok());
  ASSERT_TRUE(w.AppendRow(std::vector<Value>{Value(2), Value("u2"), Value("李四"), Value(12), Value(1)}).ok());
  platform::blob state = w.Finish();

  {
    dw::DataStore tmp;
    tmp.SetFullState(state);
    // Has to come before the copy. The new rows are inserted before row 1, so the row from before
    // would otherwise stay below them.
    ldw->Reset();
    EXPECT_EQ(tmp.RowsCopy(1, tmp.RowCount(), dw::Buffer::Primary, *ldw, 1, dw::Buffer::Primary), 1);
  }
  ASSERT_EQ(ldw->RowCount(), 2);
  EXPECT_EQ(ldw->GetItemString(1, "name"), "张三");
  EXPECT_EQ(ldw->GetItemString(2, "name"), "李四");
  EXPECT_EQ(ldw->DataObject(), "d_user_list") << "the child keeps its own definition";

  // The userid column shows the name of the child's row with that id.
  dw_1.InsertRow(0);
  dw_1.InsertRow(0);
  dw_1.SetItem(1, "userid", Value(2));
  // No child row has the id 9, so the display falls back to the number itself.
  dw_1.SetItem(2, "userid", Value(9));
  EXPECT_EQ(dw_1.GetDisplayText(1, "userid"), "李四");
  EXPECT_EQ(dw_1.GetDisplayText(2, "userid"), "9");
  EXPECT_EQ(dw_1.GetDisplayText(1, "compute_1"), "1");
  EXPECT_EQ(dw_1.GetDisplayText(2, "compute_1"), "2");
  EXPECT_EQ(dw_1.GetDisplayText(1, "t_1"), "序号");
  dw_1.SetItem(1, "operdate", Value(platform::DateTime{{2024, 7, 8}, {9, 10, 11}}));
  EXPECT_EQ(dw_1.GetDisplayText(1, "operdate"), "2024-07-08 09:10:11");
}

TEST_F(Objects, ChildStatesAreAppliedThroughATemporaryStore) {
  // A full state that cannot be applied leaves the temporary store empty, and
  // copying nothing leaves the reset child empty.
  dw::DataWindowControl dw_1;
  dw_1.SetDataObject("d_syslog");
  std::shared_ptr<dw::DataWindowChild> ldw;
  ASSERT_EQ(dw_1.GetChild("userid", ldw), 1);
  ldw->InsertRow(0);
  dw::DataStore tmp;
  EXPECT_EQ(tmp.SetFullState(platform::blob{1, 2, 3}), -1);
  ldw->Reset();
  // The store has no rows, so the range runs from 1 to 0 and the copy reports -1. The child was
  // reset before and stays empty.
  EXPECT_EQ(tmp.RowsCopy(1, tmp.RowCount(), dw::Buffer::Primary, *ldw, 1, dw::Buffer::Primary), -1);
  EXPECT_EQ(ldw->RowCount(), 0);
}

// The console's log table through a retrieve, an added row, a save and a
// delete, with the engine calls in the order the client and console make them.
TEST_F(Objects, LogTableThroughRetrieveAddSaveAndDelete) {
  dw::DataWindowControl dw_1;
  dw_1.SetDataObject("d_syslog");
  int draws = 0;
  dw_1.SetObserver([&] { ++draws; });

  // Retrieve: the server answers with a state of the syntax the client sent,
  // without a DataObject name; the statement is written back afterwards.
  const std::string painter = dw_1.GetSQLSelect();
  dw::DataWindowObject sent;
  ASSERT_TRUE(dw::parse_syntax(dw_1.Describe("datawindow.syntax"), &sent).ok());
  dw::FullStateWriter w(sent);
  // The last cell is given as text for a datetime column, and the writer takes it.
  for (int i = 1; i <= 2; ++i)
    ASSERT_TRUE(w.AppendRow(std::vector<Value>{Value(i), Value(1), Value("pc"), Value("w_main"), Value("打开"),
                                               Value("x"), Value("2024-01-02 03:04:05")})
                    .ok());
  platform::blob state = w.Finish();
  dw_1.SetRedraw(false);
  EXPECT_EQ(dw_1.SetFullState(state), 1);
  // With redraw off, loading the state must not reach the observer; switching it on again brings a
  // single call.
  EXPECT_EQ(draws, 0);
  dw_1.SetRedraw(true);
  EXPECT_EQ(draws, 1);
  const std::string plain = "SELECT SYS_LOG.ID, SYS_LOG.USERID FROM SYS_LOG";
  dw_1.Modify("DataWindow.Table.Select=\"" + plain + "\"");
  EXPECT_EQ(dw_1.DataObject(), "d_syslog") << "the ensure step must not empty the control again";
  EXPECT_EQ(dw_1.GetSQLSelect(), plain);
  EXPECT_EQ(dw_1.RowCount(), 2);
  EXPECT_EQ(dw_1.GetRow(), 1);
  platform::blob changes;
  // Retrieved rows count as unmodified, so there is nothing to send: the count is 0 and the blob
  // is empty.
  EXPECT_EQ(dw_1.GetChanges(changes), 0);
  EXPECT_TRUE(changes.empty());
  std::shared_ptr<dw::DataWindowChild> child;
  EXPECT_EQ(dw_1.GetChild("userid", child), 1) << "the drop-down is still there after the state";

  // Add: InsertRow(0), then ScrollToRow with its number; the user types.
  const long row = dw_1.InsertRow(0);
  EXPECT_EQ(row, 3);
  EXPECT_EQ(dw_1.ScrollToRow(row), 1);
  EXPECT_EQ(dw_1.GetRow(), 3);
  ASSERT_EQ(dw_1.SetColumn("computername"), 1);
  // The text is in the edit field now, not yet in the row. AcceptText below puts it there, and
  // without that call GetChanges would not see what the user typed.
  ASSERT_EQ(dw_1.SetText("computer123"), 1);

  // Save: AcceptText, then GetChanges.
  dw_1.AcceptText();
  EXPECT_EQ(dw_1.GetChanges(changes), 1);
  dw::ChangeSet cs;
  ASSERT_TRUE(dw::decode_changes(changes, &cs).ok());
  ASSERT_EQ(cs.rows.size(), 1u);
  EXPECT_EQ(cs.rows[0].status, dw::RowStatus::NewModified);
  EXPECT_EQ(cs.rows[0].row, 3);
  // Cells are counted from 0 and columns from 1: cells[2] is computername, the third column. Cells
  // the user did not touch carry no mark.
  EXPECT_EQ(cs.rows[0].cells[2].current, Value("computer123"));
  EXPECT_FALSE(cs.rows[0].cells[0].modified) << "id left to the database";
  EXPECT_FALSE(cs.rows[0].cells[6].modified) << "operdate left to the database";
  // The save is done, so the marks are cleared and the current values become the originals. From
  // here the row is like a retrieved one, which is why deleting it gives a change with
  // "computer123" as the original, and does not just make the row vanish.
  EXPECT_EQ(dw_1.ResetUpdate(), 1);
  EXPECT_EQ(dw_1.GetChanges(changes), 0);

  // Delete the current row: a saved row counts among the changes.
  EXPECT_EQ(dw_1.DeleteRow(dw_1.GetRow()), 1);
  EXPECT_EQ(dw_1.RowCount(), 2);
  EXPECT_EQ(dw_1.GetChanges(changes), 1);
  ASSERT_TRUE(dw::decode_changes(changes, &cs).ok());
  EXPECT_EQ(cs.rows[0].buffer, dw::Buffer::Delete);
  EXPECT_EQ(cs.rows[0].cells[2].original, Value("computer123"));
}

TEST(Library, RegistrationRules) {
  EXPECT_FALSE(dw::register_object("", "table()").ok());
  // The text does not parse, and a refused registration must leave no entry behind.
  platform::Status st = dw::register_object("d_bad", "table(");
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(dw::find_object("d_bad"), nullptr);
  ASSERT_TRUE(dw::register_object("d_tmp", "table(column=(type=long name=a dbname=\"a\"))").ok());
  // The lookup ignores case: the object was registered in lower case.
  EXPECT_NE(dw::find_object("D_TMP"), nullptr);
  EXPECT_TRUE(dw::unregister_object("d_tmp"));
  // The name is gone after the first call, so the second one reports failure.
  EXPECT_FALSE(dw::unregister_object("d_tmp"));
  EXPECT_EQ(dw::find_object("d_tmp"), nullptr);
}

}  // namespace

/*
 * Checks the text interface of a DataWindow, where Describe reads a property by its path and
 * Modify assigns to one or more of them. Describe answers "!" for a path it cannot resolve; Modify
 * returns an empty string on success and leaves the object as it was on an error. The exported
 * syntax of d_syslog serves as the measure: it must equal the registered source, parse back to an
 * equal object and survive settings being written back. Further tests tie both calls to GetChild,
 * since a drop-down's object name decides whether its child is kept, replaced or gone.
 */
#include <gtest/gtest.h>

#include "datawindow/datawindow.h"
#include "datawindow/library.h"
#include "datawindow/syntax.h"
#include "objects/objects.h"

namespace dw = datawindow;

namespace {

// Each test gets a new control, so what one changes through Modify does not reach the next. The
// registered objects are shared between them.
class DescribeModify : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(objects::register_objects().ok());
    dw_1.SetDataObject("d_syslog");
    ASSERT_TRUE(dw_1.HasObject());
  }
  dw::DataWindowControl dw_1;
};

TEST_F(DescribeModify, SyntaxIsWholeAndParsesBack) {
  std::string syntax = dw_1.Describe("datawindow.syntax");
  EXPECT_EQ(syntax, objects::d_syslog_source());
  dw::DataWindowObject o;
  // Equal text alone would not show that the parser understands what Describe writes, so the text
  // is parsed and compared with the control's own object.
  ASSERT_TRUE(dw::parse_syntax(syntax, &o).ok());
  EXPECT_EQ(o, *dw_1.object());
  EXPECT_EQ(dw_1.Describe("DATAWINDOW.SYNTAX"), syntax);
}

TEST_F(DescribeModify, Answers) {
  struct Case {
    const char* path;
    const char* answer;
  };
  // Column numbers start at 1: with seven columns, #1 and #7 answer while #0 and #8 give "!". A
  // path without a property, such as "userid", gives "!" too, and so does a drop-down property of
  // a column with another edit style, such as computername.dddw.name.
  const Case cases[] = {
      {"DataWindow.Processing", "0"},
      {"datawindow.processing", "0"},
      {"DataWindow.Column.Count", "7"},
      {"#1.Name", "id"},
      {"#2.name", "userid"},
      {"#7.Name", "operdate"},
      {"#8.Name", "!"},
      {"#0.Name", "!"},
      {"userid.visible", "1"},
      {"userid.width", "498"},
      {"userid.height", "76"},
      {"userid.x", "270"},
      {"userid.Edit.Style", "dddw"},
      {"computername.Edit.Style", "edit"},
      {"userid.dddw.name", "d_user_list"},
      {"userid.dddw.DisplayColumn", "name"},
      {"USERID.DDDW.DATACOLUMN", "id"},
      {"userid.format", "[general]"},
      {"operdate.format", "[shortdate] [time]"},
      {"userid.dbname", "SYS_LOG.USERID"},
      {"operdate.coltype", "datetime"},
      {"id.key", "yes"},
      {"id.identity", "yes"},
      {"id.update", "no"},
      {"userid.update", "yes"},
      {"#3.Type", "column"},
      {"computername.dddw.name", "!"},
      {"userid_t.text", "操作员"},
      {"t_1.text", "序号"},
      {"t_1.font.face", "宋体"},
      {"t_1.font.charset", "134"},
      {"compute_1.expression", "getrow()"},
      {"compute_1.format", "[GENERAL]"},
      {"compute_1.font.face", "Tahoma"},
      {"compute_1.type", "compute"},
      {"id_t.x", "3867"},
      {"id_t.width", "178"},
      {"DataWindow.Table.UpdateTable", "SYS_LOG"},
      {"DataWindow.Table.UpdateWhere", "0"},
      {"DataWindow.Detail.Height", "88"},
      {"DataWindow.Units", "0"},
      {"DataWindow.Bogus", "!"},
      {"nosuch.visible", "!"},
      {"userid.nosuch", "!"},
      {"userid", "!"},
      {"", "!"},
      {"evaluate('getrow()', 5)", "5"},
      {"evaluate('sum(id)', 5)", "!"},
  };
  for (const auto& c : cases) EXPECT_EQ(dw_1.Describe(c.path), c.answer) << c.path;
  EXPECT_EQ(dw_1.Describe("#1.Name #2.Name"), "id\nuserid");
  // Answers come one per line and end with the first path that fails: "bogus.x" gives "!", and
  // "#2.Name" behind it gets no answer.
  EXPECT_EQ(dw_1.Describe("#1.Name bogus.x #2.Name"), "id\n!");
}

TEST(Describe, ProcessingIsEmptyOnlyWithoutObject) {
  // f_finddatawindow reads "" as "no object": a loaded object never answers it.
  struct Case {
    const char* header;
    const char* answer;
  };
  // A processing value that is absent or empty reads as "0"; a number in the header comes back as
  // it was given.
  const Case cases[] = {
      {"", "0"}, {"datawindow(processing=\"\")", "0"}, {"datawindow(processing=1)", "1"}, {"datawindow(units=0)", "0"}};
  for (const auto& c : cases) {
    dw::DataStore ds;
    ASSERT_EQ(ds.Create(std::string(c.header) + " table(column=(type=long name=a dbname=\"a\"))"), 1) << c.header;
    EXPECT_EQ(ds.Describe("DataWindow.Processing"), c.answer) << c.header;
    // Processing is fixed once the object exists: Modify must report an error for it, and the
    // answer afterwards is the one from before.
    EXPECT_NE(ds.Modify("DataWindow.Processing=''"), "") << c.header;
    EXPECT_NE(ds.Modify("datawindow.processing=2"), "") << c.header;
    EXPECT_EQ(ds.Describe("DataWindow.Processing"), c.answer) << c.header;
  }
}

TEST(Describe, WithoutObject) {
  dw::DataStore ds;
  // Without an object these two paths answer "", while the column count answers "!". A caller can
  // therefore use the empty answer to ask whether an object is loaded.
  EXPECT_EQ(ds.Describe("DataWindow.Processing"), "");
  EXPECT_EQ(ds.Describe("datawindow.syntax"), "");
  EXPECT_EQ(ds.Describe("DataWindow.Column.Count"), "!");
  EXPECT_EQ(ds.GetSQLSelect(), "");
  EXPECT_EQ(ds.TableProcedure(), "");
  // The refused Modify must not bring an object into being; the last check would then no longer
  // answer "".
  EXPECT_NE(ds.Modify("DataWindow.Table.Select=\"x\""), "");
  EXPECT_EQ(ds.Describe("DataWindow.Processing"), "");
}

TEST_F(DescribeModify, PainterSelectSurvivesWriteBack) {
  // The retrieve services read the statement and write it back between two
  // double quotes, without escaping the quotes inside it.
  std::string painter = dw_1.GetSQLSelect();
  ASSERT_NE(painter.find("PBSELECT("), std::string::npos);
  // The statement has to contain double quotes, or writing it back would not test how Modify finds
  // the end of an unescaped value.
  ASSERT_NE(painter.find('"'), std::string::npos);
  EXPECT_EQ(dw_1.Modify("DataWindow.Table.Select=\"" + painter + "\""), "");
  EXPECT_EQ(dw_1.GetSQLSelect(), painter);
  EXPECT_EQ(dw_1.Describe("DataWindow.Table.Select"), painter);
  // Comparing the whole syntax also shows that nothing outside the statement was touched.
  EXPECT_EQ(dw_1.Describe("datawindow.syntax"), objects::d_syslog_source());
}

TEST_F(DescribeModify, StatementForms) {
  struct Case {
    std::string modify;
    std::string select;     // expected GetSQLSelect afterwards
    std::string procedure;  // expected TableProcedure afterwards
  };
  // The hard case is a=" b="c": the inner text looks like the end of one value and the start of
  // another assignment, yet everything up to the last quote belongs to the statement. In '~t' the
  // tilde and the letter must stay two characters and not turn into a tab.
  const Case cases[] = {
      {"DataWindow.Table.Select=\"SELECT id FROM sys_log\"", "SELECT id FROM sys_log", ""},
      {"DataWindow.Table.Select=\"\"", "", ""},
      {"DataWindow.Table.Select=\"select \"a\" from t where b = 'x' and c = \"d\"\"",
       "select \"a\" from t where b = 'x' and c = \"d\"", ""},
      {"DataWindow.Table.Select=\"select '~t' from t\"", "select '~t' from t", ""},
      {"DataWindow.Table.Select=\"select * from t where a=\" b=\"c\"", "select * from t where a=\" b=\"c", ""},
      {"datawindow.table.select='select 1'", "select 1", ""},
      {"DataWindow.Table.Procedure=\"1 execute dbo.p_log;1 @a = :a\"", "", "1 execute dbo.p_log;1 @a = :a"},
      {"DataWindow.Table.Procedure=\"\"", "", ""},
  };
  for (const auto& c : cases) {
    // A new control per case, so that a procedure set in one does not carry over to the next.
    dw::DataWindowControl d;
    d.SetDataObject("d_syslog");
    std::string expected_select = c.select;
    // rfind with position 0 is a test for "starts with". Setting a procedure leaves the select
    // statement alone, so the one read before Modify is expected and c.select is not used.
    if (c.modify.rfind("DataWindow.Table.Procedure", 0) == 0) expected_select = d.GetSQLSelect();
    EXPECT_EQ(d.Modify(c.modify), "") << c.modify;
    EXPECT_EQ(d.GetSQLSelect(), expected_select) << c.modify;
    EXPECT_EQ(d.TableProcedure(), c.procedure) << c.modify;
    dw::DataWindowObject back;
    // The exported syntax has to protect the quotes inside the statement, or it would not parse
    // back to the same object.
    ASSERT_TRUE(dw::parse_syntax(d.Describe("datawindow.syntax"), &back).ok()) << c.modify;
    EXPECT_EQ(back, *d.object()) << c.modify;
  }
}

TEST_F(DescribeModify, DddwSettingsWrittenBack) {
  // The three settings as the drop-down retrieval writes them back.
  std::string name = dw_1.Describe("userid.dddw.name");
  std::string display = dw_1.Describe("userid.dddw.DisplayColumn");
  std::string data = dw_1.Describe("userid.dddw.DataColumn");
  std::shared_ptr<dw::DataWindowChild> child;
  ASSERT_EQ(dw_1.GetChild("userid", child), 1);
  // This row marks the child: a newly made one would have no rows.
  child->InsertRow(0);
  EXPECT_EQ(dw_1.Modify("userid.dddw.name='" + name + "'"), "");
  // The blank before the equals sign must be accepted.
  EXPECT_EQ(dw_1.Modify("userid.dddw.DisplayColumn ='" + display + "'"), "");
  EXPECT_EQ(dw_1.Modify("userid.dddw.DataColumn='" + data + "'"), "");
  EXPECT_EQ(dw_1.Describe("datawindow.syntax"), objects::d_syslog_source());
  std::shared_ptr<dw::DataWindowChild> again;
  ASSERT_EQ(dw_1.GetChild("userid", again), 1);
  EXPECT_EQ(again, child) << "the same name keeps the child and its rows";
  EXPECT_EQ(again->RowCount(), 1);
}

TEST_F(DescribeModify, SeveralAssignmentsAndErrors) {
  // A value can be bare, in single quotes or in double quotes, and more than one blank may
  // separate two assignments.
  EXPECT_EQ(dw_1.Modify("userid.width=600 userid.visible='0'  t_1.text=\"No.\""), "");
  EXPECT_EQ(dw_1.Describe("userid.width"), "600");
  EXPECT_EQ(dw_1.Describe("userid.visible"), "0");
  EXPECT_EQ(dw_1.Describe("t_1.text"), "No.");
  // ~h takes two hex digits and ~o three octal ones: 0x4E is "N" and octal 157 is 111, "o", so the
  // text reads "No." again.
  EXPECT_EQ(dw_1.Modify("userid.width=600 t_1.text='~h4E~o157.'"), "");
  EXPECT_EQ(dw_1.Describe("t_1.text"), "No.");

  // Taken after the changes above, so the width is 600 here. If "userid.width=1 nosuch.x=2" were
  // applied up to its error, the width would show as 1.
  const std::string before = dw_1.Describe("datawindow.syntax");
  for (const char* bad :
       {"nosuch.width=1", "userid.width=1 nosuch.x=2", "userid.width", "=1", "userid.bogus=1",
        "DataWindow.Table.UpdateWhere=5", "id.key=maybe", "userid.name=x", "userid.width='1", "DataWindow.Syntax=x",
        "userid.width='1' nosuch.x='2'", "userid.width=1 t_1.text='~h4'", ""}) {
    EXPECT_NE(dw_1.Modify(bad), "") << bad;
    EXPECT_EQ(dw_1.Describe("datawindow.syntax"), before) << bad << ": nothing changed";
  }
}

TEST_F(DescribeModify, ChangedDddwNameDropsChild) {
  ASSERT_TRUE(dw::register_object("d_user_list2", objects::d_user_list_source()).ok());
  std::shared_ptr<dw::DataWindowChild> child;
  ASSERT_EQ(dw_1.GetChild("userid", child), 1);
  // Gives the old child a row, so that a count of 0 later shows a new child and not the old one
  // under a new name.
  child->InsertRow(0);
  EXPECT_EQ(dw_1.Modify("userid.dddw.name='d_user_list2'"), "");
  ASSERT_EQ(dw_1.GetChild("userid", child), 1);
  EXPECT_EQ(child->DataObject(), "d_user_list2");
  EXPECT_EQ(child->RowCount(), 0);
  // Modify accepts a name that no object has. The column is then left without a child, and
  // GetChild clears the caller's pointer as it fails.
  EXPECT_EQ(dw_1.Modify("userid.dddw.name='nosuch'"), "");
  EXPECT_EQ(dw_1.GetChild("userid", child), -1);
  EXPECT_EQ(child, nullptr);
  dw::unregister_object("d_user_list2");
}

TEST_F(DescribeModify, GetChildOnlyForDddwColumns) {
  // Starts out non-null, so that the null afterwards proves that the failing GetChild cleared it.
  auto child = std::make_shared<dw::DataWindowChild>(nullptr, "x");
  EXPECT_EQ(dw_1.GetChild("computername", child), -1);
  EXPECT_EQ(child, nullptr);
  EXPECT_EQ(dw_1.GetChild("nosuch", child), -1);
  ASSERT_EQ(dw_1.GetChild("USERID", child), 1);
  EXPECT_EQ(child->DataObject(), "d_user_list");
  EXPECT_EQ(child->Describe("DataWindow.Column.Count"), "5");
  EXPECT_EQ(child->GetSQLSelect(), "SELECT ID, Code, Name, EmployeeID, GroupID FROM sys_user");
  EXPECT_EQ(child->parent(), &dw_1);
}

}  // namespace

namespace {

// The walk over a control's drop-down columns that the client's
// of_retrievealldddw makes, on d_syslog and on variations of it.
std::vector<std::string> dddw_columns(dw::DataWindow& adw) {
  std::vector<std::string> found;
  // atol turns the answer "!" into 0, so the loop does not run for a control without an object.
  long count = std::atol(adw.Describe("DataWindow.Column.Count").c_str());
  for (long i = 1; i <= count; ++i) {
    std::string col = adw.Describe("#" + std::to_string(i) + ".Name");
    // The answer has to be exactly "1". A visible property with an expression, such as "1~tif(id >
    // 0, 1, 0)", is a different text, and the column is passed over.
    if (adw.Describe(col + ".visible") != "1") continue;
    if (std::atol(adw.Describe(col + ".width").c_str()) <= 0) continue;
    if (std::atol(adw.Describe(col + ".height").c_str()) <= 0) continue;
    if (adw.Describe(col + ".Edit.Style") != "dddw") continue;
    std::string name = adw.Describe(col + ".dddw.name");
    std::string display = adw.Describe(col + ".dddw.DisplayColumn");
    std::string data = adw.Describe(col + ".dddw.DataColumn");
    // Writes back what was just read, which must succeed and leave the child available to GetChild
    // below.
    EXPECT_EQ(adw.Modify(col + ".dddw.name='" + name + "'"), "");
    EXPECT_EQ(adw.Modify(col + ".dddw.DisplayColumn ='" + display + "'"), "");
    EXPECT_EQ(adw.Modify(col + ".dddw.DataColumn='" + data + "'"), "");
    std::shared_ptr<dw::DataWindowChild> child;
    // A column whose drop-down names an unregistered object passes the tests above but has no
    // child, so it is left out here.
    if (adw.GetChild(col, child) == 1) found.push_back(col + ":" + child->DataObject());
  }
  return found;
}

TEST(DropDownWalk, FindsVisibleDddwColumnsOnly) {
  ASSERT_TRUE(objects::register_objects().ok());
  struct Case {
    const char* modify;
    std::vector<std::string> found;
  };
  // The first case, with no change, is the base: userid alone is found. computername comes after
  // userid in the column order, so it is second in the result once it is a drop-down.
  const Case cases[] = {
      {"", {"userid:d_user_list"}},
      {"userid.visible='0'", {}},
      {"userid.visible=\"1~tif(id > 0, 1, 0)\"", {}},
      {"userid.width=0", {}},
      {"userid.height=0", {}},
      {"computername.dddw.name='d_user_list' computername.dddw.displaycolumn='name' computername.dddw.datacolumn='id'",
       {"userid:d_user_list", "computername:d_user_list"}},
      {"userid.dddw.name='nosuch'", {}},
  };
  for (const auto& c : cases) {
    dw::DataWindowControl d;
    d.SetDataObject("d_syslog");
    // An empty text is skipped because Modify reports an error for it.
    if (*c.modify) {
      ASSERT_EQ(d.Modify(c.modify), "") << c.modify;
    }
    EXPECT_EQ(dddw_columns(d), c.found) << c.modify;
  }
  // d_user_list has columns but no drop-downs, so the walk runs and finds nothing.
  dw::DataWindowControl none;
  none.SetDataObject("d_user_list");
  EXPECT_TRUE(dddw_columns(none).empty());
}

}  // namespace

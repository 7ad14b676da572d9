// The console against the real data server: each button's log lines and
// message boxes, the ensure step, saving, the dynamic SQL panel, a server
// that goes away in the middle of a session, and a screenshot.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "console/application.h"
#include "console/datawindow_view.h"
#include "console/messagebox_dialog.h"
#include "console/multiline_edit.h"
#include "console/report.h"
#include "console/w_test.h"
#include "platform/messagebox.h"
#include "support/server_process.h"

using console::w_test;
using quilltest::ServerProcess;

namespace {

// Splits at each CRLF and keeps empty pieces: "a\r\nb" gives two lines, and an empty text gives
// one empty line rather than none. Size checks on the log rely on this.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (true) {
    std::size_t crlf = text.find("\r\n", at);
    lines.push_back(text.substr(at, crlf == std::string::npos ? std::string::npos : crlf - at));
    if (crlf == std::string::npos) break;
    at = crlf + 2;
  }
  return lines;
}

// A compression line: prefix, compressed size, ",压缩前", size, ",压缩率", rate with two decimals, "%".
// Checks the rate against the two sizes; returns false when the line has another form.
::testing::AssertionResult IsCompressionLine(const std::string& line, const std::string& prefix) {
  // The prefix becomes part of the regular expression, so a prefix with special characters would
  // need escaping. The rate may carry a minus sign, because small data can grow when compressed:
  // 30 bytes from 20 give -50.00.
  std::smatch m;
  const std::regex re(prefix + "([0-9]+),压缩前([0-9]+),压缩率(-?[0-9]+\\.[0-9]{2})%");
  if (!std::regex_match(line, m, re)) return ::testing::AssertionFailure() << "not a compression line: " << line;
  const double compressed = std::stod(m[1]);
  const double uncompressed = std::stod(m[2]);
  char rate[64];
  // Formats the expected rate with the same two decimals and compares text, which avoids a
  // tolerance: 250 bytes from 1000 give 75.00.
  std::snprintf(rate, sizeof rate, "%.2f", (1.0 - compressed / uncompressed) * 100.0);
  if (m[3] != rate) return ::testing::AssertionFailure() << "rate " << m[3] << " for " << rate << " in " << line;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult IsTimedLine(const std::string& line, const std::string& before) {
  // The duration varies from run to run, so only its digits are matched. As above, the leading
  // text is used as a regular expression.
  if (std::regex_match(line, std::regex(before + "[0-9]+毫秒\\."))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected " << before << "<digits>毫秒. but got " << line;
}

// Runs one console against its own server for each test. SetUp starts the server, enters its data
// folder and opens the application, and TearDown undoes this in reverse. The helpers read results
// back from the widgets and from the recorded message boxes, so a test mostly clicks and compares.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh server and demo database for each test.
    server_ = std::make_unique<ServerProcess>();
    // The client reads System.ini from the working directory.
    old_cwd_ = std::filesystem::current_path();
    // This must come before open, which is when the settings file is looked up.
    std::filesystem::current_path(server_->data_dir());
    app_ = std::make_unique<console::quillclient_test>();
    app_->open("");
    w_ = app_->window();
    ASSERT_NE(console::g_quill, nullptr);
    // Simulated mouse clicks need a window that is really on screen, so wait until it is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w_));
  }
  void TearDown() override {
    // The application goes first, while its server and its working directory still exist.
    app_.reset();
    std::filesystem::current_path(old_cwd_);
    server_.reset();
  }

  void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
  std::vector<std::string> log() const { return split_lines(w_->mle_1->text()); }
  // Returns the texts recorded since the last clear. It also expects each title to be empty, so
  // tests that await a titled box read recorder_.calls() directly.
  std::vector<std::string> boxes() const {
    std::vector<std::string> texts;
    for (const auto& c : recorder_.calls()) {
      EXPECT_EQ(c.title, "") << c.text;
      texts.push_back(c.text);
    }
    return texts;
  }
  // Rows count from 1 as in the DataWindow, while the model counts from 0; field is already a
  // model column. The result is the displayed text, which for a drop-down column is the name
  // rather than the stored code.
  std::string shown(long row, int field) const {
    auto* m = w_->dw_1_view->model();
    return m->data(m->index(static_cast<int>(row - 1), field)).toString().toStdString();
  }
  // Finds the model column by control name, so the tests do not depend on the column order.
  // Returns -1 when no field has that name.
  int field_of(const char* control) const {
    const auto& f = w_->dw_1_view->model()->fields();
    for (std::size_t i = 0; i < f.size(); ++i)
      if (f[i].control == control) return static_cast<int>(i);
    return -1;
  }

  std::unique_ptr<ServerProcess> server_;
  std::filesystem::path old_cwd_;
  // Being a member, it is in place before SetUp opens the console, so boxes shown while opening
  // are recorded as well.
  platform::ScopedMessageBoxRecorder recorder_;
  std::unique_ptr<console::quillclient_test> app_;
  // Belongs to app_ and must be fetched again whenever app_ is replaced, as
  // reopen_with_changed_setting does.
  w_test* w_ = nullptr;
};

TEST_F(ConsoleTest, RetrieveLogsTransferAndShowsTheOperatorsNames) {
  // Taken before the click, since the upload figures checked below refer to this text.
  const std::string syntax = w_->dw_1.Describe("datawindow.syntax");
  click(w_->cb_4);
  const auto lines = log();
  ASSERT_EQ(lines.size(), 4u) << w_->mle_1->text();
  EXPECT_EQ(lines[0], "开始检索DW数据...");
  EXPECT_TRUE(IsCompressionLine(lines[1], "检索DW数据期间上传压缩后数据"));
  EXPECT_TRUE(IsCompressionLine(lines[2], "检索DW数据期间下载压缩后数据"));
  EXPECT_TRUE(IsTimedLine(lines[3], "检索DW数据6条,共耗时"));
  EXPECT_EQ(boxes(), std::vector<std::string>{"检索成功!"});
  // The upload figures are those of the syntax before the call: its length in characters.
  EXPECT_NE(lines[1].find(",压缩前" + std::to_string(platform::len(syntax)) + ","), std::string::npos);

  ASSERT_EQ(w_->dw_1.RowCount(), 6);
  // The view's model is checked separately from the DataWindow, to show that the new rows reached
  // the table on screen.
  ASSERT_EQ(w_->dw_1_view->model()->rowCount(), 6);
  // The server filled the operator column's drop-down child with the log's rows.
  const int op = field_of("userid");
  EXPECT_EQ(shown(1, op), "管理员");
  EXPECT_EQ(shown(2, op), "张三");
  EXPECT_EQ(shown(3, op), "李四");
  EXPECT_EQ(shown(5, op), "王五");
  EXPECT_EQ(shown(6, 0), "6") << "row number";
  EXPECT_EQ(shown(2, field_of("computername")), "PC-ZHANG");
  EXPECT_EQ(shown(2, field_of("operdate")), "2026-01-05 09:12:41");

  // The window after a retrieve, for the record.
  QApplication::processEvents();
  const QString png = QString::fromUtf8(QUILL_BUILD_DIR) + "/console_after_retrieve.png";
  const QPixmap shot = w_->grab();
  ASSERT_TRUE(shot.save(png, "PNG"));
  // Reading the picture back from disk shows that a complete image was written.
  EXPECT_EQ(QImage(png).size(), w_->size());
}

// The operator column shows the users' names whichever of the two retrieves comes first.
TEST_F(ConsoleTest, TheOperatorColumnShowsNamesAfterBothRetrieves) {
  for (QPushButton* first : {w_->cb_6, w_->cb_4}) {
    SCOPED_TRACE(first == w_->cb_6 ? "child first" : "parent first");
    w_->dw_1.SetDataObject("d_pro");  // start over: the ensure step sets d_syslog again
    click(first);
    // Clicks whichever of the two buttons was not clicked first, so the loop covers both orders.
    click(first == w_->cb_6 ? w_->cb_4 : w_->cb_6);
    ASSERT_EQ(w_->dw_1.RowCount(), 6);
    const int op = field_of("userid");
    EXPECT_EQ(shown(1, op), "管理员");
    EXPECT_EQ(shown(2, op), "张三");
    EXPECT_EQ(shown(3, op), "李四");
    EXPECT_EQ(shown(5, op), "王五");
  }
}

TEST_F(ConsoleTest, RetrieveTheDropDownChildLogsNoDownloadLine) {
  click(w_->cb_6);
  const auto lines = log();
  // Start line, upload line and timed line; a retrieve of the parent logs four lines because it
  // adds a download line.
  ASSERT_EQ(lines.size(), 3u) << w_->mle_1->text();
  EXPECT_EQ(lines[0], "开始检索DDDW数据...");
  EXPECT_TRUE(IsCompressionLine(lines[1], "检索DDDW数据期间上传压缩后数据"));
  EXPECT_TRUE(IsTimedLine(lines[2], "检索DDDW数据4条,共耗时"));
  EXPECT_EQ(boxes(), std::vector<std::string>{"检索成功!"});
  std::shared_ptr<datawindow::DataWindowChild> child;
  // The child is reached through the column that shows it, and its four rows are the users, not
  // the log entries.
  ASSERT_EQ(w_->dw_1.GetChild("userid", child), 1);
  EXPECT_EQ(child->RowCount(), 4);
  EXPECT_EQ(child->GetItemString(2, "name"), "张三");
}

TEST_F(ConsoleTest, SaveWithNothingChangedOnlySaysSo) {
  click(w_->cb_3);
  // The check for changes comes before the start line is logged, so even that line is missing.
  EXPECT_EQ(w_->mle_1->text(), "");
  EXPECT_EQ(boxes(), std::vector<std::string>{"没有数据变动，无需保存！"});
}

TEST_F(ConsoleTest, AddEditSaveThenRetrieveShowsTheSavedRow) {
  // Nothing has been retrieved yet, so the added row is the only one and has index 0 in the model.
  click(w_->cb_1);
  ASSERT_EQ(w_->dw_1.RowCount(), 1);
  auto* model = w_->dw_1_view->model();
  // Typed into the cells: pending edits until the save's AcceptText takes the last one.
  ASSERT_TRUE(model->setData(model->index(0, field_of("userid")), "3"));
  ASSERT_TRUE(model->setData(model->index(0, field_of("computername")), "PC-测试"));
  ASSERT_TRUE(model->setData(model->index(0, field_of("functionname")), "w_console"));
  ASSERT_TRUE(model->setData(model->index(0, field_of("operaction")), "保存"));
  // Earlier cells were taken over as the next one was edited, but the last one is still pending.
  // The save must accept it, or the value of operaction would be lost.
  ASSERT_TRUE(w_->dw_1.HasPendingEdit());
  click(w_->cb_3);
  auto lines = log();
  ASSERT_EQ(lines.size(), 3u) << w_->mle_1->text();
  EXPECT_EQ(lines[0], "开始保存DW数据...");
  EXPECT_TRUE(IsCompressionLine(lines[1], "保存DW数据期间上传压缩后数据"));
  EXPECT_TRUE(IsTimedLine(lines[2], "保存DW数据1条,共耗时"));
  EXPECT_EQ(boxes(), std::vector<std::string>{"保存成功!"});

  // Saved: a second click finds nothing to save.
  recorder_.recorder().clear();
  click(w_->cb_3);
  EXPECT_EQ(boxes(), std::vector<std::string>{"没有数据变动，无需保存！"});
  // The log still holds the three lines of the first save, so the second click added none.
  EXPECT_EQ(log().size(), 3u);

  recorder_.recorder().clear();
  click(w_->cb_4);
  // Six demo rows plus the saved one; it comes back as the last row.
  ASSERT_EQ(w_->dw_1.RowCount(), 7);
  const long row = 7;
  EXPECT_EQ(shown(row, field_of("computername")), "PC-测试");
  EXPECT_EQ(shown(row, field_of("operaction")), "保存");
  // The stored value is the 3 typed above; the drop-down child turns it into the user's name.
  EXPECT_EQ(shown(row, field_of("userid")), "李四");
  EXPECT_FALSE(shown(row, field_of("id")).empty()) << "the database gave the row its id";
}

// A saved new row holds the id and OPERDATE the database gave it, so that
// deleting it and saving again succeeds (and the row leaves the database).
TEST_F(ConsoleTest, AddSaveThenDeleteAndSaveAgainSucceeds) {
  click(w_->cb_1);
  ASSERT_EQ(w_->dw_1.RowCount(), 1);
  auto* model = w_->dw_1_view->model();
  ASSERT_TRUE(model->setData(model->index(0, field_of("userid")), "2"));
  ASSERT_TRUE(model->setData(model->index(0, field_of("computername")), "PC-再存"));
  ASSERT_TRUE(model->setData(model->index(0, field_of("opercontent")), "添加后删除"));
  click(w_->cb_3);
  ASSERT_EQ(boxes(), std::vector<std::string>{"保存成功!"});
  // Without these values in the row, the later delete could not identify the record in the
  // database.
  EXPECT_FALSE(shown(1, field_of("id")).empty()) << "the row holds its database id";
  EXPECT_FALSE(shown(1, field_of("operdate")).empty()) << "and the OPERDATE the database filled in";

  recorder_.recorder().clear();
  click(w_->cb_2);
  // Deleting removes the row from the DataWindow at once, but the database changes only with the
  // save that follows.
  ASSERT_EQ(w_->dw_1.RowCount(), 0);
  click(w_->cb_3);
  EXPECT_EQ(boxes(), std::vector<std::string>{"保存成功!"}) << w_->mle_1->text();

  recorder_.recorder().clear();
  click(w_->cb_4);
  EXPECT_EQ(w_->dw_1.RowCount(), 6) << "the demo rows alone: the saved row was deleted";
  for (long r = 1; r <= w_->dw_1.RowCount(); ++r) EXPECT_NE(shown(r, field_of("computername")), "PC-再存");
}

// Keys typed by a user: each one goes to the widget that has the focus when it is pressed.
void type_into_focus(const QString& keys) {
  for (QChar ch : keys) {
    // The focus is looked up again for each key, because the first key may open an editor that
    // takes the focus. Characters must be in Latin-1, as toLatin1 cannot convert others.
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr) << "no widget has the focus";
    QTest::keyClick(target, ch.toLatin1());
  }
}
void press_on_focus(Qt::Key key) {
  QWidget* target = QApplication::focusWidget();
  ASSERT_NE(target, nullptr) << "no widget has the focus";
  QTest::keyClick(target, key);
}

// A click where the user points: on the topmost widget there (an open editor, say).
void click_at(QPoint global) {
  // Looks for the widget on top at that point instead of assuming the table, since after a first
  // click an editor may cover the cell.
  QWidget* target = QApplication::widgetAt(global);
  ASSERT_NE(target, nullptr);
  QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFromGlobal(global));
}

// Two clicks on a cell of the new row, the second while the first still counts
// as recent, then typing at once: every key lands in the new row's cells.
TEST_F(ConsoleTest, TypingAfterTwoQuickClicksOnTheNewRowEditsTheNewRow) {
  // A negative between_clicks_ms means there is no second click, and 0 for before_typing_ms means
  // typing starts without a wait.
  struct Timing {
    const char* name;
    int between_clicks_ms;
    int before_typing_ms;
  };
  const Timing timings[] = {{"0.2 s apart, typing at once", 200, 0},
                            {"0.2 s apart, typing after 0.1 s", 200, 100},
                            {"one click, typing at once", -1, 0}};
  for (const Timing& t : timings) {
    SCOPED_TRACE(t.name);
    click(w_->cb_4);
    ASSERT_EQ(w_->dw_1.RowCount(), 6);
    const std::string row1_computer = w_->dw_1.GetItemString(1, "computername");
    const std::string row1_function = w_->dw_1.GetItemString(1, "functionname");
    // In a Qt item view, keys that reach the table instead of an editor can act as a search that
    // moves to a matching row. Row 1 must start with PC- too, so that stray keys would land there
    // and the checks below would notice.
    ASSERT_EQ(row1_computer.rfind("PC-", 0), 0u) << "row 1's text starts like the typed one";
    click(w_->cb_1);
    ASSERT_EQ(w_->dw_1.RowCount(), 7);
    ASSERT_EQ(w_->dw_1.GetRow(), 7);

    QTableView* table = w_->dw_1_view->table();
    // Row 7 of the DataWindow is index 6 in the model.
    const QModelIndex cell = w_->dw_1_view->model()->index(6, field_of("computername"));
    // The cell has to be scrolled into view first, or its rectangle could lie outside the viewport
    // and the click would miss it.
    table->scrollTo(cell);
    const QPoint at = table->viewport()->mapToGlobal(table->visualRect(cell).center());
    click_at(at);
    if (t.between_clicks_ms >= 0) {
      QTest::qWait(t.between_clicks_ms);
      click_at(at);
    }
    if (t.before_typing_ms > 0) QTest::qWait(t.before_typing_ms);
    type_into_focus("PC-TEST");
    // Tab closes the first cell and moves on to functionname, where the next keys are expected.
    press_on_focus(Qt::Key_Tab);
    type_into_focus("w_drive");
    press_on_focus(Qt::Key_Return);
    QApplication::processEvents();

    EXPECT_EQ(w_->dw_1.GetRow(), 7) << "the new row stays current";
    // Takes over a value that might still be pending, so the reads below see the final contents.
    ASSERT_EQ(w_->dw_1.AcceptText(), 1);
    EXPECT_EQ(w_->dw_1.GetItemString(7, "computername"), "PC-TEST");
    EXPECT_EQ(w_->dw_1.GetItemString(7, "functionname"), "w_drive");
    EXPECT_EQ(w_->dw_1.GetItemString(1, "computername"), row1_computer);
    EXPECT_EQ(w_->dw_1.GetItemString(1, "functionname"), row1_function);
    // Column 0 asks for the status of the whole row. It shows that row 1 was not touched, even by
    // an edit that put the same text back.
    EXPECT_EQ(w_->dw_1.GetItemStatus(1, 0), datawindow::RowStatus::NotModified);
    recorder_.recorder().clear();
  }
}

TEST_F(ConsoleTest, StoredProcedureButtonEmptiesTheTableUntilTheEnsureStep) {
  click(w_->cb_4);
  ASSERT_EQ(w_->dw_1.RowCount(), 6);
  // cb_5 empties the log, so the empty text expected further down shows that cb_10 logs nothing
  // itself.
  w_->cb_5->click();
  recorder_.recorder().clear();
  // Done twice, because the second click meets a DataWindow that already has no object.
  for (int i = 0; i < 2; ++i) {
    click(w_->cb_10);
    EXPECT_EQ(w_->dw_1.DataObject(), "d_pro");
    EXPECT_FALSE(w_->dw_1.HasObject());
    EXPECT_EQ(w_->dw_1_view->model()->rowCount(), 0);
  }
  EXPECT_EQ(w_->mle_1->text(), "");
  EXPECT_TRUE(boxes().empty());
  // Saving first sets d_syslog back, which is empty, so nothing is saved.
  click(w_->cb_3);
  EXPECT_EQ(w_->dw_1.DataObject(), "d_syslog");
  EXPECT_EQ(boxes(), std::vector<std::string>{"没有数据变动，无需保存！"});
  // Leaves d_syslog once more, to show that a retrieve restores it just as the save did.
  click(w_->cb_10);
  click(w_->cb_4);
  EXPECT_EQ(w_->dw_1.DataObject(), "d_syslog");
  EXPECT_EQ(w_->dw_1.RowCount(), 6);
}

TEST_F(ConsoleTest, SelectAndSyntaxButtonsReplaceTheLog) {
  w_->of_log("old line");
  click(w_->cb_8);
  const std::string select = w_->mle_1->text();
  // rfind with position 0 tests for a prefix: it returns 0 only when the text starts with SELECT.
  EXPECT_EQ(select.rfind("SELECT", 0), 0u) << select;
  EXPECT_NE(select.find("SYS_LOG"), std::string::npos);
  EXPECT_EQ(select.find("PBSELECT"), std::string::npos) << "the server converted the painter form";
  EXPECT_EQ(select.find("old line"), std::string::npos);
  w_->of_log("next");
  // The buttons replace the log, while of_log goes on appending after the new text.
  EXPECT_EQ(w_->mle_1->text(), select + "\r\nnext");

  click(w_->cb_7);
  const std::string syntax = w_->mle_1->text();
  datawindow::DataWindow dw;
  std::string error;
  // Creating a second DataWindow from the logged text shows that it is complete, valid syntax and
  // not an excerpt.
  EXPECT_EQ(dw.Create(syntax, &error), 1) << error;
  EXPECT_GE(dw.ColumnCount(), 7u);
  EXPECT_TRUE(boxes().empty());
}

struct PanelCase {
  const char* name;
  int radio;                         // 1..7
  std::vector<const char*> between;  // log lines between the start line and the timed line
  const char* box;
};

// Combines the fixture with the case table. Each case gets a new server and database, so the
// update, insert and delete cases cannot change the row count that another case expects.
class PanelTest : public ConsoleTest, public ::testing::WithParamInterface<PanelCase> {};

TEST_P(PanelTest, RunsTheStatementOfTheCheckedButton) {
  const PanelCase& c = GetParam();
  QRadioButton* radios[] = {w_->rb_1, w_->rb_2, w_->rb_3, w_->rb_4, w_->rb_5, w_->rb_6, w_->rb_7};
  click(radios[c.radio - 1]);
  click(w_->pb_1);
  const auto lines = log();
  // The start line and the timed line are there in each case; the result-set case adds one
  // compression line, making three.
  ASSERT_EQ(lines.size(), 2 + c.between.size()) << w_->mle_1->text();
  EXPECT_EQ(lines.front(), "开始执行动态SQL语句...");
  for (std::size_t i = 0; i < c.between.size(); ++i) EXPECT_TRUE(IsCompressionLine(lines[1 + i], c.between[i]));
  EXPECT_TRUE(IsTimedLine(lines.back(), "执行动态SQL语句成功,共耗时"));
  EXPECT_EQ(boxes(), std::vector<std::string>{c.box});
  // Only the fourth button returns a result set for dw_2. The data object and its view are checked
  // separately, since both must follow.
  EXPECT_EQ(w_->dw_2.Visible(), c.radio == 4);
  EXPECT_EQ(w_->dw_2_view->isVisible(), c.radio == 4);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, PanelTest,
    ::testing::Values(PanelCase{"RowCount", 1, {}, "6"},
                      // The one-column select asks for w_flow_work_new1111: no row, the not-found value.
                      PanelCase{"OneColumnOfNoRow", 2, {}, "\t"},
                      PanelCase{"TwoColumns", 3, {}, "打开窗口\r\n新建流程工作单"},
                      PanelCase{"ResultSet", 4, {"执行期间下载压缩后数据"}, "执行成功！"},
                      PanelCase{"Update", 5, {}, "执行成功!"}, PanelCase{"Insert", 6, {}, "执行成功!"},
                      PanelCase{"Delete", 7, {}, "执行成功!"}),
    [](const ::testing::TestParamInfo<PanelCase>& info) { return std::string(info.param.name); });

// A console whose System.ini has one setting changed: every call of the panel fails.
struct RefusedCase {
  const char* name;
  const char* key;  // the setting of System.ini that is changed
  const char* value;
};
// Pairs a radio button, counted from 1, with the box expected after its failure.
struct RefusedRun {
  int radio;
  const char* box;
};

class RefusedPanelTest : public ConsoleTest, public ::testing::WithParamInterface<RefusedCase> {
 protected:
  void reopen_with_changed_setting() {
    // SetUp has already opened a console with the original settings. It must be gone before the
    // file changes, and the new one reads the file when it opens.
    app_.reset();
    const std::filesystem::path ini = server_->data_dir() / "System.ini";
    std::ifstream in(ini, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const std::string key = std::string(GetParam().key) + "=";
    // The leading newline ties the key to the start of a line, so a longer key that ends the same
    // way does not match.
    const std::size_t at = text.find("\n" + key);
    ASSERT_NE(at, std::string::npos) << text;
    const std::size_t end = text.find("\r\n", at + 1);
    // Replaces from after the newline up to the CRLF, leaving both line ends alone. With at = 10
    // and "LogPass=abc", end is 22 and 22 - 10 - 1 = 11 characters go. If the last line has no
    // CRLF, the count is too large and replace stops at the end of the text.
    text.replace(at + 1, end - at - 1, key + GetParam().value);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the new console reads it.
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << text;
    app_ = std::make_unique<console::quillclient_test>();
    app_->open("");
    w_ = app_->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w_));
  }
};

TEST_P(RefusedPanelTest, AFailedCallLogsTheFailureAndShowsTheFailureBox) {
  reopen_with_changed_setting();
  // Texts are compared exactly: buttons 1 to 4 end with a full-width exclamation mark, 5 to 7 with
  // the ASCII one.
  const RefusedRun runs[] = {{1, "执行失败！"}, {2, "执行失败！"}, {3, "执行失败！"}, {4, "执行失败！"},
                             {5, "执行失败!"},  {6, "执行失败!"},  {7, "执行失败!"}};
  QRadioButton* radios[] = {w_->rb_1, w_->rb_2, w_->rb_3, w_->rb_4, w_->rb_5, w_->rb_6, w_->rb_7};
  for (const RefusedRun& r : runs) {
    SCOPED_TRACE("rb_" + std::to_string(r.radio));
    // All seven runs share one console, so the log and the recorded boxes are emptied before each
    // one.
    w_->cb_5->click();
    recorder_.recorder().clear();
    click(radios[r.radio - 1]);
    click(w_->pb_1);
    const auto lines = log();
    ASSERT_EQ(lines.size(), 2u) << w_->mle_1->text();
    EXPECT_EQ(lines[0], "开始执行动态SQL语句...");
    EXPECT_TRUE(IsTimedLine(lines[1], "执行动态SQL语句失败,共耗时"));
    const auto calls = recorder_.calls();
    // Other boxes may come before it, so only the last one is compared with the panel's own text.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().title, "");
    EXPECT_EQ(calls.back().text, r.box);
    EXPECT_FALSE(w_->dw_2.Visible());
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, RefusedPanelTest,
                         ::testing::Values(RefusedCase{"WrongPassword", "LogPass", "not-the-password"},
                                           RefusedCase{"MissingDatabase", "Database", "missing.db"}),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ConsoleTest, ResultSetRunShowsTheRowsInDw2) {
  click(w_->rb_4);
  click(w_->pb_1);
  ASSERT_TRUE(w_->dw_2.Visible());
  // The first run returns the six demo rows; the later run must return seven, replacing these rows
  // instead of adding to them.
  EXPECT_EQ(w_->dw_2.RowCount(), 6);
  EXPECT_EQ(w_->dw_2_view->model()->rowCount(), 6);
  EXPECT_EQ(w_->dw_2_view->title().toStdString(), "动态SQL返回的多行结果集");
  // The insert adds a row; a second result-set run shows it.
  click(w_->rb_6);
  click(w_->pb_1);
  click(w_->rb_4);
  click(w_->pb_1);
  EXPECT_TRUE(w_->dw_2.Visible());
  EXPECT_EQ(w_->dw_2.RowCount(), 7);
  int compression_lines = 0;
  // Adds 1 for each line that starts with the prefix. The log covers three runs, and the insert
  // between the two result sets contributes no such line.
  for (const auto& l : log()) compression_lines += l.rfind("执行期间下载压缩后数据", 0) == 0;
  EXPECT_EQ(compression_lines, 2);
}

TEST_F(ConsoleTest, AFailedResultSetRunLeavesDw2Hidden) {
  click(w_->rb_4);
  // The statement is changed after the button is checked. The button still decides how the result
  // is fetched, so this fails as a result-set run.
  w_->mle_3->setText("select * from no_such_table");
  click(w_->pb_1);
  const auto lines = log();
  ASSERT_EQ(lines.size(), 2u) << w_->mle_1->text();
  EXPECT_TRUE(IsTimedLine(lines[1], "执行动态SQL语句失败,共耗时"));
  const auto calls = recorder_.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().title, "");
  EXPECT_EQ(calls.back().text, "执行失败！");
  EXPECT_FALSE(w_->dw_2.Visible());
  EXPECT_FALSE(w_->dw_2_view->isVisible());
}

TEST_F(ConsoleTest, ASelectWithNoneOfTheSelectButtonsCheckedOnlyLogsTheStart) {
  click(w_->rb_5);
  // Leading spaces and capitals do not hide that this is a select. The checked button is not one
  // for selects, so nothing is executed and neither a timed line nor a box follows.
  w_->mle_3->setText("  SELECT count(*) from sys_log");
  click(w_->pb_1);
  EXPECT_EQ(w_->mle_1->text(), "开始执行动态SQL语句...");
  EXPECT_TRUE(boxes().empty());
}

TEST_F(ConsoleTest, AStatementThatFailsOnTheServer) {
  click(w_->rb_7);
  w_->mle_3->setText("delete from no_such_table");
  click(w_->pb_1);
  const auto lines = log();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(IsTimedLine(lines[1], "执行动态SQL语句失败,共耗时"));
  // The client's own box over the server's message, then the panel's.
  const auto calls = recorder_.calls();
  // Two boxes, in this order: the first carries the error code as its title and names the missing
  // table, the second has no title.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].title, "-1");
  EXPECT_NE(calls[0].text.find("no_such_table"), std::string::npos) << calls[0].text;
  EXPECT_EQ(calls[1].title, "");
  EXPECT_EQ(calls[1].text, "执行失败!");
}

TEST_F(ConsoleTest, AServerGoneMidSessionGivesTheErrorDialogAndTheWindowGoesOn) {
  click(w_->cb_4);
  ASSERT_EQ(w_->dw_1.RowCount(), 6);
  // Empties the log, so that the text compared after the failure comes from the second click
  // alone.
  w_->cb_5->click();
  recorder_.recorder().clear();

  // The console stays open and keeps its client; only the server process ends.
  server_->stop();
  click(w_->cb_4);
  auto calls = recorder_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].title, console::kRuntimeErrorTitle);
  EXPECT_NE(calls[0].text.find("cb_4"), std::string::npos) << calls[0].text;
  EXPECT_EQ(calls[0].icon, platform::Icon::StopSign);
  // The failed call ends the button's script, so the start line is followed by neither a
  // compression line nor a timed line.
  EXPECT_EQ(w_->mle_1->text(), "开始检索DW数据...") << "nothing after the failed call ran";
  EXPECT_EQ(w_->dw_1.RowCount(), 6) << "the rows stay";
  EXPECT_TRUE(w_->isVisible());

  // The same window and client are used again without reopening, and the six rows show that the
  // server's data survived the stop.
  server_->restart();
  recorder_.recorder().clear();
  click(w_->cb_4);
  EXPECT_EQ(boxes(), std::vector<std::string>{"检索成功!"});
  EXPECT_TRUE(IsTimedLine(log().back(), "检索DW数据6条,共耗时"));
}

TEST_F(ConsoleTest, ClosingTheWindowDestroysTheClientOnce) {
  EXPECT_EQ(app_->clients_destroyed(), 0);
  app_->window()->close();
  // The window is already closed here; this call releases the client and resets the global
  // pointer.
  app_->close();
  EXPECT_EQ(console::g_quill, nullptr);
  // Closing again must not destroy the client a second time, which the counter confirms.
  app_->close();
  EXPECT_EQ(app_->clients_destroyed(), 1);
}

}  // namespace

// w_test as it opens: every control's kind, place, caption and state, the
// tab order, fonts, the log writer and the function list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <cmath>
#include <string>
#include <vector>

#include "console/datawindow_view.h"
#include "console/multiline_edit.h"
#include "console/w_test.h"

using console::w_test;

namespace {

// Window units to pixels at 96 DPI.
int px_x(int units) { return static_cast<int>(std::lround(units * 7.0 / 32.0)); }
// Vertical units are quarter pixels, so 1204 units give 301.
int px_y(int units) { return static_cast<int>(std::lround(units / 4.0)); }

// A row of kLayout describes a control right after opening. Coordinates are in window units and
// relative to the window, so px_x and px_y must convert them before they meet Qt geometry.
struct Expected {
  const char* name;
  const char* kind;  // Qt class (DataWindowView and MultiLineEdit by their base)
  // nullptr skips the comparison, as for mle_2, while an empty string is compared and demands an
  // empty caption.
  const char* caption;
  int x, y, w, h;
  int tab;
  bool enabled;
  bool visible;
};

// The window's controls as the console's design gives them (units).
const Expected kLayout[] = {
    {"st_5", "QLabel", "其他功能暂不演示，两层下所有数据操作功能够已经基本开发完毕。", 55, 1204, 1655, 56, 0, true,
     true},
    {"cb_10", "QPushButton", "检索存储过程dw", 1047, 972, 453, 100, 50, true, true},
    {"cb_8", "QPushButton", "获得SQLSELECT", 1120, 1076, 439, 100, 40, true, true},
    {"cb_7", "QPushButton", "通过sql获得dw语法", 507, 972, 539, 100, 30, true, true},
    {"dw_2", "QFrame", "动态SQL返回的多行结果集", 485, 8, 3273, 872, 20, true, false},
    {"st_4", "QLabel", "为了大家都能测试，防止乱执行SQL清空数据，此处不允许修改SQL。", 3625, 1184, 334, 348, 0, true,
     true},
    {"st_3", "QLabel", "说明：支持selectblob和updateblob语句，均采用压缩传输，再此不做演示。", 1783, 1460, 1915, 56, 0,
     true, true},
    {"rb_7", "QRadioButton", "DELETE 语句", 2912, 1376, 407, 72, 0, true, true},
    {"rb_6", "QRadioButton", "INSERT 语句", 2505, 1372, 407, 72, 0, true, true},
    {"rb_5", "QRadioButton", "UPDATE 语句", 2066, 1372, 407, 72, 0, true, true},
    {"rb_4", "QRadioButton", "select返回多行结果集", 3173, 1304, 599, 72, 0, true, true},
    {"rb_3", "QRadioButton", "select某几列", 2779, 1304, 379, 72, 0, true, true},
    {"rb_2", "QRadioButton", "select某一列", 2386, 1304, 379, 72, 0, true, true},
    {"rb_1", "QRadioButton", "获取行数", 2066, 1304, 343, 72, 0, true, true},
    {"pb_1", "QPushButton", "执行动态SQL语句", 3625, 964, 325, 196, 50, true, true},
    {"mle_3", "QPlainTextEdit", "select count(*) from sys_log", 1792, 968, 1815, 324, 50, true, true},
    {"cbx_2", "QCheckBox", "全程启用数据压缩传输", 2455, 892, 617, 72, 0, false, true},
    {"cb_6", "QPushButton", "检索dddw", 768, 1076, 343, 100, 40, true, true},
    {"st_2", "QLabel", "多层构架支持的函数列表：", 73, 1488, 1371, 56, 0, true, true},
    {"mle_2", "QPlainTextEdit", nullptr, 59, 1556, 3899, 628, 40, true, true},
    {"st_1", "QLabel", "说明：支持自动检索dddw，检索dw后请看“操作员列”。", 78, 1404, 1371, 56, 0, true, true},
    {"cb_5", "QPushButton", "清空", 3781, 2180, 165, 92, 30, true, true},
    {"cb_4", "QPushButton", "检索dw", 416, 1076, 343, 100, 40, true, true},
    {"cb_3", "QPushButton", "保存DW", 64, 1076, 343, 100, 40, true, true},
    {"cb_2", "QPushButton", "删除", 283, 972, 224, 100, 40, true, true},
    {"cb_1", "QPushButton", "添加", 59, 972, 224, 100, 50, true, true},
    {"cbx_1", "QCheckBox", "全程启用数据压缩传输", 105, 1316, 617, 72, 0, false, true},
    {"mle_1", "QPlainTextEdit", "", 59, 2264, 3899, 500, 30, true, true},
    {"dw_1", "QFrame", "", 9, 8, 3968, 864, 10, true, true},
    {"gb_1", "QGroupBox", "DW或者datastore数据操作功能", 46, 896, 1682, 592, 20, true, true},
    {"gb_2", "QGroupBox", "性能监视区：", 23, 2192, 3963, 604, 40, true, true},
    {"gb_3", "QGroupBox", "动态SQL功能，支持所有动态SQL语句", 1755, 896, 2213, 644, 30, true, true},
};

// Finds the caption by trying each widget type in turn; QAbstractButton covers push buttons, check
// boxes and radio buttons at once. Other types give "?", which matches no caption in kLayout, so a
// new kind of control needs a branch here.
QString caption_of(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  if (auto* m = dynamic_cast<console::MultiLineEdit*>(w)) return QString::fromStdString(m->text());
  if (auto* d = dynamic_cast<console::DataWindowView*>(w)) return d->title();
  return "?";
}

// Each test gets a window of its own, so log lines, rows and radio choices left by one test do not
// reach the next.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w_ = std::make_unique<w_test>();
    w_->open();
    w_->show();
    // Visibility, focus and scrolling need a window that is really shown. When the wait fails, the
    // fatal assertion keeps the test body from running.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w_.get()));
  }
  QWidget* control(const char* name) const {
    // Searching direct children skips widgets nested inside a control, such as the table within a
    // view.
    return w_->findChild<QWidget*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
  }
  std::unique_ptr<w_test> w_;
};

TEST_F(WindowTest, EveryControlHasItsKindPlaceCaptionAndState) {
  for (const Expected& e : kLayout) {
    SCOPED_TRACE(e.name);
    QWidget* w = control(e.name);
    // A missing control ends the whole test, since the checks below dereference the pointer.
    ASSERT_NE(w, nullptr);
    // inherits follows the class chain, so a MultiLineEdit passes as the QPlainTextEdit it derives
    // from.
    EXPECT_TRUE(w->inherits(e.kind)) << w->metaObject()->className();
    // Position and size are rounded separately: st_5 at 55, 1204 with size 1655 by 56 becomes 12,
    // 301 with 362 by 14 pixels.
    EXPECT_EQ(w->geometry(), QRect(px_x(e.x), px_y(e.y), px_x(e.w), px_y(e.h)));
    if (e.caption) {
      EXPECT_EQ(caption_of(w).toStdString(), e.caption);
    }
    EXPECT_EQ(w->isEnabled(), e.enabled);
    // isVisible also depends on the parent, so this holds because SetUp has shown the window; dw_2
    // is the one control expected hidden.
    EXPECT_EQ(w->isVisible(), e.visible);
    if (e.tab == 0 && !w->inherits("QLabel") && !w->inherits("QGroupBox")) {
      EXPECT_FALSE(w->focusPolicy() & Qt::TabFocus) << "a control of tab order 0 is skipped by Tab";
    }
  }
  // Makes the table a complete list: a control added to the window without a row in kLayout fails
  // here.
  EXPECT_EQ(w_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(),
            static_cast<qsizetype>(std::size(kLayout)));
}

// Tab order 30, for example, belongs to cb_7, cb_5, mle_1 and gb_3; the group box drops out and
// the rest follow in declaration order. dw_1 stands again at the end to prove that Tab wraps
// round.
TEST_F(WindowTest, TabVisitsTheControlsByTheirTabOrder) {
  // Tab order, ties by declaration order; dw_2 is hidden, group boxes take no focus.
  const std::vector<std::string> expected = {"dw_1", "cb_7", "cb_5",  "mle_1", "cb_8",  "cb_6", "mle_2", "cb_4",
                                             "cb_3", "cb_2", "cb_10", "pb_1",  "mle_3", "cb_1", "dw_1"};
  // Without an active window QApplication::focusWidget returns null and the first check in the
  // loop fails.
  QApplication::setActiveWindow(w_.get());
  control("dw_1")->setFocus(Qt::TabFocusReason);
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Focus may sit on a widget inside a control, so the loop climbs until the parent is the
    // window and the name compared is the control's.
    QWidget* f = QApplication::focusWidget();
    ASSERT_NE(f, nullptr);
    while (f && f->parentWidget() != w_.get()) f = f->parentWidget();
    ASSERT_NE(f, nullptr);
    seen.push_back(f->objectName().toStdString());
    // The key goes to the widget that really holds the focus, not to the control found above. The
    // multi-line edits therefore have to pass Tab on instead of taking it as text.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_EQ(seen, expected);
}

TEST_F(WindowTest, WindowTitleSizeAndFonts) {
  EXPECT_EQ(w_->windowTitle().toStdString(), "仿Varo编程框架多层版（Quillworks）核心组件数据操作测试");
  EXPECT_EQ(w_->size(), QSize(px_x(4037), px_y(2916)));
  EXPECT_FALSE(w_->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(w_->windowFlags() & Qt::WindowMinimizeButtonHint);
  for (const Expected& e : kLayout) {
    // rfind with position 0 matches at the start of the name, so both DataWindow views are left
    // out of the font check.
    if (std::string(e.name).rfind("dw_", 0) == 0) continue;
    SCOPED_TRACE(e.name);
    QFont f = control(e.name)->font();
    ASSERT_FALSE(f.families().isEmpty());
    EXPECT_EQ(f.families().front(), "Tahoma");
    EXPECT_EQ(f.pointSize(), 9);
    EXPECT_EQ(f.weight(), QFont::Normal);
    // Where Tahoma is missing a fallback of the list draws the text.
    EXPECT_TRUE(f.families().contains(QFontInfo(f).family())) << QFontInfo(f).family().toStdString();
  }
}

TEST_F(WindowTest, ResizingMovesNoControl) {
  std::vector<QRect> before;
  for (const Expected& e : kLayout) before.push_back(control(e.name)->geometry());
  // Shrinking and then growing the window catches a layout that would move controls in either
  // direction. processEvents lets pending resize work finish before the geometry is read.
  w_->resize(400, 300);
  QApplication::processEvents();
  w_->resize(1600, 1000);
  QApplication::processEvents();
  for (std::size_t i = 0; i < std::size(kLayout); ++i)
    EXPECT_EQ(control(kLayout[i].name)->geometry(), before[i]) << kLayout[i].name;
}

TEST_F(WindowTest, OpensWithTheLogTableEmptyAndTheFirstStatement) {
  EXPECT_EQ(w_->dw_1.DataObject(), "d_syslog");
  EXPECT_TRUE(w_->dw_1.HasObject());
  EXPECT_EQ(w_->dw_1.RowCount(), 0);
  EXPECT_FALSE(w_->dw_2.HasObject());
  EXPECT_FALSE(w_->dw_2.Visible());
  EXPECT_TRUE(w_->dw_2_view->has_title_bar());
  EXPECT_FALSE(w_->dw_1_view->has_title_bar());
  EXPECT_EQ(w_->mle_1->text(), "");
  EXPECT_TRUE(w_->rb_1->isChecked());
  // Both boxes are checked and, by kLayout, disabled, so a user cannot clear them.
  EXPECT_TRUE(w_->cbx_1->isChecked());
  EXPECT_TRUE(w_->cbx_2->isChecked());
}

TEST_F(WindowTest, Dw2sTitleBarMinimisesAndMaximisesItInTheWindow) {
  // dw_2 opens hidden and has to be shown before its buttons can be clicked. The normal geometry
  // is taken afterwards as the reference for both restores.
  w_->dw_2.SetVisible(true);
  ASSERT_TRUE(w_->dw_2_view->isVisible());
  const QRect normal = w_->dw_2_view->geometry();
  auto* max = w_->dw_2_view->findChild<QToolButton*>("maximize");
  auto* min = w_->dw_2_view->findChild<QToolButton*>("minimize");
  ASSERT_NE(max, nullptr);
  ASSERT_NE(min, nullptr);
  QTest::mouseClick(max, Qt::LeftButton);
  // The view is a child of the window, so filling it means matching the window's own rect, from 0,
  // 0.
  EXPECT_EQ(w_->dw_2_view->geometry(), w_->rect());
  QTest::mouseClick(max, Qt::LeftButton);
  EXPECT_EQ(w_->dw_2_view->geometry(), normal);
  QTest::mouseClick(min, Qt::LeftButton);
  // The minimised view has to be lower than a quarter of its normal height: 218 pixels give 54 by
  // integer division.
  EXPECT_LT(w_->dw_2_view->height(), normal.height() / 4);
  EXPECT_FALSE(w_->dw_2_view->table()->isVisible());
  QTest::mouseClick(min, Qt::LeftButton);
  EXPECT_EQ(w_->dw_2_view->geometry(), normal);
  EXPECT_TRUE(w_->dw_2_view->table()->isVisible());
}

TEST_F(WindowTest, FunctionListHoldsEighteenLinesEachEndingInCrLf) {
  const std::string list = w_->mle_2->text();
  std::vector<std::string> lines;
  std::size_t at = 0;
  // Each pass cuts one line and steps over its two end characters. The loop ends when at reaches
  // the text's size, so a last line without CR LF fails as well.
  while (at < list.size()) {
    std::size_t crlf = list.find("\r\n", at);
    ASSERT_NE(crlf, std::string::npos) << "a line without CR LF at " << at;
    lines.push_back(list.substr(at, crlf - at));
    at = crlf + 2;
  }
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[0], "function long retrieve (datawindow as_dwname) //直接检索dw，支持构建sql后再检索");
  EXPECT_EQ(lines[2], "function long retrieve (datastore as_dwname)  //直接检索datastore，支持构建sql后再检索");
  EXPECT_EQ(lines[5], "function long retrieve (datawindowchild adw, any b[])//带检索参数检索dddw，b[]为检索参数数组");
  EXPECT_EQ(lines[17],
            "function long of_updateblob (string table_get, string column_get, blob lb_temp, string cond_get) "
            "//更新满足条件的某blob列的值，1成功 -1失败");
}

TEST_F(WindowTest, LogLinesAreJoinedByCrLfAndTheLastIsShown) {
  w_->of_log("first");
  EXPECT_EQ(w_->mle_1->text(), "first");
  for (int i = 0; i < 60; ++i) w_->of_log("line " + std::to_string(i));
  EXPECT_EQ(w_->mle_1->text().substr(0, 20), "first\r\nline 0\r\nline ");
  EXPECT_EQ(w_->mle_1->text().substr(w_->mle_1->text().size() - 9), "\r\nline 59");
  QScrollBar* bar = w_->mle_1->verticalScrollBar();
  // With nothing to scroll, value and maximum would both be 0 and the next check would prove
  // nothing.
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  // Clearing, then the next line starts without CR LF.
  QTest::mouseClick(w_->cb_5, Qt::LeftButton);
  EXPECT_EQ(w_->mle_1->text(), "");
  QTest::mouseClick(w_->cb_5, Qt::LeftButton);
  EXPECT_EQ(w_->mle_1->text(), "");
  w_->of_log("again");
  EXPECT_EQ(w_->mle_1->text(), "again");
}

TEST_F(WindowTest, RadioButtonsPutTheirStatementIntoTheDisplayOnlyEdit) {
  struct Case {
    QRadioButton* rb;
    const char* statement;
  };
  // rb_1 comes last: it is checked at opening and mle_3 already holds its statement, so clicked
  // first it would pass without any change.
  const Case cases[] = {
      {w_->rb_2, "select opercontent from sys_log where functionname='w_flow_work_new'"},
      {w_->rb_3, "select operaction,opercontent from sys_log where functionname='w_flow_work_new'"},
      {w_->rb_4, "select * from sys_log"},
      {w_->rb_5, "update sys_log set operaction='打开窗口_UPDATE' where functionname='w_flow_work_new'"},
      {w_->rb_6,
       "insert into sys_log(userid,computername,functionname,operaction) "
       "values(1,'computer123','w_124','新添加的数据！')"},
      {w_->rb_7, "delete from sys_log where computername='computer123'"},
      {w_->rb_1, "select count(*) from sys_log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    QTest::mouseClick(c.rb, Qt::LeftButton);
    EXPECT_TRUE(c.rb->isChecked());
    int checked = 0;
    for (QRadioButton* r : {w_->rb_1, w_->rb_2, w_->rb_3, w_->rb_4, w_->rb_5, w_->rb_6, w_->rb_7})
      checked += r->isChecked();
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(w_->mle_3->text(), c.statement);
  }
  EXPECT_EQ(w_->mle_1->text(), "") << "a radio button logs nothing";
  EXPECT_FALSE(w_->dw_2.Visible());
  // Typing into mle_3 changes nothing.
  w_->mle_3->setFocus();
  QTest::keyClicks(w_->mle_3, "drop table sys_log");
  EXPECT_EQ(w_->mle_3->text(), "select count(*) from sys_log");
}

TEST_F(WindowTest, AddAndDeleteRowsOfTheLogTable) {
  // Delete with no rows deletes nothing and shows nothing.
  QTest::mouseClick(w_->cb_2, Qt::LeftButton);
  EXPECT_EQ(w_->dw_1.RowCount(), 0);
  QTest::mouseClick(w_->cb_1, Qt::LeftButton);
  QTest::mouseClick(w_->cb_1, Qt::LeftButton);
  EXPECT_EQ(w_->dw_1.RowCount(), 2);
  EXPECT_EQ(w_->dw_1.GetRow(), 2) << "the appended row is current";
  // The engine counts rows from 1 and the Qt model from 0, so row 2 is index 1.
  EXPECT_EQ(w_->dw_1_view->table()->currentIndex().row(), 1);
  EXPECT_EQ(w_->dw_1_view->model()->rowCount(), 2);
  QTest::mouseClick(w_->cb_2, Qt::LeftButton);
  EXPECT_EQ(w_->dw_1.RowCount(), 1);
  EXPECT_EQ(w_->dw_1_view->model()->rowCount(), 1);
  // After another object was set, adding first sets d_syslog back (no rows), then appends one.
  w_->dw_1.SetDataObject("d_pro");
  EXPECT_FALSE(w_->dw_1.HasObject());
  QTest::mouseClick(w_->cb_1, Qt::LeftButton);
  EXPECT_EQ(w_->dw_1.DataObject(), "d_syslog");
  // One row, not two: the row left from before the object change is gone.
  EXPECT_EQ(w_->dw_1.RowCount(), 1);
}

}  // namespace

// The DataWindow view over the engine: headers, cells, formats, the
// drop-down column, pending edits and the current row.
#include <gtest/gtest.h>

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <memory>

#include "console/datawindow_view.h"
#include "datawindow/datawindow.h"
#include "platform/datetime.h"

using console::DataWindowView;
using datawindow::DataWindowChild;
using datawindow::DataWindowControl;
using datawindow::Value;

namespace {

// Each test drives a DataWindowControl and a view built over it, shown without a w_test around
// them. Changes made through the engine have to show in the model's cells, and edits made in the
// table have to arrive in the engine. Engine rows count from 1, model rows and columns from 0, so
// engine row 1 is model row 0.
class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dw_.SetDataObject("d_syslog");
    ASSERT_TRUE(dw_.HasObject());
    view_ = std::make_unique<DataWindowView>(dw_, QString());
    view_->resize(870, 216);
    view_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  }
  // The view works on dw_, so it is destroyed while the engine still exists; the member order
  // keeps the same rule.
  void TearDown() override { view_.reset(); }

  // Fills the userid column's drop-down child with users (id, name).
  std::shared_ptr<DataWindowChild> fill_users(std::vector<std::pair<long, const char*>> users) {
    std::shared_ptr<DataWindowChild> child;
    // A failure here is not fatal, so the null check below returns before the child is used.
    EXPECT_EQ(dw_.GetChild("userid", child), 1);
    if (!child) return nullptr;
    child->Reset();
    for (auto [id, name] : users) {
      // Row 0 asks for a new row at the end; the returned number is needed for the SetItem calls.
      long r = child->InsertRow(0);
      child->SetItem(r, "id", Value(id));
      child->SetItem(r, "name", Value(name));
    }
    return child;
  }
  long add_row(long userid, const char* computer, platform::DateTime when) {
    long r = dw_.InsertRow(0);
    dw_.SetItem(r, "userid", Value(userid));
    dw_.SetItem(r, "computername", Value(computer));
    dw_.SetItem(r, "operdate", Value(when));
    return r;
  }
  QString cell(int row, int column) const {
    return view_->model()->data(view_->model()->index(row, column)).toString();
  }
  // Looks the column up by control name, so tests do not depend on column positions; an unknown
  // name gives -1.
  int column_of(const char* control) const {
    const auto& f = view_->model()->fields();
    for (std::size_t i = 0; i < f.size(); ++i)
      if (f[i].control == control) return static_cast<int>(i);
    return -1;
  }

  DataWindowControl dw_;
  std::unique_ptr<DataWindowView> view_;
};

TEST_F(ViewTest, HeadersAndWidthsFollowTheObjectLeftToRight) {
  struct Col {
    const char* header;
    const char* control;
    int width_units;
  };
  const Col cols[] = {{"序号", "compute_1", 251},        {"操作员", "userid", 498},
                      {"计算机名", "computername", 352}, {"功能", "functionname", 622},
                      {"操作", "operaction", 635},       {"描述", "opercontent", 832},
                      {"操作日期", "operdate", 603},     {"ID", "id", 178}};
  auto* model = view_->model();
  ASSERT_EQ(model->columnCount(), static_cast<int>(std::size(cols)));
  for (int i = 0; i < model->columnCount(); ++i) {
    SCOPED_TRACE(cols[i].header);
    EXPECT_EQ(model->headerData(i, Qt::Horizontal).toString().toStdString(), cols[i].header);
    EXPECT_EQ(model->fields()[static_cast<std::size_t>(i)].control, cols[i].control);
    // Integer form of units * 7 / 32 rounded to the nearest pixel, by adding half the divisor: 251
    // units give 1773 / 32 = 55.
    EXPECT_EQ(view_->table()->columnWidth(i), (cols[i].width_units * 7 + 16) / 32);
  }
  EXPECT_EQ(view_->table()->verticalHeader()->defaultSectionSize(), 22) << "detail band of 88 units";
  EXPECT_FALSE(model->flags(model->index(0, 0)) & Qt::ItemIsEditable);
}

TEST_F(ViewTest, CellsShowRowNumbersFormatsAndTheUsersName) {
  fill_users({{1, "张三"}, {2, "李四"}});
  add_row(2, "pc-1", platform::DateTime{{2024, 3, 5}, {14, 7, 9, 0}});
  add_row(1, "pc-2", platform::DateTime{{2023, 12, 31}, {0, 0, 0, 0}});
  // Id 7 is missing from the two users, so its cell has no name to show.
  add_row(7, "pc-3", platform::DateTime{{2024, 1, 1}, {1, 2, 3, 0}});
  ASSERT_EQ(view_->model()->rowCount(), 3);
  EXPECT_EQ(cell(0, 0), "1");
  EXPECT_EQ(cell(2, 0), "3");
  EXPECT_EQ(cell(0, column_of("userid")).toStdString(), "李四");
  EXPECT_EQ(cell(1, column_of("userid")).toStdString(), "张三");
  EXPECT_EQ(cell(2, column_of("userid")), "7") << "no user with that id: the value itself";
  EXPECT_EQ(cell(0, column_of("operdate")), "2024-03-05 14:07:09");
  EXPECT_EQ(cell(1, column_of("computername")), "pc-2");
  // Deleting the first row renumbers the others.
  dw_.DeleteRow(1);
  EXPECT_EQ(view_->model()->rowCount(), 2);
  EXPECT_EQ(cell(0, 0), "1");
  EXPECT_EQ(cell(0, column_of("computername")), "pc-2");
}

TEST_F(ViewTest, TheViewReadsTheEngineInPlace) {
  add_row(1, "before", platform::DateTime{{2024, 1, 1}, {0, 0, 0, 0}});
  EXPECT_EQ(cell(0, column_of("computername")), "before");
  dw_.SetItem(1, "computername", Value("after"));
  EXPECT_EQ(cell(0, column_of("computername")), "after");
  // Redraw off: the view is told nothing until redraw is on again.
  dw_.SetRedraw(false);
  dw_.InsertRow(0);
  // The engine already has two rows here; the model keeps its old count until redraw returns.
  EXPECT_EQ(view_->model()->rowCount(), 1);
  dw_.SetRedraw(true);
  EXPECT_EQ(view_->model()->rowCount(), 2);
}

TEST_F(ViewTest, TypedTextIsAPendingEditUntilAcceptText) {
  add_row(1, "old", platform::DateTime{{2024, 1, 1}, {0, 0, 0, 0}});
  QTableView* table = view_->table();
  const QModelIndex idx = view_->model()->index(0, column_of("computername"));
  table->setCurrentIndex(idx);
  table->edit(idx);
  auto* editor = table->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  // Selecting all makes the typed text replace "old" instead of being added to it.
  editor->selectAll();
  QTest::keyClicks(editor, "pc-42");
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();  // the editor commits through a queued call
  EXPECT_TRUE(dw_.HasPendingEdit());
  EXPECT_EQ(dw_.GetText(), "pc-42");
  EXPECT_EQ(dw_.GetItemString(1, "computername"), "old") << "the row keeps its value until AcceptText";
  EXPECT_EQ(cell(0, column_of("computername")), "pc-42") << "the cell shows what was typed";
  EXPECT_EQ(dw_.AcceptText(), 1);
  EXPECT_EQ(dw_.GetItemString(1, "computername"), "pc-42");
  // Item 0 stands for the row as a whole. An inserted row that has been given values is
  // NewModified.
  EXPECT_EQ(dw_.GetItemStatus(1, 0), datawindow::RowStatus::NewModified);
}

TEST_F(ViewTest, MovingToAnotherRowAcceptsThePendingEdit) {
  add_row(1, "a", platform::DateTime{{2024, 1, 1}, {0, 0, 0, 0}});
  add_row(1, "b", platform::DateTime{{2024, 1, 1}, {0, 0, 0, 0}});
  const int col = column_of("computername");
  // setData on the model leaves a pending edit without opening an editor, so the row change alone
  // has to accept it.
  ASSERT_TRUE(view_->model()->setData(view_->model()->index(0, col), "edited"));
  EXPECT_TRUE(dw_.HasPendingEdit());
  view_->table()->setCurrentIndex(view_->model()->index(1, col));
  EXPECT_EQ(dw_.GetRow(), 2);
  EXPECT_FALSE(dw_.HasPendingEdit());
  EXPECT_EQ(dw_.GetItemString(1, "computername"), "edited");
}

TEST_F(ViewTest, TheOperatorIsChosenFromADropDownListOfUsers) {
  fill_users({{1, "张三"}, {2, "李四"}, {3, "王五"}});
  add_row(1, "pc", platform::DateTime{{2024, 1, 1}, {0, 0, 0, 0}});
  QTableView* table = view_->table();
  const QModelIndex idx = view_->model()->index(0, column_of("userid"));
  table->setCurrentIndex(idx);
  table->edit(idx);
  auto* box = table->findChild<QComboBox*>();
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->count(), 3);
  EXPECT_EQ(box->itemText(0).toStdString(), "张三");
  EXPECT_EQ(box->currentText().toStdString(), "张三") << "the current user is selected";
  box->setCurrentIndex(2);
  // Choosing an entry in code changes the box alone. Handing it to the delegate writes the choice
  // to the model as a finished edit would.
  table->itemDelegate()->setModelData(box, view_->model(), idx);
  table->closePersistentEditor(idx);
  EXPECT_TRUE(dw_.HasPendingEdit());
  // The pending text is the user's id, while the cell shows the name that belongs to it.
  EXPECT_EQ(dw_.GetText(), "3");
  EXPECT_EQ(cell(0, column_of("userid")).toStdString(), "王五");
  EXPECT_EQ(dw_.AcceptText(), 1);
  EXPECT_EQ(dw_.GetItemNumber(1, "userid"), 3.0);
}

// A key that cannot edit the current cell (the row number) moves to no other row.
TEST_F(ViewTest, AKeyOnACellThatCannotBeEditedMovesNothing) {
  // The second row matches both keys tried below, "2" by its row number and "p" by the start of
  // its computer name; "zz" in this row matches neither.
  add_row(1, "zz", platform::DateTime{{2024, 1, 1}, {0, 0, 0, 0}});
  add_row(1, "pc-2", platform::DateTime{{2024, 1, 1}, {0, 0, 0, 0}});
  QTableView* table = view_->table();
  table->setFocus();
  table->setCurrentIndex(view_->model()->index(0, 0));
  for (const char* keys : {"2", "p"}) {
    SCOPED_TRACE(keys);
    // In Qt a key that opens no editor can start a search that moves the current cell to a
    // matching row; that would also change the engine's row.
    QTest::keyClicks(table, keys);
    EXPECT_EQ(table->currentIndex().row(), 0);
    EXPECT_EQ(dw_.GetRow(), 1);
    EXPECT_EQ(table->findChild<QLineEdit*>(), nullptr) << "no editor opened";
  }
}

TEST_F(ViewTest, TheEnginesCurrentRowIsTheViewsCurrentRow) {
  for (int i = 0; i < 50; ++i) add_row(1, "pc", platform::DateTime{{2024, 1, 1}, {0, 0, 0, 0}});
  // At 22 pixels a row, the 216 pixel high view holds fewer than ten rows, so row 40 needs
  // scrolling.
  dw_.ScrollToRow(40);
  EXPECT_EQ(view_->table()->currentIndex().row(), 39);
  EXPECT_GT(view_->table()->verticalScrollBar()->value(), 0) << "row 40 was scrolled into view";
  // The other direction: choosing model row 4 in the table has to make row 5 current in the
  // engine.
  view_->table()->setCurrentIndex(view_->model()->index(4, 2));
  EXPECT_EQ(dw_.GetRow(), 5);
}

TEST_F(ViewTest, AnObjectChangeRebuildsTheColumns) {
  dw_.SetDataObject("d_user_list");
  ASSERT_EQ(view_->model()->columnCount(), 5);
  EXPECT_EQ(view_->model()->headerData(0, Qt::Horizontal).toString().toStdString(), "姓名");
  // No object comes from the name d_pro, so the columns built for d_user_list have to go too.
  dw_.SetDataObject("d_pro");
  EXPECT_EQ(view_->model()->columnCount(), 0);
  EXPECT_EQ(view_->model()->rowCount(), 0);
}

}  // namespace

// The DataWindow control of the console: a Qt view over the engine's buffers.
//
// DataWindowModel presents a datawindow::DataWindowControl as a table: one
// column for each visible column or compute control of the detail band, left
// to right by x, under the header band's text of the same name plus "_t" (or
// at the same x); one row for each row of the primary buffer. It reads the
// engine's buffers in place at paint time (no copy of the rows), so a view of
// 100,000 rows costs what the rows cost. Cells show GetDisplayText: formats,
// the row number of getrow(), and for a drop-down DataWindow column the
// display column of its child's matching row.
//
// Edits go into the engine as the platform's edit control puts them: moving
// to a cell makes its row and column current (which accepts the pending edit
// of the cell left), and typing sets the pending edit with SetText; the value
// reaches the row when AcceptText takes it. A click on the current cell opens
// its editor at once and keys never search the rows, so what is typed after a
// click goes into the clicked cell. A drop-down DataWindow column is edited
// with a drop-down list of the child's rows.
//
// DataWindowView is the control itself: a sunken frame, optionally a title bar
// (with minimise and maximise boxes), and the table. It follows the engine
// through the control's observer: object, rows, current row and visibility.
// The control must outlive the view, or be detached with detach() first.
#pragma once

#include <QAbstractTableModel>
#include <QFont>
#include <QFrame>
#include <QString>
#include <string>
#include <vector>

#include "datawindow/datawindow.h"

class QLabel;
class QTableView;
class QToolButton;

namespace console {

class DataWindowModel : public QAbstractTableModel {
 public:
  struct Field {
    std::string control;  // the control's name
    int column = 0;       // 1-based table column; 0 for a compute
    QString header;
    int width = 0;  // pixels
    QFont font;
    QFont header_font;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    bool editable = false;
    bool dddw = false;
  };

  explicit DataWindowModel(datawindow::DataWindowControl& dw, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  // Brings the model up to the engine: a reset when the object or the row
  // count changed, otherwise every cell marked changed. True on a reset.
  bool sync();

  const std::vector<Field>& fields() const { return fields_; }
  datawindow::DataWindowControl& dw() const { return dw_; }
  int header_height() const { return header_height_; }
  int row_height() const { return row_height_; }

  // The rows of the drop-down child of field `f` as (display text, data text).
  std::vector<std::pair<QString, QString>> drop_down_items(const Field& f) const;

 private:
  void rebuild_fields();
  QString display_text(int row, const Field& f) const;

  datawindow::DataWindowControl& dw_;
  std::vector<Field> fields_;
  const datawindow::DataWindowObject* shape_object_ = nullptr;
  std::string shape_name_;
  int rows_ = 0;
  int header_height_ = 20;
  int row_height_ = 22;
};

class DataWindowView : public QFrame {
 public:
  // `title` empty: no title bar.
  DataWindowView(datawindow::DataWindowControl& dw, const QString& title, QWidget* parent = nullptr);
  ~DataWindowView() override;

  QTableView* table() const { return table_; }
  DataWindowModel* model() const { return model_; }
  QString title() const;
  bool has_title_bar() const { return title_bar_ != nullptr; }

  // Follows the engine now (the observer does this after each change).
  void sync();
  // Repaints the cells (a drop-down child's rows may have changed).
  void refresh();
  // Stops following the control.
  void detach();

 private:
  void follow_current_row();
  void apply_fields();
  void toggle_minimized();
  void toggle_maximized();

  datawindow::DataWindowControl* dw_;
  DataWindowModel* model_ = nullptr;
  QTableView* table_ = nullptr;
  QWidget* title_bar_ = nullptr;
  QLabel* title_label_ = nullptr;
  QRect normal_geometry_;
  bool minimized_ = false;
  bool maximized_ = false;
  bool syncing_ = false;
};

}  // namespace console

/*
 * Shows the engine's rows in a Qt table and sends the user's moves and edits back to it. The model
 * turns the object's controls into fields and reads cell values from the engine on request; the
 * view sizes the table from those fields. Control runs both ways: the engine's observer calls the
 * view's sync, which updates the model and then the current cell, while a cell change in the table
 * sets the engine's row and column. The flag syncing_ keeps the first path from setting off the
 * second. Rows and columns count from 1 in the engine and from 0 in Qt.
 */
#include "console/datawindow_view.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>

#include "console/units.h"
#include "datawindow/display.h"
#include "platform/text.h"

namespace console {
namespace {

using datawindow::DataWindowObject;
using datawindow::Section;

// Reads the leading number and ignores what follows: "12abc" gives 12. Missing text, text that
// does not start with a number, and a number too large for int all give the fallback.
int to_int(const std::optional<std::string>& s, int fallback) {
  if (!s) return fallback;
  int v = fallback;
  const char* b = s->data();
  auto r = std::from_chars(b, b + s->size(), v);
  return r.ec == std::errc() ? v : fallback;
}

// A control without a band attribute belongs to the detail band.
bool in_band(const Section& c, std::string_view band) {
  return platform::iequals(c.attributes.get("band").value_or("detail"), band);
}

// Just the exact text "0" hides a control; a missing attribute or other text leaves it visible.
bool is_visible(const Section& c) { return c.attributes.get("visible").value_or("1") != "0"; }

QFont font_of(const Section& c) {
  QString face = QString::fromStdString(c.attributes.get("font.face").value_or("Tahoma"));
  int height = to_int(c.attributes.get("font.height"), -9);
  // A negative height is in points, a positive one in pixels.
  QFont f = platform_font(face, height < 0 ? -height : 9);
  // A height of 16 builds the font with size 9 above and then replaces that by 16 pixels; a height
  // of 0 keeps the 9.
  if (height > 0) f.setPixelSize(height);
  if (to_int(c.attributes.get("font.weight"), 400) >= 700) f.setWeight(QFont::Bold);
  return f;
}

Qt::Alignment alignment_of(const Section& c) {
  switch (to_int(c.attributes.get("alignment"), 0)) {
    case 1: return Qt::AlignRight | Qt::AlignVCenter;
    case 2: return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

// When edit.style is present it decides alone; dddw.name counts only without it.
bool has_dddw(const Section& c) {
  if (auto s = c.attributes.get("edit.style")) return platform::iequals(*s, "dddw");
  return c.attributes.get("dddw.name").has_value();
}

// Edits a drop-down DataWindow column with a list of its child's rows; other
// columns with the standard line edit.
class DataWindowDelegate : public QStyledItemDelegate {
 public:
  DataWindowDelegate(DataWindowModel* model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto& f = model_->fields()[static_cast<std::size_t>(index.column())];
    if (!f.dddw) return QStyledItemDelegate::createEditor(parent, option, index);
    auto* box = new QComboBox(parent);
    box->setFont(f.font);
    // The list shows the display text, and each entry carries its data text, which is what goes
    // back to the engine.
    for (const auto& [shown, data] : model_->drop_down_items(f)) box->addItem(shown, data);
    return box;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* box = dynamic_cast<QComboBox*>(editor)) {
      // findData gives -1 when no row of the child has the cell's value. The box then has no
      // selection, and setModelData writes nothing unless the user picks an entry, so the old
      // value stays.
      box->setCurrentIndex(box->findData(index.data(Qt::EditRole).toString()));
      return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    if (auto* box = dynamic_cast<QComboBox*>(editor)) {
      if (box->currentIndex() >= 0) model->setData(index, box->currentData(), Qt::EditRole);
      return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
  }

 private:
  // Not owned; the view is the model's parent.
  DataWindowModel* model_;
};

// The table of the control. A click on the cell that is already current edits
// it at once (no wait for a possible double click), so the keys typed next go
// into that cell; and a key never searches the rows: it edits the current cell
// or does nothing, as in the DataWindow's own edit control.
class DataWindowTable : public QTableView {
 public:
  using QTableView::QTableView;

  void keyboardSearch(const QString&) override {}

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    const QModelIndex at = indexAt(e->position().toPoint());
    // This must be worked out before the base handler runs, because that handler makes the pressed
    // cell current and each click would then look like a click on the current cell.
    click_on_current_ =
        e->button() == Qt::LeftButton && at.isValid() && at == currentIndex() && selectionModel()->isSelected(at);
    QTableView::mousePressEvent(e);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    QTableView::mouseReleaseEvent(e);
    const QModelIndex at = indexAt(e->position().toPoint());
    // The release must land on the same current cell, so a drag to another cell does not edit. The
    // state test skips the case where the base handler has already opened an editor.
    const bool edit_now = click_on_current_ && e->button() == Qt::LeftButton && at.isValid() && at == currentIndex() &&
                          (at.flags() & Qt::ItemIsEditable) && state() != EditingState;
    click_on_current_ = false;
    // AllEditTriggers gets past the table's own trigger list, which does not contain a click on
    // the current cell.
    if (edit_now) edit(at, AllEditTriggers, nullptr);
  }

 private:
  bool click_on_current_ = false;
};

}  // namespace

// --- DataWindowModel -----------------------------------------------------------

DataWindowModel::DataWindowModel(datawindow::DataWindowControl& dw, QObject* parent)
    : QAbstractTableModel(parent), dw_(dw) {
  rebuild_fields();
  rows_ = static_cast<int>(dw_.RowCount());
}

// Derives the columns and heights anew from the current object. Without an object there are no
// fields and the default heights stay. Once a view is attached, call it only inside a model reset,
// as sync does, because the column count may change.
void DataWindowModel::rebuild_fields() {
  fields_.clear();
  // The object and its name are kept as the shape that sync compares with later.
  shape_object_ = dw_.object();
  shape_name_ = dw_.DataObject();
  header_height_ = 20;
  row_height_ = 22;
  const DataWindowObject* o = dw_.object();
  if (!o) return;
  // An object without a header band keeps 20 pixels; a band without a height counts as 80 units.
  if (const Section* h = o->band("header")) header_height_ = units_to_px_y(to_int(h->attributes.get("height"), 80));
  if (const Section* d = o->band("detail"))
    row_height_ = std::max(1, units_to_px_y(to_int(d->attributes.get("height"), 88)));

  struct Placed {
    int x;
    const Section* c;
  };
  std::vector<Placed> placed;
  // These pointers lead into the object's own controls and are used only within this call; the
  // fields keep copies.
  std::vector<const Section*> headers;
  for (const Section& c : o->controls) {
    if (!is_visible(c)) continue;
    if (platform::iequals(c.keyword, "text") && in_band(c, "header")) headers.push_back(&c);
    if ((platform::iequals(c.keyword, "column") || platform::iequals(c.keyword, "compute")) && in_band(c, "detail"))
      placed.push_back({to_int(c.attributes.get("x"), 0), &c});
  }
  // The stable sort leaves controls with equal x in the order of the object.
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.x < b.x; });

  // Each heading serves one field at most. For a column "qty" at x 300, an unused text named
  // "qty_t" is taken first; failing that, the first unused text at x 300.
  std::vector<bool> used(headers.size(), false);
  for (const Placed& p : placed) {
    const Section& c = *p.c;
    Field f;
    f.control = c.name();
    if (platform::iequals(c.keyword, "column")) {
      int id = to_int(c.attributes.get("id"), 0);
      // An id outside the table's columns is replaced by a lookup of the control's name. The
      // lookup counts from 0, hence the + 1; a control still below 1 is left out.
      if (id < 1 || id > static_cast<int>(o->table.columns.size())) id = o->table.column_index(f.control) + 1;
      if (id < 1) continue;
      f.column = id;
      // A tab sequence of 0, or none, makes the column read-only. Computes never get here and keep
      // editable false.
      f.editable = to_int(c.attributes.get("tabsequence"), 0) > 0;
      f.dddw = has_dddw(c);
    }
    f.width = std::max(8, units_to_px_x(to_int(c.attributes.get("width"), 200)));
    f.font = font_of(c);
    f.alignment = alignment_of(c);
    int found = -1;
    for (std::size_t i = 0; i < headers.size() && found < 0; ++i)
      if (!used[i] && platform::iequals(headers[i]->name(), f.control + "_t")) found = static_cast<int>(i);
    // A heading without x reads as -1 and a field without x as 0, so two missing positions do not
    // match each other.
    for (std::size_t i = 0; i < headers.size() && found < 0; ++i)
      if (!used[i] && to_int(headers[i]->attributes.get("x"), -1) == p.x) found = static_cast<int>(i);
    if (found >= 0) {
      used[static_cast<std::size_t>(found)] = true;
      f.header = QString::fromStdString(headers[static_cast<std::size_t>(found)]->attributes.get("text").value_or(""));
      f.header_font = font_of(*headers[static_cast<std::size_t>(found)]);
    } else {
      // The field's own font stands in, since apply_fields takes the header font from the first
      // field even if it has no heading.
      f.header_font = f.font;
    }
    fields_.push_back(std::move(f));
  }
}

bool DataWindowModel::sync() {
  const int rows = static_cast<int>(dw_.RowCount());
  // The name is compared as well as the pointer, because a new object can lie at the address of a
  // freed one.
  if (dw_.object() != shape_object_ || dw_.DataObject() != shape_name_ || rows != rows_) {
    // Qt must hear of the reset before fields_ and rows_ change, so that the table drops its old
    // indexes first.
    beginResetModel();
    rebuild_fields();
    rows_ = rows;
    endResetModel();
    return true;
  }
  // With no rows or no fields there is no first and last cell to name.
  if (rows_ > 0 && !fields_.empty())
    emit dataChanged(index(0, 0), index(rows_ - 1, static_cast<int>(fields_.size()) - 1));
  return false;
}

// Answers from the stored count, not the engine's, so the table sees a new number of rows only
// through a reset in sync. A valid parent gives 0 because cells have no children.
int DataWindowModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int DataWindowModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(fields_.size());
}

// Reads the child's rows afresh on each call, so the list follows the child without a cache. It is
// empty for a compute, when either dddw column attribute is missing, or when GetChild does not
// return 1.
std::vector<std::pair<QString, QString>> DataWindowModel::drop_down_items(const Field& f) const {
  std::vector<std::pair<QString, QString>> items;
  const DataWindowObject* o = dw_.object();
  if (!o || f.column < 1) return items;
  const Section* c = o->control(f.control);
  if (!c) return items;
  auto data = c->attributes.get("dddw.datacolumn");
  auto shown = c->attributes.get("dddw.displaycolumn");
  std::shared_ptr<datawindow::DataWindowChild> child;
  if (!data || !shown || dw_.GetChild(o->table.columns[static_cast<std::size_t>(f.column - 1)].name, child) != 1)
    return items;
  const std::string format = c->attributes.get("format").value_or("[general]");
  for (long r = 1; r <= child->RowCount(); ++r) {
    // Only the shown text is formatted; the data text stays raw so that it can be compared with
    // the pending edit and the cell's value.
    items.emplace_back(QString::fromStdString(datawindow::format_value(child->GetItem(r, *shown), format)),
                       QString::fromStdString(child->GetItem(r, *data).to_text()));
  }
  return items;
}

QString DataWindowModel::display_text(int row, const Field& f) const {
  const long r = row + 1;
  // The cell being edited shows the pending text, which is not in the row yet.
  if (f.column > 0 && r == dw_.GetRow() && f.column == dw_.GetColumn() && dw_.HasPendingEdit()) {
    QString text = QString::fromStdString(dw_.GetText());
    if (f.dddw) {
      // The pending text of a drop-down column is a data value: with a child row of data "7" and
      // display "North", a pending "7" shows as "North". Without a matching row the data text
      // itself is shown.
      for (const auto& [shown, data] : drop_down_items(f))
        if (data == text) return shown;
    }
    return text;
  }
  return QString::fromStdString(dw_.GetDisplayText(r, f.control));
}

QVariant DataWindowModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_ || index.column() >= static_cast<int>(fields_.size())) return {};
  const Field& f = fields_[static_cast<std::size_t>(index.column())];
  switch (role) {
    case Qt::DisplayRole: return display_text(index.row(), f);
    case Qt::EditRole: {
      const long r = index.row() + 1;
      // An editor opened again on this cell starts from the pending text rather than from the
      // older value in the row.
      if (f.column > 0 && r == dw_.GetRow() && f.column == dw_.GetColumn() && dw_.HasPendingEdit())
        return QString::fromStdString(dw_.GetText());
      return QString::fromStdString(dw_.GetItem(r, f.column).to_text());
    }
    case Qt::FontRole: return f.font;
    case Qt::TextAlignmentRole: return QVariant::fromValue(f.alignment);
    default: return {};
  }
}

QVariant DataWindowModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(fields_.size())) return {};
  const Field& f = fields_[static_cast<std::size_t>(section)];
  if (role == Qt::DisplayRole) return f.header;
  if (role == Qt::FontRole) return f.header_font;
  return {};
}

Qt::ItemFlags DataWindowModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags fl = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (fields_[static_cast<std::size_t>(index.column())].editable) fl |= Qt::ItemIsEditable;
  return fl;
}

bool DataWindowModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || index.row() >= rows_) return false;
  const Field& f = fields_[static_cast<std::size_t>(index.column())];
  if (!f.editable || f.column < 1) return false;
  const long r = index.row() + 1;
  // SetText acts on the engine's current cell, so the row and then the column must be current
  // first. Each step is skipped when already true and must otherwise return 1; a refusal ends the
  // edit before the text is set.
  if (dw_.GetRow() != r && dw_.ScrollToRow(r) != 1) return false;
  if (dw_.GetColumn() != f.column && dw_.SetColumn(f.column) != 1) return false;
  if (dw_.SetText(value.toString().toStdString()) != 1) return false;
  // The whole row is marked, so computes beside the edited cell are redrawn too.
  emit dataChanged(this->index(index.row(), 0), this->index(index.row(), static_cast<int>(fields_.size()) - 1));
  return true;
}

// --- DataWindowView ------------------------------------------------------------

DataWindowView::DataWindowView(datawindow::DataWindowControl& dw, const QString& title, QWidget* parent)
    : QFrame(parent), dw_(&dw) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setLineWidth(1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  // Without a title, title_bar_ and title_label_ stay null, and so do the buttons that lead to the
  // two toggle methods.
  if (!title.isEmpty()) {
    title_bar_ = new QWidget(this);
    title_bar_->setAutoFillBackground(true);
    QPalette pal = title_bar_->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Highlight));
    pal.setColor(QPalette::WindowText, pal.color(QPalette::HighlightedText));
    title_bar_->setPalette(pal);
    auto* bar = new QHBoxLayout(title_bar_);
    bar->setContentsMargins(4, 1, 1, 1);
    bar->setSpacing(1);
    title_label_ = new QLabel(title, title_bar_);
    title_label_->setFont(platform_font("Tahoma", 9));
    bar->addWidget(title_label_, 1);
    auto* min = new QToolButton(title_bar_);
    min->setObjectName("minimize");
    min->setText("_");
    min->setAutoRaise(true);
    // Keeps keyboard focus in the table when the button is clicked.
    min->setFocusPolicy(Qt::NoFocus);
    auto* max = new QToolButton(title_bar_);
    max->setObjectName("maximize");
    max->setText("□");
    max->setAutoRaise(true);
    max->setFocusPolicy(Qt::NoFocus);
    bar->addWidget(min);
    bar->addWidget(max);
    connect(min, &QToolButton::clicked, this, [this] { toggle_minimized(); });
    connect(max, &QToolButton::clicked, this, [this] { toggle_maximized(); });
    layout->addWidget(title_bar_);
  }
  table_ = new DataWindowTable(this);
  table_->setFrameStyle(QFrame::NoFrame);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  table_->setSelectionBehavior(QAbstractItemView::SelectItems);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  // A click on the current cell edits it through DataWindowTable, at once.
  table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::AnyKeyPressed);
  table_->setWordWrap(false);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Lets a low detail band have its real row height instead of the style's larger minimum.
  table_->verticalHeader()->setMinimumSectionSize(1);
  table_->horizontalHeader()->setHighlightSections(false);
  table_->horizontalHeader()->setMinimumSectionSize(1);
  model_ = new DataWindowModel(dw, this);
  table_->setModel(model_);
  table_->setItemDelegate(new DataWindowDelegate(model_, table_));
  layout->addWidget(table_, 1);
  // Tab leaves the control instead of moving from cell to cell.
  table_->setTabKeyNavigation(false);
  setFocusProxy(table_);
  setFocusPolicy(Qt::StrongFocus);

  // Connect only after setModel, which gives the table the selection model used here.
  connect(table_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) {
            // Moves made by follow_current_row come from the engine and must not be sent back to
            // it.
            if (syncing_ || !dw_ || !current.isValid()) return;
            const long row = current.row() + 1;
            bool ok = dw_->GetRow() == row || dw_->ScrollToRow(row) == 1;
            const auto& f = model_->fields()[static_cast<std::size_t>(current.column())];
            // A compute has column 0: choosing it changes the engine's row but leaves its column
            // alone.
            if (ok && f.column > 0 && dw_->GetColumn() != f.column) ok = dw_->SetColumn(f.column) == 1;
            // A pending edit that does not read as a value keeps the cell.
            if (!ok) follow_current_row();
          });

  apply_fields();
  setVisible(dw.Visible());
  // Comes last because the observer uses the model and the table. It captures this, so detach has
  // to clear it before the view is gone.
  dw.SetObserver([this] { sync(); });
}

DataWindowView::~DataWindowView() { detach(); }

// A second call does nothing. With dw_ null, sync, follow_current_row and the cell-change handler
// return at once.
void DataWindowView::detach() {
  if (dw_) dw_->SetObserver(nullptr);
  dw_ = nullptr;
}

QString DataWindowView::title() const { return title_label_ ? title_label_->text() : QString(); }

// Needed after each reset, when the columns, their widths and the band heights may all be new.
void DataWindowView::apply_fields() {
  const auto& fields = model_->fields();
  for (std::size_t i = 0; i < fields.size(); ++i) table_->setColumnWidth(static_cast<int>(i), fields[i].width);
  table_->verticalHeader()->setDefaultSectionSize(model_->row_height());
  table_->horizontalHeader()->setFixedHeight(std::max(model_->header_height(), 1));
  if (!fields.empty()) table_->horizontalHeader()->setFont(fields.front().header_font);
}

void DataWindowView::sync() {
  // A call that arrives while follow_current_row is moving the cell is dropped.
  if (!dw_ || syncing_) return;
  if (model_->sync()) apply_fields();
  // True just when the two disagree, since one side says hidden and the other visible. isHidden is
  // the widget's own state, whereas isVisible would also be false while the parent is not shown.
  if (isHidden() == dw_->Visible()) {
    setVisible(dw_->Visible());
    if (dw_->Visible() && parentWidget()) raise();
  }
  // Follows the model's update, because the engine's row may exist in the table only after the
  // reset.
  follow_current_row();
}

void DataWindowView::refresh() { table_->viewport()->update(); }

void DataWindowView::follow_current_row() {
  if (!dw_) return;
  const long row = dw_->GetRow();
  QModelIndex cur = table_->currentIndex();
  // Covers an engine without a current row, and a row the model has not taken in yet.
  if (row < 1 || row > model_->rowCount()) return;
  // When the table is on the right row already, its column is left as it is.
  if (cur.isValid() && cur.row() == row - 1) return;
  // The first column is used when the engine's current column is not among the fields.
  int col = 0;
  const auto& fields = model_->fields();
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].column > 0 && fields[i].column == dw_->GetColumn()) col = static_cast<int>(i);
  // setCurrentIndex emits currentChanged, whose handler would otherwise call the engine again.
  syncing_ = true;
  table_->setCurrentIndex(model_->index(static_cast<int>(row - 1), col));
  table_->scrollTo(model_->index(static_cast<int>(row - 1), col));
  syncing_ = false;
}

void DataWindowView::toggle_minimized() {
  // Leaving the maximised state first puts the normal geometry back, so that is what gets saved
  // below. The two flags are never both true, so the toggles call each other one level deep at
  // most.
  if (maximized_) toggle_maximized();
  if (!minimized_) {
    normal_geometry_ = geometry();
    table_->hide();
    // Room for the bar, the frame above and below, and the layout's margin of 1 on both sides: a
    // bar of 20 with a frame of 1 gives 20 + 2 + 2 = 24.
    setGeometry(x(), y(), width(), title_bar_->sizeHint().height() + 2 * frameWidth() + 2);
  } else {
    table_->show();
    setGeometry(normal_geometry_);
  }
  minimized_ = !minimized_;
}

void DataWindowView::toggle_maximized() {
  // The table must be shown and the normal geometry restored before that geometry is saved again.
  if (minimized_) toggle_minimized();
  if (!maximized_) {
    normal_geometry_ = geometry();
    // The parent's rect starts at 0,0 in the parent's coordinates, which are those setGeometry
    // expects of a child.
    if (parentWidget()) setGeometry(parentWidget()->rect());
  } else {
    setGeometry(normal_geometry_);
  }
  maximized_ = !maximized_;
}

}  // namespace console

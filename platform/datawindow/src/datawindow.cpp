// The DataWindow: its object, states, children and display; DataStore and
// DataWindowControl. Rows and items are in buffers.cpp, Describe and Modify
// in properties.cpp.
#include "datawindow/datawindow.h"

#include <atomic>
#include <memory>

#include "datawindow/changes.h"
#include "datawindow/display.h"
#include "datawindow/fullstate.h"
#include "datawindow/library.h"
#include "datawindow/syntax.h"
#include "datawindow_internal.h"
#include "platform/text.h"

namespace datawindow {

using platform::Status;

using detail::edit_style;
using detail::to_long;

namespace {

std::atomic<long> g_live_stores{0};
std::atomic<long> g_created_stores{0};

}  // namespace

// --- DataWindow: object ------------------------------------------------------

DataWindow::DataWindow() = default;
DataWindow::~DataWindow() = default;

void DataWindow::changed() {
  if (observer_ && redraw_on()) observer_();
}

void DataWindow::drop_children() { children_.clear(); }

void DataWindow::replace(std::unique_ptr<DataWindowObject> object) {
  drop_children();
  object_ = std::move(object);
  for (auto& b : buffers_) b.clear();
  current_row_ = 0;
  current_column_ = 0;
  pending_edit_.reset();
}

void DataWindow::SetDataObject(std::string_view name) {
  data_object_ = std::string(name);
  auto found = find_object(name);
  replace(found ? std::make_unique<DataWindowObject>(*found) : nullptr);
  changed();
}

int DataWindow::Create(std::string_view syntax, std::string* error) {
  auto obj = std::make_unique<DataWindowObject>();
  Status st = parse_syntax(syntax, obj.get());
  if (!st) {
    if (error) *error = st.to_string();
    return -1;
  }
  replace(std::move(obj));
  changed();
  return 1;
}

void DataWindow::Create(DataWindowObject object) {
  replace(std::make_unique<DataWindowObject>(std::move(object)));
  changed();
}

void DataWindow::ClearObject() {
  replace(nullptr);
  changed();
}

std::size_t DataWindow::ColumnCount() const { return object_ ? object_->table.columns.size() : 0; }

int DataWindow::column_number(std::string_view name) const {
  if (!object_) return 0;
  if (!name.empty() && name[0] == '#') {
    auto n = to_long(name.substr(1));
    if (n && *n >= 1 && *n <= static_cast<long>(ColumnCount())) return static_cast<int>(*n);
    return 0;
  }
  return object_->table.column_index(name) + 1;
}

// --- States ------------------------------------------------------------------

long DataWindow::GetChanges(platform::blob& out) const {
  if (!object_) {
    out.clear();
    return -1;
  }
  const std::vector<Row>* b[3] = {&buffers_[0], &buffers_[1], &buffers_[2]};
  return encode_changes(*object_, b, out);
}

long DataWindow::GetFullState(platform::blob& out) const {
  if (!object_) return -1;
  const std::vector<Row>* b[3] = {&buffers_[0], &buffers_[1], &buffers_[2]};
  encode_full_state(data_object_, *object_, b, current_row_, out);
  return static_cast<long>(out.size());
}

long DataWindow::SetFullState(platform::byte_span state) {
  FullState st;
  if (!decode_full_state(state, &st)) return -1;
  replace(std::make_unique<DataWindowObject>(std::move(st.object)));
  for (int b = 0; b < 3; ++b) buffers_[b] = std::move(st.buffers[b]);
  current_row_ = st.current_row;
  if (!st.name.empty()) data_object_ = std::move(st.name);
  changed();
  return 1;
}

// --- Children ----------------------------------------------------------------

int DataWindow::GetChild(std::string_view column, DataWindowChild** child) {
  if (child) *child = nullptr;
  if (!object_ || !child) return -1;
  int idx = object_->table.column_index(column);
  if (idx < 0) return -1;
  const Section* control = object_->column_control(idx);
  if (!control || edit_style(*control) != "dddw") return -1;
  auto name = control->attributes.get("dddw.name");
  if (!name || name->empty()) return -1;
  const std::string key = platform::lower(object_->table.columns[idx].name);
  auto it = children_.find(key);
  if (it != children_.end() && platform::iequals(it->second->DataObject(), *name)) {
    *child = it->second.get();
    return 1;
  }
  auto obj = find_object(*name);
  if (!obj) return -1;
  auto c = std::make_unique<DataWindowChild>(this, object_->table.columns[idx].name);
  c->data_object_ = *name;
  c->object_ = std::make_unique<DataWindowObject>(*obj);
  *child = c.get();
  children_[key] = std::move(c);
  return 1;
}

// --- Display -----------------------------------------------------------------

std::string DataWindow::GetDisplayText(long row, std::string_view control) {
  if (!object_) return "";
  const Section* c = object_->control(control);
  if (!c) {
    int idx = object_->table.column_index(control);
    if (idx < 0) return "";
    c = object_->column_control(idx);
    if (!c) return GetItem(row, idx + 1).to_text();
  }
  const std::string format = c->attributes.get("format").value_or("[general]");
  if (platform::iequals(c->keyword, "text")) return c->attributes.get("text").value_or("");
  if (platform::iequals(c->keyword, "compute")) {
    if (row < 1 || row > RowCount()) return "";
    auto v = evaluate_compute(c->attributes.get("expression").value_or(""), row);
    return v ? format_value(*v, format) : "";
  }
  if (!platform::iequals(c->keyword, "column")) return "";
  int idx = -1;
  if (auto id = c->attributes.get("id")) {
    if (auto n = to_long(*id); n && *n >= 1 && *n <= static_cast<long>(ColumnCount())) idx = static_cast<int>(*n - 1);
  }
  if (idx < 0 || idx >= static_cast<int>(ColumnCount())) idx = object_->table.column_index(c->name());
  if (idx < 0) return "";
  Value v = GetItem(row, idx + 1);
  if (v.is_null()) return "";
  if (edit_style(*c) == "dddw") {
    DataWindowChild* child = nullptr;
    auto data = c->attributes.get("dddw.datacolumn");
    auto shown = c->attributes.get("dddw.displaycolumn");
    if (data && shown && GetChild(object_->table.columns[idx].name, &child) == 1) {
      int dc = child->column_number(*data);
      int sc = child->column_number(*shown);
      if (dc > 0 && sc > 0) {
        auto want = v.to_double();
        for (const Row& r : child->rows(Buffer::Primary)) {
          const Value& key = r.value(dc - 1);
          bool match = want && key.to_double() ? *want == *key.to_double() : key.to_text() == v.to_text();
          if (match) return format_value(r.value(sc - 1), format);
        }
      }
    }
  }
  return format_value(v, format);
}

// --- DataStore, control ------------------------------------------------------

DataStore::DataStore() {
  ++g_live_stores;
  ++g_created_stores;
}
DataStore::~DataStore() { --g_live_stores; }
long DataStore::live() { return g_live_stores.load(); }
long DataStore::created() { return g_created_stores.load(); }

int DataWindowControl::SetRedraw(bool on) {
  redraw_ = on;
  if (on) changed();
  return 1;
}

void DataWindowControl::SetVisible(bool visible) {
  visible_ = visible;
  changed();
}

}  // namespace datawindow

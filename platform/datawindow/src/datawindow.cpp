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

// The live count falls when a store is destroyed while the created count only rises, so 5 created
// with 2 live means that 3 are gone. Both are atomic, so stores on different threads can update
// them without a lock.
std::atomic<long> g_live_stores{0};
std::atomic<long> g_created_stores{0};

}  // namespace

// --- DataWindow: object ------------------------------------------------------

DataWindow::DataWindow() = default;
// Children are detached before their parent goes, because a caller may still hold one through the
// shared pointer from GetChild, and its parent_ must not dangle.
DataWindow::~DataWindow() { drop_children(); }

// Runs the observer only when one is set and redraw is on. A change made while redraw is off is
// not queued here.
void DataWindow::changed() {
  if (observer_ && redraw_on()) observer_();
}

void DataWindow::drop_children() {
  for (auto& [key, child] : children_) child->detach();
  children_.clear();
}

void DataWindow::drop_child(const std::string& key) {
  auto it = children_.find(key);
  if (it == children_.end()) return;
  it->second->detach();
  children_.erase(it);
}

// Leaves a dropped child alive but empty for whoever still holds a shared pointer to it: no
// parent, object, rows or position. Its own children go first, and its observer runs last, when
// there is nothing old left to read.
void DataWindowChild::detach() {
  drop_children();
  parent_ = nullptr;
  object_.reset();
  for (auto& b : buffers_) b.clear();
  current_row_ = 0;
  current_column_ = 0;
  pending_edit_.reset();
  changed();
}

// Installs a new object, or none for null, and clears what depended on the old one: children,
// rows, position and pending edit. Setting data_object_ and calling changed() are left to the
// caller.
void DataWindow::replace(std::unique_ptr<DataWindowObject> object) {
  drop_children();
  object_ = std::move(object);
  for (auto& b : buffers_) b.clear();
  current_row_ = 0;
  current_column_ = 0;
  pending_edit_.reset();
}

// The name is kept even when the library has no such object, and the DataWindow is then left
// without one. A found object is copied, since the library shares its own as const.
void DataWindow::SetDataObject(std::string_view name) {
  if (stale()) return;
  data_object_ = std::string(name);
  auto found = find_object(name);
  replace(found ? std::make_unique<DataWindowObject>(*found) : nullptr);
  changed();
}

int DataWindow::Create(std::string_view syntax, std::string* error) {
  if (stale()) {
    if (error) *error = "the drop-down child was dropped by its parent";
    return -1;
  }
  // Parsing goes into a fresh object, so that syntax that fails leaves the present object, rows
  // and children as they were.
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
  if (stale()) return;
  replace(std::make_unique<DataWindowObject>(std::move(object)));
  changed();
}

void DataWindow::ClearObject() {
  replace(nullptr);
  changed();
}

std::size_t DataWindow::ColumnCount() const { return object_ ? object_->table.columns.size() : 0; }

// Column numbers run from 1, and 0 means no such column. With three columns "#2" gives 2, while
// "#4" and "#x" give 0. A plain name goes through column_index(), whose -1 for an unknown name
// becomes 0.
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
  const RowBuffer* b[3] = {&buffers_[0], &buffers_[1], &buffers_[2]};
  return encode_changes(*object_, b, out);
}

// Returns the size of the state in bytes, or -1 with `out` untouched when there is no object.
// Children without an object are left out of the state.
long DataWindow::GetFullState(platform::blob& out) const {
  if (!object_) return -1;
  const RowBuffer* b[3] = {&buffers_[0], &buffers_[1], &buffers_[2]};
  std::vector<ChildStateRef> children;
  for (const auto& [key, c] : children_) {
    if (!c->object_) continue;
    children.push_back({c->column(),
                        c->data_object_,
                        c->object_.get(),
                        {&c->buffers_[0], &c->buffers_[1], &c->buffers_[2]},
                        c->current_row_});
  }
  encode_full_state(data_object_, *object_, b, current_row_, out, children);
  return static_cast<long>(out.size());
}

namespace {

// The dddw.name of `column` in `object`, when that column is a drop-down DataWindow.
std::optional<std::string> dddw_name_of(const DataWindowObject& object, std::string_view column) {
  int idx = object.table.column_index(column);
  if (idx < 0) return std::nullopt;
  const Section* control = object.column_control(idx);
  if (!control || edit_style(*control) != "dddw") return std::nullopt;
  auto name = control->attributes.get("dddw.name");
  if (!name || name->empty()) return std::nullopt;
  return name;
}

}  // namespace

long DataWindow::SetFullState(platform::byte_span state) {
  if (stale()) return -1;
  FullState st;
  if (!decode_full_state(state, &st)) return -1;
  load_state(st);
  return 1;
}

// Decoding may take the blob's memory for the primary buffer, so after success the caller must not
// count on its contents. A stale child returns before the blob is touched.
long DataWindow::SetFullState(platform::blob&& state) {
  if (stale()) return -1;
  FullState st;
  if (!decode_full_state(std::move(state), &st)) return -1;
  load_state(st);
  return 1;
}

// Takes over a decoded state, moving its parts out of `st`. It does not use replace(), because
// that would drop every child, including those a caller holds and the new object still supports.
void DataWindow::load_state(FullState& st) {
  auto object = std::make_unique<DataWindowObject>(std::move(st.object));
  // Children whose column keeps its drop-down stay; the others are dropped.
  std::map<std::string, std::shared_ptr<DataWindowChild>> kept;
  for (auto& [key, child] : children_) {
    // A child survives only if its column is still a drop-down DataWindow in the new object and
    // names the same data object, ignoring case. A kept child that the state does not carry keeps
    // its rows.
    auto name = dddw_name_of(*object, child->column());
    if (name && platform::iequals(*name, child->DataObject()))
      kept.emplace(key, std::move(child));
    else
      child->detach();
  }
  children_.clear();
  object_ = std::move(object);
  for (auto& b : buffers_) b.clear();
  current_column_ = 0;
  pending_edit_.reset();
  for (int b = 0; b < 3; ++b) buffers_[b] = std::move(st.buffers[b]);
  current_row_ = st.current_row;
  // A state without a name leaves the present data object name in place.
  if (!st.name.empty()) data_object_ = std::move(st.name);
  children_ = std::move(kept);
  // The children the state carries, loaded into the column's child.
  for (auto& carried : st.children) {
    auto name = dddw_name_of(*object_, carried.column);
    // A carried child is skipped when its column is no drop-down DataWindow in the new object, or
    // when dddw.name there differs from the name saved with the child.
    if (!name || !platform::iequals(*name, carried.state.name)) continue;
    const int idx = object_->table.column_index(carried.column);
    const std::string key = platform::lower(object_->table.columns[idx].name);
    // The subscript adds an empty entry for a new key, which the next line fills. A kept child is
    // reloaded in place, so pointers handed out by GetChild show the new rows.
    auto& child = children_[key];
    if (!child) child = std::make_shared<DataWindowChild>(this, object_->table.columns[idx].name);
    child->drop_children();
    child->data_object_ = *name;
    // The object comes from the state and not from the library, so a child loads even if its data
    // object is not registered.
    child->object_ = std::make_unique<DataWindowObject>(std::move(carried.state.object));
    for (int b = 0; b < 3; ++b) child->buffers_[b] = std::move(carried.state.buffers[b]);
    child->current_row_ = carried.state.current_row;
    child->current_column_ = 0;
    child->pending_edit_.reset();
    child->changed();
  }
  changed();
}

// --- Children ----------------------------------------------------------------

DataWindowChild* DataWindow::find_child(std::string_view column) {
  // Children are made on first use and cached under the lower-case column name. The pointer
  // returned is owned by children_ and lasts only until the child is dropped.
  if (!object_) return nullptr;
  auto name = dddw_name_of(*object_, column);
  if (!name) return nullptr;
  const int idx = object_->table.column_index(column);
  const std::string key = platform::lower(object_->table.columns[idx].name);
  auto it = children_.find(key);
  if (it != children_.end()) {
    if (platform::iequals(it->second->DataObject(), *name)) return it->second.get();
    // The column's dddw.name no longer matches the cached child, so that child is detached and a
    // new one is made from the library below.
    drop_child(key);
  }
  auto obj = find_object(*name);
  if (!obj) return nullptr;
  auto c = std::make_shared<DataWindowChild>(this, object_->table.columns[idx].name);
  c->data_object_ = *name;
  // The new child gets a copy of the library's object and no rows; filling it is up to the caller.
  c->object_ = std::make_unique<DataWindowObject>(*obj);
  DataWindowChild* raw = c.get();
  children_[key] = std::move(c);
  return raw;
}

int DataWindow::GetChild(std::string_view column, std::shared_ptr<DataWindowChild>& child) {
  // Cleared first, so that a failed call leaves the caller with null and not with an earlier
  // child.
  child.reset();
  DataWindowChild* found = find_child(column);
  if (!found) return -1;
  child = children_.at(platform::lower(found->column()));
  return 1;
}

// --- Display -----------------------------------------------------------------

std::string DataWindow::GetDisplayText(long row, std::string_view control) {
  if (!object_) return "";
  const Section* c = object_->control(control);
  if (!c) {
    // No control has this name, so it is tried as a column name. A column without a control shows
    // its plain text, with no format.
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
    // The id attribute counts from 1, so id 3 is index 2. An id that is missing, not a number or
    // out of range falls back to the control's name.
    if (auto n = to_long(*id); n && *n >= 1 && *n <= static_cast<long>(ColumnCount())) idx = static_cast<int>(*n - 1);
  }
  if (idx < 0 || idx >= static_cast<int>(ColumnCount())) idx = object_->table.column_index(c->name());
  if (idx < 0) return "";
  Value v = GetItem(row, idx + 1);
  if (v.is_null()) return "";
  if (edit_style(*c) == "dddw") {
    auto data = c->attributes.get("dddw.datacolumn");
    auto shown = c->attributes.get("dddw.displaycolumn");
    // Without both the data and the display column there is nothing to look up, and no child is
    // created.
    DataWindowChild* child = data && shown ? find_child(object_->table.columns[idx].name) : nullptr;
    if (child) {
      int dc = child->column_number(*data);
      int sc = child->column_number(*shown);
      if (dc > 0 && sc > 0) {
        auto want = v.to_double();
        const RowBuffer& rows = child->rows(Buffer::Primary);
        for (std::size_t i = 0; i < rows.size(); ++i) {
          const Value key = rows.value(i, static_cast<std::size_t>(dc - 1));
          // Keys compare as numbers when both sides convert, else by their text. The first
          // matching row wins.
          bool match = want && key.to_double() ? *want == *key.to_double() : key.to_text() == v.to_text();
          if (match) return format_value(rows.value(i, static_cast<std::size_t>(sc - 1)), format);
        }
      }
    }
  }
  // Also reached when a drop-down has no child, no usable columns or no matching row: the stored
  // value is shown instead.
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
  // redraw_ is already set here, so changed() can get through. One notification stands for
  // whatever changed while redraw was off.
  if (on) changed();
  return 1;
}

void DataWindowControl::SetVisible(bool visible) {
  visible_ = visible;
  changed();
}

}  // namespace datawindow

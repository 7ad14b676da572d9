/*
 * Looks up and edits the parsed pieces of a DataWindow: attribute lists, table columns, controls
 * and bands. Names are matched without regard to case by a linear search that stops at the first
 * hit, and a miss comes back as null, -1, nullopt or false rather than as an error.
 * AttributeList::set relies on value_needs_quotes, which in turn relies on scan_bare_value, so a
 * value that could not be scanned back bare is marked as quoted when it is stored.
 */
#include "datawindow/object.h"

#include "platform/text.h"

namespace datawindow {
namespace {

constexpr std::size_t kMaxDepth = 64;

}  // namespace

// Scans a bare value starting at s[i]: up to a blank or an unmatched ")",
// taking balanced parentheses (and quoted texts inside them) whole. Returns
// the end, or npos when a parenthesis or a quote is left open.
std::size_t scan_bare_value(std::string_view s, std::size_t i) {
  std::size_t depth = 0;
  while (i < s.size()) {
    char c = s[i];
    if (depth == 0 && (platform::is_whitespace(c) || c == ')')) break;
    if (c == '(') {
      // A 65th nested parenthesis gives npos, the same answer as an unclosed one.
      if (++depth > kMaxDepth) return std::string_view::npos;
    } else if (c == ')') {
      --depth;
    } else if ((c == '"' || c == '\'') && depth > 0) {
      // Parentheses and blanks inside the quoted text do not count. A "~" takes the next character
      // with it, so an escaped quote does not end the text; the step may pass the end, which the
      // check below catches.
      ++i;
      while (i < s.size() && s[i] != c) i += s[i] == '~' ? 2 : 1;
      if (i >= s.size()) return std::string_view::npos;
    }
    ++i;
  }
  if (depth != 0) return std::string_view::npos;
  return i;
}

bool value_needs_quotes(std::string_view v) {
  if (v.empty() || v.front() == '"' || v.front() == '\'' || v.front() == '=') return true;
  for (char c : v)
    if (c == '~' || c == '"' || c == '\'' || static_cast<unsigned char>(c) < 0x20) return true;
  // The value may stay bare only if the scan takes it whole: "rgb(1, 2)" gives 9 of 9, while "a b"
  // stops at 1 of 3.
  return scan_bare_value(v, 0) != v.size();
}

const Attribute* AttributeList::find(std::string_view name) const {
  for (const auto& a : items_)
    if (platform::iequals(a.name, name)) return &a;
  return nullptr;
}

Attribute* AttributeList::find(std::string_view name) {
  for (auto& a : items_)
    if (platform::iequals(a.name, name)) return &a;
  return nullptr;
}

std::optional<std::string> AttributeList::get(std::string_view name) const {
  if (const Attribute* a = find(name)) return a->value;
  return std::nullopt;
}

void AttributeList::set(std::string_view name, std::string value, std::optional<bool> quoted) {
  // Worked out first, because the value is moved away below.
  const bool needs = value_needs_quotes(value);
  if (Attribute* a = find(name)) {
    a->value = std::move(value);
    if (quoted) a->quoted = *quoted;
    // Without a given style the attribute keeps its own, but a value that needs quotes gets them
    // even when the caller passed false.
    a->quoted = a->quoted || needs;
    return;
  }
  items_.push_back(Attribute{std::string(name), std::move(value), quoted.value_or(false) || needs});
}

bool AttributeList::erase(std::string_view name) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (platform::iequals(it->name, name)) {
      items_.erase(it);
      return true;
    }
  }
  return false;
}

int Table::column_index(std::string_view name) const {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (platform::iequals(columns[i].name, name)) return static_cast<int>(i);
  return -1;
}

std::string Section::name() const { return attributes.get("name").value_or(""); }

std::string DataWindowObject::processing() const {
  // Never "": that answer means "no object loaded" to the callers of Describe.
  std::string p = header.get("processing").value_or("");
  return p.empty() ? "0" : p;
}

const Section* DataWindowObject::control(std::string_view name) const {
  // A control without a name attribute cannot be found here.
  for (const auto& c : controls)
    if (const Attribute* a = c.attributes.find("name"); a && platform::iequals(a->value, name)) return &c;
  return nullptr;
}

Section* DataWindowObject::control(std::string_view name) {
  return const_cast<Section*>(static_cast<const DataWindowObject*>(this)->control(name));
}

const Section* DataWindowObject::column_control(int index) const {
  if (index < 0 || index >= static_cast<int>(table.columns.size())) return nullptr;
  // The index counts from 0 and ids from 1, so index 2 looks for id "3". Ids are compared as text.
  const std::string id = std::to_string(index + 1);
  for (const auto& c : controls) {
    if (!platform::iequals(c.keyword, "column")) continue;
    if (const Attribute* a = c.attributes.find("id"); a && a->value == id) return &c;
  }
  // The column's name is tried once no column control has the id.
  for (const auto& c : controls) {
    if (!platform::iequals(c.keyword, "column")) continue;
    if (const Attribute* a = c.attributes.find("name"); a && platform::iequals(a->value, table.columns[index].name))
      return &c;
  }
  return nullptr;
}

const Section* DataWindowObject::band(std::string_view name) const {
  for (const auto& b : bands)
    if (platform::iequals(b.keyword, name)) return &b;
  return nullptr;
}

Section* DataWindowObject::band(std::string_view name) {
  return const_cast<Section*>(static_cast<const DataWindowObject*>(this)->band(name));
}

}  // namespace datawindow

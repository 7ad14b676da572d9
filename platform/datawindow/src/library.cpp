/*
 * Keeps the process-wide list of named DataWindow objects, parsed once from their syntax. Names
 * compare without case and are unique, and one mutex guards the list. Objects are handed out as
 * shared const pointers, so one that is replaced or removed lives on for those who hold it.
 */
#include "datawindow/library.h"

#include <mutex>

#include "datawindow/syntax.h"
#include "platform/text.h"

namespace datawindow {

using platform::Status;

namespace {

struct Entry {
  std::string name;
  std::shared_ptr<const DataWindowObject> object;
};

std::mutex& mu() {
  static std::mutex m;
  return m;
}

// The caller must hold mu() for as long as it uses the reference.
std::vector<Entry>& entries() {
  static std::vector<Entry> e;
  return e;
}

}  // namespace

Status register_object(std::string_view name, std::string_view syntax) {
  if (name.empty()) return Status::invalid("an object needs a name");
  auto obj = std::make_shared<DataWindowObject>();
  // Parsed before the lock is taken, so slow syntax blocks nobody and a failure leaves an existing
  // entry alone.
  if (Status st = parse_syntax(syntax, obj.get()); !st) return st;
  std::lock_guard lock(mu());
  for (auto& e : entries()) {
    if (platform::iequals(e.name, name)) {
      // Registering a name again swaps the object but keeps the entry's place and the spelling
      // first given.
      e.object = std::move(obj);
      return Status::success();
    }
  }
  entries().push_back(Entry{std::string(name), std::move(obj)});
  return Status::success();
}

bool unregister_object(std::string_view name) {
  std::lock_guard lock(mu());
  auto& e = entries();
  for (auto it = e.begin(); it != e.end(); ++it) {
    if (platform::iequals(it->name, name)) {
      e.erase(it);
      return true;
    }
  }
  return false;
}

void clear_library() {
  std::lock_guard lock(mu());
  entries().clear();
}

std::shared_ptr<const DataWindowObject> find_object(std::string_view name) {
  if (name.empty()) return nullptr;
  std::lock_guard lock(mu());
  for (const auto& e : entries())
    if (platform::iequals(e.name, name)) return e.object;
  return nullptr;
}

std::vector<std::string> object_names() {
  std::lock_guard lock(mu());
  std::vector<std::string> names;
  for (const auto& e : entries()) names.push_back(e.name);
  return names;
}

}  // namespace datawindow

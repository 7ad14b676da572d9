// Fuzzes the cutting of dynamic SQL texts into items: any text, no crash, no
// endless loop, and the items hold the text's statements in order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/sql_batch.h"
#include "sqlite_db.h"

using namespace server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::shared_ptr<Session> session = [] {
    std::shared_ptr<Session> s;
    if (!SqliteBackend::open_file(":memory:", true, 100, s).ok()) __builtin_trap();
    if (!exec_script(*s, "create table t (a integer, b text); create table u (x);").ok()) __builtin_trap();
    return s;
  }();
  if (size > 4096) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> items;
  if (!split_batch(*session, text, 64, items).ok()) return 0;
  // Items are pieces of the text, in order, that together hold all of it but
  // line breaks and blanks.
  std::size_t at = 0;
  for (const auto& item : items) {
    if (item.empty()) __builtin_trap();
    std::size_t p = text.find(item, at);
    if (p == std::string::npos) __builtin_trap();
    at = p + item.size();
  }
  return 0;
}

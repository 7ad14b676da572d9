// Feeds arbitrary text to the PBSELECT converter and checks what it promises:
// no crash, an error text exactly when it fails, and placeholders that point
// at ":name" in the SQL and at a declared argument.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "painter/painter_sql.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const painter::PainterResult r = painter::painter_to_sql(text);
  if (r.status.ok() != r.status.message().empty()) std::abort();
  if (!r.status.ok()) {
    if (!r.sql.empty() || !r.placeholders.empty() || r.status.message().rfind("PBSELECT: ", 0) != 0) std::abort();
    return 0;
  }
  if (r.sql.rfind("SELECT ", 0) != 0) std::abort();
  for (const auto& p : r.placeholders) {
    if (p.argument >= r.arguments.size()) std::abort();
    if (p.offset + p.name.size() + 1 > r.sql.size() || r.sql[p.offset] != ':' ||
        r.sql.compare(p.offset + 1, p.name.size(), p.name) != 0)
      std::abort();
  }
  // The tree alone must agree with the conversion on well-formedness.
  if (!painter::parse_painter(text).status.ok()) std::abort();
  return 0;
}

// Fuzzes the PostgreSQL backend's statement scanner on any text: no crash, the
// statements it cuts cover the text in order, each cuts the same way on its
// own, and the rewritten text of a statement scans back to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "postgres_scan.h"

using namespace server;

namespace {

bool same(const PgStatement& a, const PgStatement& b) {
  return a.text == b.text && a.param_names == b.param_names && a.keyword == b.keyword && a.blank == b.blank &&
         a.readonly == b.readonly && a.ends_transaction == b.ends_transaction;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  const std::string sql(reinterpret_cast<const char*>(data), size);
  const std::string_view all(sql);
  std::size_t pos = 0;
  while (pos < all.size()) {
    const std::string_view rest = all.substr(pos);
    PgStatement st;
    std::size_t used = 0;
    if (!scan_pg_statement(rest, st, used).ok()) return 0;
    // A statement takes at least one byte of what is left and no more.
    if (used == 0 || used > rest.size()) __builtin_trap();
    const std::string_view piece = rest.substr(0, used);
    const bool ended = piece.back() == ';';
    // The statement ends at its ';' or at the end of the text.
    if (!ended && used != rest.size()) __builtin_trap();
    // Scanned alone, the piece gives the same statement.
    PgStatement alone;
    std::size_t alone_used = 0;
    if (!scan_pg_statement(piece, alone, alone_used).ok() || alone_used != used || !same(st, alone)) __builtin_trap();
    // Without parameters the text is the piece as written, less the ';' that
    // ends it (a ';' inside a comment that runs to the end stays).
    if (st.param_names.empty() && st.text != piece && !(ended && st.text == piece.substr(0, used - 1)))
      __builtin_trap();
    // Blanks and comments hold no word and no parameter.
    if (st.blank && (!st.keyword.empty() || !st.param_names.empty())) __builtin_trap();
    // Every parameter name is a ":name", a "?n" or "" (a bare "?" or a gap).
    for (const auto& name : st.param_names) {
      if (!name.empty() && name[0] != ':' && name[0] != '?') __builtin_trap();
    }
    // Without a '$' of its own, the rewritten text (parameters as $n) scans
    // back to itself, whole, with no parameter of its own (one written right
    // after a name, as in "a:b", becomes part of that name, "a$1", as
    // PostgreSQL reads it). A '$' written before a parameter ("$a?") can make
    // the rewritten text open a dollar quote: PostgreSQL refuses both forms.
    if (piece.find('$') == std::string_view::npos) {
      PgStatement again;
      std::size_t again_used = 0;
      if (!scan_pg_statement(st.text, again, again_used).ok() || again.text != st.text ||
          again_used != st.text.size() || again.param_names.size() > st.param_names.size() || again.blank != st.blank) {
        __builtin_trap();
      }
    }
    pos += used;
  }
  return 0;
}

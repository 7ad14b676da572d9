// Fuzzes what the server does with a request body before it reaches the
// database: the SOAP decoding, the payload pieces and their declared sizes,
// the compressed syntaxes, the DataWindow syntax parser and the change blobs.
#include <cstddef>
#include <cstdint>
#include <string>

#include "datawindow/changes.h"
#include "datawindow/syntax.h"
#include "server/payload.h"
#include "wire/soap_codec.h"

using wire::tns__str_dw;

using namespace server;

namespace {

// Decodes the input as a request, restores its syntaxes and change blobs under small limits, and
// passes them in pairs to the parser and change reader. A payload that fails to inflate is
// emptied, so its syntax is still tried. Eight pieces of 1 MiB would exceed the 4 MiB total, so
// either limit can be the one that stops a payload.
Limits fuzz_limits() {
  Limits l;
  l.max_pieces = 8;
  l.max_piece_bytes = 1 << 20;
  l.max_payload_bytes = 4 << 20;
  l.max_syntax_bytes = 1 << 20;
  return l;
}

void check_syntax_and_changes(const std::string& syntax, const platform::blob& changes) {
  datawindow::DataWindowObject object;
  bool parsed = datawindow::parse_syntax(syntax, &object).ok();
  if (changes.empty()) return;
  datawindow::ChangeSet set;
  // The blob is decoded even when the syntax did not parse; only the match needs both.
  if (datawindow::decode_changes(changes, &set).ok() && parsed) {
    (void)datawindow::check_changes_match(set, object);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Limits limits = fuzz_limits();
  wire::Request request;
  if (!wire::decode_request(std::string(reinterpret_cast<const char*>(data), size), request)) return 0;
  tns__str_dw& r = request.record;
  std::string syntax = r.is_syntax;
  // Plain mode keeps the text syntax; otherwise the compressed one replaces it.
  if (!r.istr_config.plain_mode()) {
    if (!inflate_syntax(r.ib_syntax, r.il_syntaxlen, limits, syntax).ok()) syntax.clear();
  }
  platform::blob payload = r.ib_return;
  if (!r.istr_config.plain_mode()) {
    if (!inflate_pieces(r.ib_returns, r.ii_returns, limits, payload).ok()) payload.clear();
  }
  check_syntax_and_changes(syntax, payload);
  // The slots of a save of several DataWindows.
  const std::vector<platform::blob>* pieces[] = {&r.ib_returns1, &r.ib_returns2, &r.ib_returns3, &r.ib_returns4};
  const std::vector<std::int32_t>* sizes[] = {&r.ii_returns1, &r.ii_returns2, &r.ii_returns3, &r.ii_returns4};
  // Slot 0 has a syntax but no pieces here, and slot k uses pieces[k - 1], so the bound of 5 keeps
  // the index within the four entries.
  for (std::size_t k = 0; k < r.ib_syntaxs.size() && k < r.il_syntaxlens.size() && k < 5; ++k) {
    std::string s;
    platform::blob changes;
    if (!inflate_syntax(r.ib_syntaxs[k], r.il_syntaxlens[k], limits, s).ok()) continue;
    if (k > 0 && !inflate_pieces(*pieces[k - 1], *sizes[k - 1], limits, changes).ok()) changes.clear();
    check_syntax_and_changes(s, changes);
  }
  // Text syntaxes pair by position with the raw blobs; one beyond the last blob gets an empty one
  // and is only parsed.
  for (std::size_t k = 0; k < r.is_syntaxs.size() && k < 5; ++k) {
    check_syntax_and_changes(r.is_syntaxs[k], k < r.ib_returns.size() ? r.ib_returns[k] : platform::blob{});
  }
  return 0;
}

// Fuzzes the procedure-call parser on any text: no crash, and a call that
// parses, written out again as name('text', 12, NULL, ...), parses to the same
// name and the same arguments.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/proc_call.h"

using namespace server;

namespace {

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string render(const ProcedureCall& call) {
  std::string out = call.name + "(";
  for (std::size_t i = 0; i < call.arguments.size(); ++i) {
    const SqlValue& v = call.arguments[i];
    if (i > 0) out += ", ";
    switch (v.kind) {
      case SqlValue::Kind::null: out += "NULL"; break;
      case SqlValue::Kind::integer: out += std::to_string(v.i); break;
      case SqlValue::Kind::text: out += quoted(v.bytes); break;
      default: __builtin_trap();  // the parser makes only nulls, whole numbers and texts
    }
  }
  return out + ")";
}

bool same_value(const SqlValue& a, const SqlValue& b) { return a.kind == b.kind && a.i == b.i && a.bytes == b.bytes; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ProcedureCall call;
  if (!parse_procedure_call(text, call).ok()) return 0;
  // The name is one or two parts, and the text holds it as written.
  if (call.name.empty() || text.find(call.name) == std::string::npos) __builtin_trap();
  const std::string written = render(call);
  ProcedureCall back;
  if (!parse_procedure_call(written, back).ok()) __builtin_trap();
  if (back.name != call.name || back.arguments.size() != call.arguments.size()) __builtin_trap();
  for (std::size_t i = 0; i < call.arguments.size(); ++i) {
    if (!same_value(back.arguments[i], call.arguments[i])) __builtin_trap();
  }
  // Whatever follows the call is refused.
  ProcedureCall extra;
  if (parse_procedure_call(written + "; drop table t", extra).ok()) __builtin_trap();
  return 0;
}

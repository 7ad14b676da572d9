// Writing successes and failures and clearing payloads in answer records,
// for the operations of the data service.
#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"
#include "wire/records.h"

namespace server {

// The answer of a failed operation: result -1, `message` in is_return and
// `code` (the database's error code, 0 when none) in ii_sqlca_code. Returns -1.
inline std::int32_t fail(wire::tns__str_dw& rec, const std::string& message, int code = 0) {
  rec.ii_return = -1;
  rec.ii_sqlca_code = code;
  rec.is_return = message;
  return -1;
}

inline std::int32_t fail(wire::tns__str_dw& rec, const platform::Status& s) { return fail(rec, s.message(), s.code()); }

// The answer of an operation that succeeded: 1 in ii_return and no message.
// Returns `result`, the operation's result element (1, or the rows read).
inline std::int32_t succeed(wire::tns__str_dw& rec, std::int32_t result = 1) {
  rec.ii_return = 1;
  rec.is_return.clear();
  return result;
}

// Empties the payload fields of an answer (plain blob and pieces).
inline void clear_answer_payload(wire::tns__str_dw& rec) {
  rec.ib_return.clear();
  rec.ib_returns.clear();
  rec.ii_returns.clear();
}

}  // namespace server

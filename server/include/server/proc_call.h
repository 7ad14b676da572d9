// The call text of of_excuteproc: the one form the server accepts.
//
//   call     := name [ "(" [ argument { "," argument } ] ")" ]
//   name     := part [ "." part ]          // schema and procedure
//   part     := plain | quoted             // plain: letter or _, then letters,
//                                          // digits, _ and $; quoted: "..."
//                                          // with "" for a quote
//   argument := string | number | NULL | TRUE | FALSE
//   string   := "'" { any character, '' for a quote } "'"
//   number   := [ "+" | "-" ] digits [ "." digits ] [ ( "e" | "E" ) [ "+" | "-" ] digits ]
//
// Blanks may stand between the tokens; the keywords are read in any letter
// case. Every argument becomes a bound parameter, so the text cannot hold any
// SQL of its own: anything else (a second statement, an expression, a
// comment) is refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/db.h"

namespace server {

struct ProcedureCall {
  std::string name;  // as written ("schema.name", quotes kept)
  std::vector<SqlValue> arguments;
};

Status parse_procedure_call(std::string_view text, ProcedureCall& out);

}  // namespace server

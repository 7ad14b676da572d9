// The object source syntax: parse, write, and generate from result columns.
//
// The syntax is a text of sections `keyword(name=value ...)`, in the style of
// the platform's DataWindow source (docs/datawindow-syntax.md gives the
// grammar). parse_syntax reports the first error with its line, column and
// byte offset; write_syntax writes the canonical text, which parse_syntax
// reads back into an equal object. Functions are pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "datawindow/object.h"
#include "platform/status.h"

namespace datawindow {

// Parses `text` into `*out`. On failure `*out` is left unchanged and the
// status holds the message and the position of the error.
platform::Status parse_syntax(std::string_view text, DataWindowObject* out);

// The canonical syntax text of `object`.
std::string write_syntax(const DataWindowObject& object);

// `text` between double quotes with "~" escapes (~~, ~", ~n, ~r, ~t); the
// inside of a quoted text is read back by platform::read_tilde_escapes.
std::string quote(std::string_view text);

// A column of a result set, for generate_syntax.
struct ResultColumn {
  std::string name;  // the result column's name; also its dbname
  ColumnType type;
};

// A plain object for a result set: one table column per result column (all
// updatable, none a key), the given retrieve statement, a header text and a
// column control per column laid out left to right, and the presentation
// style of `style`, a clause such as "style(type=grid)" ("grid" gives
// processing=1, "tabular", "freeform" and anything else processing=0).
// Column names are lowercased and made unique; an empty list gives an object
// without columns.
DataWindowObject generate_object(const std::vector<ResultColumn>& columns, std::string_view style,
                                 std::string_view retrieve);
inline std::string generate_syntax(const std::vector<ResultColumn>& columns, std::string_view style,
                                   std::string_view retrieve) {
  return write_syntax(generate_object(columns, style, retrieve));
}

}  // namespace datawindow

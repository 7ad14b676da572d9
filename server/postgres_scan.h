// PostgreSQL's statement text as the backend reads it: the statement scanner
// (statements cut at their ';', parameters rewritten as $n, the first words
// read) and names as PostgreSQL reads and quotes them. Pure functions on
// text, safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace server {

// A statement of PostgreSQL's grammar as the scanner sees it.
struct PgStatement {
  std::string text;                      // the statement with $n parameters
  std::vector<std::string> param_names;  // per $n: ":name", "?n", or "" for a bare "?"
  std::string keyword;                   // the first word, upper case
  bool blank = true;                     // only blanks and comments
  bool readonly = false;                 // reads as a query (the database enforces it)
  bool ends_transaction = false;         // opens, ends or prepares a transaction
};

// Scans the first statement of `sql` up to and including its ';' (or to the
// end); `consumed` receives the bytes taken. Fails for a text that ends
// inside a quote, a comment or a dollar quote ("incomplete input").
platform::Status scan_pg_statement(std::string_view sql, PgStatement& out, std::size_t& consumed);

// `name` as a PostgreSQL identifier: each unquoted part folded to lower case
// as PostgreSQL folds unquoted names, then quoted.
std::string pg_quote_name(const std::string& name);

// True when `text` ends with a statement ended by ';' and not inside a
// quote, a comment or a dollar quote: blanks and comments may follow.
bool pg_text_complete(std::string_view text);

// A dot-separated name's parts as PostgreSQL reads them: unquoted parts in
// lower case, quoted parts as written; false when it does not read.
bool pg_split_name(const std::string& name, std::vector<std::string>& parts);

// One name part in double quotes, its quotes doubled.
std::string pg_quote_part(const std::string& part);

}  // namespace server

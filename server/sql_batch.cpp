/*
 * Cuts a text of several SQL statements into items, breaking only at line ends. A semicolon may
 * end an item, but a statement without one also ends where the next line cannot continue it. The
 * session's own parser decides this by preparing the text, without running it.
 */
#include "server/sql_batch.h"

#include <sqlite3.h>

#include "platform/text.h"

namespace server {
namespace {

// The text of the last statement of `sql` (from the start of the statement
// that fails to prepare, or of the last one that prepares).
std::string_view last_statement(Session& session, std::string_view sql) {
  std::string_view rest = sql;
  std::string_view last = sql;
  while (true) {
    std::unique_ptr<Statement> st;
    std::string_view tail;
    Status s = session.prepare(rest, st, tail);
    // Success without a statement means that only blanks or comments were left, so the previous
    // statement is the last.
    if (!s || !st) return s ? last : rest;
    last = rest;
    rest = tail;
  }
}

enum class Parse { whole, incomplete, broken };

Parse classify(Session& session, std::string_view sql) {
  std::unique_ptr<Statement> st;
  std::string_view tail;
  Status s = session.prepare(sql, st, tail);
  if (s) return Parse::whole;
  // Asked first, since a session may count incomplete input among its syntax errors too.
  if (session.is_incomplete_input(s)) return Parse::incomplete;
  // Other errors still mean whole: a table may be missing because an earlier item has yet to
  // create it.
  return session.is_syntax_error(s) ? Parse::broken : Parse::whole;
}

bool blank(std::string_view s) {
  for (char c : s)
    if (!platform::is_blank_or_newline(c)) return false;
  return true;
}

void push_item(std::vector<std::string>& items, std::string& buf) {
  std::size_t end = buf.size();
  while (end > 0 && platform::is_blank_or_newline(buf[end - 1])) --end;
  buf.resize(end);
  items.push_back(std::move(buf));
  buf.clear();
}

}  // namespace

bool Session::is_complete(const std::string& text) const { return sqlite3_complete(text.c_str()) != 0; }

Status split_batch(Session& session, std::string_view text, std::size_t max_lines, std::vector<std::string>& items) {
  items.clear();
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t p = text.find("\r\n", start);
    lines.push_back(text.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 2;
    if (lines.size() > max_lines) {
      return Status::invalid("the SQL text has more than " + std::to_string(max_lines) + " lines");
    }
  }
  std::string buf;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Replacing a blank buffer keeps empty lines from leading an item.
    if (buf.empty() || blank(buf)) {
      buf.assign(lines[i]);
    } else {
      buf += "\r\n";
      buf.append(lines[i]);
    }
    if (i + 1 == lines.size()) break;
    if (blank(buf)) continue;
    bool ends = session.is_complete(buf);
    if (!ends) {
      std::string_view last = last_statement(session, buf);
      if (classify(session, last) == Parse::whole) {
        std::string joined(last);
        joined += "\r\n";
        joined.append(lines[i + 1]);
        // After "delete from a", a line "where x = 1" parses and is joined; "delete from b" is a
        // syntax error there, so the item ends.
        ends = classify(session, joined) == Parse::broken;
      }
    }
    if (ends) push_item(items, buf);
  }
  // The last item is kept even if unfinished.
  if (!blank(buf)) push_item(items, buf);
  return Status::success();
}

}  // namespace server

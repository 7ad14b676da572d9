/*
 * Reads SQL text without parsing its grammar, just closely enough to tell quotes, comments,
 * parameters and words apart. scan_pg_statement() copies one statement, rewriting its parameters
 * as $n, and derives from its leading words whether it is a query or touches the transaction. A
 * caller walks a longer text by advancing by the consumed bytes, as pg_text_complete() does. The
 * name functions split a dotted name into parts and quote them again. Nothing is shared between
 * calls.
 */
#include "postgres_scan.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

namespace server {

using platform::Status;

namespace {

// Bytes with the high bit set count as letters, as in PostgreSQL, so UTF-8 names stay whole.
bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || (c & 0x80); }
bool ident_char(char c) { return ident_start(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '$'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// PgSession::is_incomplete_input() looks for both the code 42601 and the words "incomplete input",
// so this wording must stay in step with it.
Status incomplete(const std::string& what) {
  return Status::failed("[42601] incomplete input: the SQL text ends inside " + what);
}

std::string upper_word(std::string_view w) {
  std::string u(w);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The index of the quote that closes the quoted run opened at `open`; a
// doubled quote stands for one, and with `escapes` a backslash takes the next
// character. npos when the text ends first.
std::size_t closing_quote(std::string_view sql, std::size_t open, char quote, bool escapes) {
  std::size_t j = open + 1;
  while (j < sql.size()) {
    if (escapes && sql[j] == '\\') {
      // A backslash as the last byte moves j past the end, which ends the loop and reports an
      // unclosed quote.
      j += 2;
    } else if (sql[j] != quote) {
      ++j;
    } else if (j + 1 < sql.size() && sql[j + 1] == quote) {
      j += 2;
    } else {
      return j;
    }
  }
  return std::string_view::npos;
}

}  // namespace

// Each round of the loop handles one token at i, and the order of the tests matters: comments and
// quoted text are copied whole before anything in them could pass for a parameter, a word or a
// semicolon. On failure consumed is left unset and out holds a partial statement.
Status scan_pg_statement(std::string_view sql, PgStatement& out, std::size_t& consumed) {
  out = PgStatement{};
  std::string& text = out.text;
  text.reserve(sql.size());
  std::vector<std::string> words;  // the first few words, upper case
  bool writes = false, into = false;
  int next_bare = 0;  // highest parameter number so far
  // Numbers skipped over get an empty name: a statement with only ?3 has three parameters, named
  // "", "" and "?3". next_bare never falls, so a later unnumbered parameter takes a number above
  // all earlier ones.
  auto use_param = [&](int index, const std::string& name) {
    if (static_cast<std::size_t>(index) > out.param_names.size())
      out.param_names.resize(static_cast<std::size_t>(index));
    if (!name.empty()) out.param_names[static_cast<std::size_t>(index - 1)] = name;
    next_bare = std::max(next_bare, index);
    text += "$" + std::to_string(index);
  };
  std::map<std::string, int> named;
  std::size_t i = 0;
  const std::size_t n = sql.size();
  bool ended = false;
  while (i < n && !ended) {
    char c = sql[i];
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      // A line comment ends at CR or LF.
      std::size_t e = sql.find_first_of("\r\n", i);
      if (e == std::string_view::npos) e = n;
      text.append(sql.substr(i, e - i));
      i = e;
      continue;
    }
    if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      // PostgreSQL's block comments nest, so the first closing mark does not end a comment that
      // has opened another inside it.
      int depth = 0;
      std::size_t j = i;
      while (j < n) {
        if (sql[j] == '/' && j + 1 < n && sql[j + 1] == '*') {
          ++depth;
          j += 2;
        } else if (sql[j] == '*' && j + 1 < n && sql[j + 1] == '/') {
          j += 2;
          if (--depth == 0) break;
        } else {
          ++j;
        }
      }
      if (depth != 0) return incomplete("a comment");
      text.append(sql.substr(i, j - i));
      i = j;
      continue;
    }
    // Comments have already been skipped by now, so text made of comments, blanks and a lone
    // semicolon stays blank.
    if (c != ';' && !std::isspace(static_cast<unsigned char>(c))) out.blank = false;
    if (c == '\'') {
      // E'...' strings take backslash escapes.
      bool escapes = !text.empty() && (text.back() == 'E' || text.back() == 'e') &&
                     (text.size() < 2 || !ident_char(text[text.size() - 2]));
      // The E must stand alone to switch escapes on: E'a\'b' runs to its last quote, while after a
      // longer word ending in e a backslash is an ordinary character.
      const std::size_t j = closing_quote(sql, i, '\'', escapes);
      if (j == std::string_view::npos) return incomplete("a string");
      text.append(sql.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    if (c == '"') {
      const std::size_t j = closing_quote(sql, i, '"', false);
      if (j == std::string_view::npos) return incomplete("a quoted name");
      text.append(sql.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    // A dollar sign directly after a name character or digit starts neither a parameter nor a
    // quote and is copied as it is.
    if (c == '$' && !(!text.empty() && ident_char(text.back()))) {
      if (i + 1 < n && is_digit(sql[i + 1])) {
        std::size_t j = i + 1;
        while (j < n && is_digit(sql[j])) ++j;
        int index = std::atoi(std::string(sql.substr(i + 1, j - i - 1)).c_str());
        if (index < 1 || index > 65535)
          return Status::invalid("the parameter $" + std::to_string(index) + " is out of range");
        use_param(index, "?" + std::to_string(index));
        i = j;
        continue;
      }
      std::size_t j = i + 1;
      while (j < n && (ident_char(sql[j]) && sql[j] != '$')) ++j;
      // Either $$ or $tag$, whose tag cannot begin with a digit. Only the identical tag closes it,
      // so a function body keeps its semicolons, question marks and other dollar tags untouched.
      if (j < n && sql[j] == '$' && (j == i + 1 || ident_start(sql[i + 1]))) {
        std::string_view tag = sql.substr(i, j + 1 - i);
        std::size_t close = sql.find(tag, j + 1);
        if (close == std::string_view::npos) return incomplete("a dollar-quoted string");
        text.append(sql.substr(i, close + tag.size() - i));
        i = close + tag.size();
        continue;
      }
    }
    // Casts must be tested before named parameters, or the second colon of x::int would start a
    // parameter called :int.
    if (c == ':' && i + 1 < n && sql[i + 1] == ':') {
      text += "::";
      i += 2;
      continue;
    }
    if (c == ':' && i + 1 < n && ident_start(sql[i + 1])) {
      std::size_t j = i + 1;
      while (j < n && (ident_char(sql[j]) && sql[j] != '$')) ++j;
      std::string name(sql.substr(i, j - i));
      // A repeated name reuses its number: ":a, :b, :a" becomes "$1, $2, $1". The name keeps its
      // colon, as callers look it up.
      auto it = named.find(name);
      int index = it != named.end() ? it->second : next_bare + 1;
      named[name] = index;
      use_param(index, name);
      i = j;
      continue;
    }
    if (c == '?') {
      std::size_t j = i + 1;
      while (j < n && is_digit(sql[j])) ++j;
      // A bare question mark follows the highest number so far, so "?2, ?" becomes "$2, $3".
      int index = j > i + 1 ? std::atoi(std::string(sql.substr(i + 1, j - i - 1)).c_str()) : next_bare + 1;
      if (index < 1 || index > 65535)
        return Status::invalid("the parameter ?" + std::to_string(index) + " is out of range");
      use_param(index, j > i + 1 ? "?" + std::to_string(index) : "");
      i = j;
      continue;
    }
    if (c == ';') {
      // The semicolon counts as consumed but is not copied into the text.
      ended = true;
      ++i;
      continue;
    }
    if (ident_start(c)) {
      std::size_t j = i;
      while (j < n && ident_char(sql[j])) ++j;
      std::string word = upper_word(sql.substr(i, j - i));
      // Only names and keywords are collected, so "(SELECT 1)" still has the keyword SELECT. The
      // write and INTO checks below cover the whole statement, not just these three words.
      if (words.size() < 3) words.push_back(word);
      if (word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "MERGE") writes = true;
      if (word == "INTO") into = true;
      text.append(sql.substr(i, j - i));
      i = j;
      continue;
    }
    text += c;
    ++i;
  }
  consumed = i;
  if (!words.empty()) out.keyword = words[0];
  const std::string& k = out.keyword;
  std::string second = words.size() > 1 ? words[1] : "";
  std::string third = words.size() > 2 ? words[2] : "";
  // SELECT ... INTO creates a table, and a WITH may hold a DELETE or another write in one of its
  // parts, so neither counts as a query.
  out.readonly =
      ((k == "SELECT" || k == "VALUES" || k == "TABLE" || k == "SHOW") && !into) || (k == "WITH" && !writes && !into);
  // ROLLBACK TO a savepoint keeps the transaction open, also when spelled ROLLBACK WORK TO.
  // PREPARE counts only before TRANSACTION, since otherwise it names a prepared statement.
  out.ends_transaction =
      k == "BEGIN" || k == "START" || k == "COMMIT" || k == "END" || k == "ABORT" ||
      (k == "ROLLBACK" && second != "TO" && !((second == "TRANSACTION" || second == "WORK") && third == "TO")) ||
      (k == "PREPARE" && second == "TRANSACTION");
  return Status::success();
}

bool pg_text_complete(std::string_view text) {
  bool ended = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    PgStatement st;
    std::size_t used = 0;
    // An unclosed quote or comment fails the scan, which makes the text incomplete.
    if (!scan_pg_statement(text.substr(pos), st, used)) return false;
    const bool semicolon = used > 0 && text[pos + used - 1] == ';';
    // A blank piece leaves the verdict of the statement before it: "SELECT 1; -- done" is
    // complete, while "SELECT 1; SELECT 2" is not and a lone semicolon is not either.
    if (!st.blank) {
      ended = semicolon;
    } else if (!semicolon && used == text.size() - pos) {
      break;  // trailing blanks and comments
    }
    if (used == 0) break;
    pos += used;
  }
  return ended;
}

// For example, Sales."Order Lines" gives sales and Order Lines. On false, parts may hold the parts
// read so far.
bool pg_split_name(const std::string& name, std::vector<std::string>& parts) {
  parts.clear();
  std::size_t i = 0;
  // The equal case lets a trailing dot, as in "a.", start one more part, which is empty and so
  // refused; an empty name fails the same way.
  while (i <= name.size()) {
    std::string part;
    if (i < name.size() && name[i] == '"') {
      ++i;
      while (true) {
        if (i >= name.size()) return false;
        if (name[i] == '"') {
          if (i + 1 < name.size() && name[i + 1] == '"') {
            part += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        part += name[i++];
      }
    } else {
      while (i < name.size() && name[i] != '.') {
        part += static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
        ++i;
      }
    }
    if (part.empty()) return false;
    parts.push_back(std::move(part));
    if (i >= name.size()) break;
    // Only a dot may follow a closing quote, so "x"y is refused.
    if (name[i] != '.') return false;
    ++i;
  }
  return !parts.empty();
}

std::string pg_quote_part(const std::string& part) {
  std::string out = "\"";
  for (char c : part) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string pg_quote_name(const std::string& name) {
  std::vector<std::string> parts;
  // A name that does not split is quoted whole, case kept: a..b becomes "a..b", whereas
  // Sales.Order becomes "sales"."order".
  if (!pg_split_name(name, parts)) return pg_quote_part(name);
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "." : "") + pg_quote_part(parts[i]);
  return out;
}

}  // namespace server

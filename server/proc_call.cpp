/*
 * Reads a text such as app.refresh('x', 3, NULL) into a ProcedureCall without running any SQL.
 * parse_procedure_call() hands the text to a CallParser, whose reading methods share one cursor,
 * at_: they take their piece from there and leave the cursor behind it, so they must run in text
 * order. The first error ends the parse and names the character where it stopped; out may then
 * hold a partly read call.
 */
#include "server/proc_call.h"

#include <cctype>

namespace server {
namespace {

// The cast matters: a char above 127 may be negative, which isalpha() and its kin must not be
// given.
bool plain_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool plain_char(char c) { return plain_start(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '$'; }

class CallParser {
 public:
  explicit CallParser(std::string_view t) : t_(t) {}

  // The parentheses are optional: "refresh" and "refresh()" both give a call without arguments.
  // After a comma an argument must follow, so "p(1,)" fails at the closing parenthesis.
  Status run(ProcedureCall& out) {
    out = ProcedureCall{};
    skip();
    Status s = name(out.name);
    if (!s) return s;
    skip();
    if (at_ < t_.size() && t_[at_] == '(') {
      ++at_;
      skip();
      if (at_ < t_.size() && t_[at_] == ')') {
        ++at_;
      } else {
        while (true) {
          SqlValue v;
          s = argument(v);
          if (!s) return s;
          out.arguments.push_back(std::move(v));
          skip();
          if (at_ < t_.size() && t_[at_] == ',') {
            ++at_;
            skip();
            continue;
          }
          if (at_ < t_.size() && t_[at_] == ')') {
            ++at_;
            break;
          }
          return bad("\",\" or \")\" expected");
        }
      }
      skip();
    }
    // A third name part ends up here too: "a.b.c" stops at the second dot.
    if (at_ != t_.size()) return bad("the call must end here");
    return Status::success();
  }

 private:
  Status bad(const std::string& what) const {
    return Status::invalid("the procedure call does not read as name(argument, ...) at character " +
                           std::to_string(at_ + 1) + ": " + what);
  }
  void skip() {
    while (at_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[at_]))) ++at_;
  }
  // Appends one part of the name as written, with its quotes and doubled quotes, so that the
  // result can still be told from a plain name; nothing is unquoted here.
  Status part(std::string& out) {
    std::size_t start = at_;
    if (at_ < t_.size() && t_[at_] == '"') {
      ++at_;
      while (true) {
        if (at_ >= t_.size()) return bad("unclosed quoted name");
        if (t_[at_] == '"') {
          if (at_ + 1 < t_.size() && t_[at_ + 1] == '"') {
            at_ += 2;
            continue;
          }
          ++at_;
          break;
        }
        ++at_;
      }
      if (at_ - start == 2) return bad("empty quoted name");
    } else {
      if (at_ >= t_.size() || !plain_start(t_[at_])) return bad("a procedure name expected");
      while (at_ < t_.size() && plain_char(t_[at_])) ++at_;
    }
    out.append(t_.substr(start, at_ - start));
    return Status::success();
  }
  Status name(std::string& out) {
    Status s = part(out);
    if (!s) return s;
    if (at_ < t_.size() && t_[at_] == '.') {
      out += '.';
      ++at_;
      s = part(out);
    }
    return s;
  }
  Status argument(SqlValue& v) {
    if (at_ >= t_.size()) return bad("an argument expected");
    char c = t_[at_];
    if (c == '\'') {
      std::string text;
      ++at_;
      while (true) {
        if (at_ >= t_.size()) return bad("unclosed string");
        if (t_[at_] == '\'') {
          if (at_ + 1 < t_.size() && t_[at_ + 1] == '\'') {
            text += '\'';
            at_ += 2;
            continue;
          }
          ++at_;
          break;
        }
        text += t_[at_++];
      }
      v = SqlValue::text(std::move(text));
      return Status::success();
    }
    if (plain_start(c)) {
      std::size_t start = at_;
      while (at_ < t_.size() && plain_char(t_[at_])) ++at_;
      std::string word(t_.substr(start, at_ - start));
      for (char& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (word == "NULL")
        v = SqlValue::null();
      else if (word == "TRUE")
        v = SqlValue::text("true");
      else if (word == "FALSE")
        v = SqlValue::text("false");
      else {
        // Back to the word's start, so that the error names its position and not that of the
        // character after it.
        at_ = start;
        return bad("an argument must be a string, a number, NULL, TRUE or FALSE");
      }
      return Status::success();
    }
    std::size_t start = at_;
    if (c == '+' || c == '-') ++at_;
    auto digits = [&] {
      std::size_t d = at_;
      while (at_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[at_]))) ++at_;
      return at_ - d;
    };
    // A sign alone and ".5" have no leading digits and are refused.
    if (digits() == 0) {
      at_ = start;
      return bad("an argument must be a string, a number, NULL, TRUE or FALSE");
    }
    bool whole = true;
    if (at_ < t_.size() && t_[at_] == '.') {
      ++at_;
      whole = false;
      if (digits() == 0) return bad("digits expected after the decimal point");
    }
    if (at_ < t_.size() && (t_[at_] == 'e' || t_[at_] == 'E')) {
      ++at_;
      whole = false;
      if (at_ < t_.size() && (t_[at_] == '+' || t_[at_] == '-')) ++at_;
      if (digits() == 0) return bad("digits expected in the exponent");
    }
    std::string number(t_.substr(start, at_ - start));
    if (number[0] == '+') number.erase(0, 1);
    // Eighteen characters fit a 64-bit integer, so stoll() cannot overflow. A minus sign counts
    // among them, which leaves a negative number 17 digits here. 1.50 and 1e3 stay texts as well,
    // with their digits as written.
    if (whole && number.size() <= 18) {
      v = SqlValue::integer(std::stoll(number));
    } else {
      v = SqlValue::text(std::move(number));  // exact: the database reads it by the parameter's type
    }
    return Status::success();
  }

  std::string_view t_;
  std::size_t at_ = 0;
};

}  // namespace

Status parse_procedure_call(std::string_view text, ProcedureCall& out) { return CallParser(text).run(out); }

}  // namespace server

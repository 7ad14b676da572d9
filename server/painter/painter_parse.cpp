// The painter converter's parser: PBSELECT text into a tree of items.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "painter/painter_sql.h"
#include "painter_internal.h"
#include "platform/text.h"

namespace painter {
namespace {

using detail::kPrefix;
using detail::position_text;
using platform::is_whitespace;
using platform::Status;
using platform::upper;

// Changes only a to z and passes every other byte through, so is_painter_form can compare in place
// without an uppercase copy of the text.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Recursive descent in one forward pass: every method reads from and advances the shared at_, and
// a failed Status is handed straight up to run(). Neither at_ nor the tilde flag is ever reset, so
// each text needs its own Parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // True when the parse stopped at a ~ outside any string: the text still
  // carries the DataWindow source's own quoting.
  bool stopped_at_tilde() const { return tilde_outside_string_; }

  PainterParse run() {
    PainterParse result;
    skip_space();
    const std::size_t start = at_;
    std::string word = read_word();
    if (upper(word) != "PBSELECT") {
      result.status = fail("the text does not start with PBSELECT(", start);
      return result;
    }
    skip_space();
    Status st;
    if (peek() != '(') {
      st = fail("( expected after PBSELECT", at_);
    } else if (st = parse_item(result.root, "PBSELECT", start, 1); st.ok()) {
      skip_space();
      if (at_ < text_.size()) st = fail("unexpected text after the closing )", at_);
    }
    // parse_item fills the root in place, so a failure leaves it half built; it is replaced with
    // an empty node so that callers never see a partial tree.
    if (!st.ok()) {
      result.status = std::move(st);
      result.root = PainterNode{};
    }
    return result;
  }

 private:
  // Returns NUL at the end, which matches none of the expected characters, so callers can compare
  // without a bounds check. Where the end needs its own message, at_end() is tested first.
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  bool at_end() const { return at_ >= text_.size(); }

  void skip_space() {
    while (at_ < text_.size() && is_whitespace(text_[at_])) ++at_;
  }

  std::string read_word() {
    const std::size_t start = at_;
    while (at_ < text_.size() && is_word_char(text_[at_])) ++at_;
    return std::string(text_.substr(start, at_ - start));
  }

  // Offsets are zero-based inside the parser; the reported position counts from 1, as do the
  // stored position fields.
  static Status fail(std::string_view what, std::size_t offset) {
    return Status::invalid(std::string(kPrefix) + std::string(what) + position_text(offset + 1));
  }

  // The first failure ends the parse, so a ~ here is where it stopped.
  Status unexpected(std::size_t offset) {
    const char c = text_[offset];
    if (c == '~') tilde_outside_string_ = true;
    // Control bytes and bytes outside ASCII are not echoed, since a single byte of a multibyte
    // character would garble the message.
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      return fail("unexpected character", offset);
    return fail(std::string("unexpected \"") + c + "\"", offset);
  }

  // "..." with tilde escapes; at_ is on the opening quote.
  Status read_string(std::string& out) {
    const std::size_t open = at_++;
    const std::size_t body = at_;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '~') {
        // Steps over the escaped character too, so ~" does not close the string: in "a~"b" the
        // body is a~"b. A ~ as the last character moves at_ past the end, which ends the loop as
        // an unclosed string.
        at_ += 2;
        continue;
      }
      if (c == '"') {
        auto value = tilde_unescape(text_.substr(body, at_ - body));
        if (!value) return fail("bad ~ escape or NUL character in the string", open);
        out = std::move(*value);
        ++at_;
        return Status::success();
      }
      ++at_;
    }
    return fail("string not closed", open);
  }

  // KEYWORD, with at_ just behind the keyword; the body follows when next is "(".
  Status parse_item(PainterNode& node, std::string keyword, std::size_t position, int depth) {
    // The root is depth 1, and both child items and nested selects add one, so this bounds the
    // recursion whatever the input.
    if (depth > kMaxPainterDepth) return fail("items nested too deeply", position);
    node.keyword = std::move(keyword);
    node.position = position + 1;
    skip_space();
    if (peek() != '(') return Status::success();
    node.has_body = true;
    ++at_;
    for (;;) {
      skip_space();
      if (at_end()) return fail(node.keyword + " not closed by )", position);
      const char c = peek();
      if (c == ')') {
        ++at_;
        return Status::success();
      }
      if (!is_word_char(c)) return unexpected(at_);
      const std::size_t word_at = at_;
      std::string word = upper(read_word());
      skip_space();
      // The character after the word decides: in A(B="x" C(D)), B becomes an attribute of A, and C
      // a child with its own child D. Entries are separated by whitespace at most; a comma ends in
      // unexpected().
      if (peek() == '=') {
        ++at_;
        PainterAttribute attribute;
        attribute.name = std::move(word);
        attribute.position = word_at + 1;
        if (Status st = parse_value(attribute, depth); !st.ok()) return st;
        node.attributes.push_back(std::move(attribute));
      } else {
        PainterNode child;
        if (Status st = parse_item(child, std::move(word), word_at, depth + 1); !st.ok()) return st;
        node.children.push_back(std::move(child));
      }
    }
  }

  Status parse_value(PainterAttribute& attribute, int depth) {
    skip_space();
    if (at_end()) return fail("value expected after " + attribute.name + "=", at_);
    if (peek() == '"') {
      attribute.quoted = true;
      return read_string(attribute.text);
    }
    if (!is_word_char(peek())) return unexpected(at_);
    const std::size_t word_at = at_;
    attribute.text = read_word();
    skip_space();
    if (peek() != '(') return Status::success();
    // Only a nested PBSELECT may carry a body as a value. The word as written stays in
    // attribute.text, while the tree goes into attribute.nested.
    if (upper(attribute.text) != "PBSELECT") return fail("( after the value of " + attribute.name + "=", at_);
    attribute.nested.emplace_back();
    return parse_item(attribute.nested.back(), "PBSELECT", word_at, depth + 1);
  }

  // Does not own the text, so the caller's buffer must outlive the parser.
  std::string_view text_;
  std::size_t at_ = 0;
  bool tilde_outside_string_ = false;
};

}  // namespace

std::optional<std::string> tilde_unescape(std::string_view body) {
  if (body.find('\0') != std::string_view::npos) return std::nullopt;  // SQL text holds no NUL
  return platform::read_tilde_escapes(body);
}

// Finds the marker anywhere and in any case, so true does not promise that parse_painter will
// succeed.
bool is_painter_form(std::string_view text) {
  constexpr std::string_view kMarker = "PBSELECT(";
  if (text.size() < kMarker.size()) return false;
  for (std::size_t i = 0; i + kMarker.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < kMarker.size() && ascii_upper(text[i + k]) == kMarker[k]) ++k;
    if (k == kMarker.size()) return true;
  }
  return false;
}

PainterParse parse_painter(std::string_view painter_text) {
  Parser parser(painter_text);
  PainterParse parse = parser.run();
  // Only a failure at a ~ outside a string is retried; any other error is final.
  if (parse.status.ok() || !parser.stopped_at_tilde()) return parse;
  // Still quoted as inside retrieve="...": resolve that level once and retry.
  const auto unquoted = tilde_unescape(painter_text);
  if (!unquoted) return parse;
  // The second result is returned whether or not it succeeded, and its positions count in the
  // unescaped text.
  return Parser(*unquoted).run();
}

}  // namespace painter

// Base64 (RFC 4648, standard alphabet, with padding) for XML base64Binary.
//
// Single pass, no per-byte stream appends: the encoder appends to a string the
// caller has reserved, the decoder appends to a blob it reserves itself. The
// decoder skips XML whitespace (space, tab, CR, LF) anywhere and rejects any
// other character outside the alphabet, misplaced padding and a length that is
// not a whole number of quartets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace wire {

// Length of the Base64 text of n bytes.
constexpr std::size_t base64_encoded_size(std::size_t n) { return (n + 2) / 3 * 4; }

// Appends the Base64 text of `bytes` to `out`.
void base64_append(std::string& out, platform::byte_span bytes);

// Decodes `text` into `out` (replacing its contents). Returns false on
// malformed text; `out` is then unspecified.
[[nodiscard]] bool base64_decode(std::string_view text, platform::blob& out);

}  // namespace wire

// Payloads of the wire records: plain blobs or zlib pieces, and DataWindow
// syntaxes sent plain or compressed.
//
// Reading checks everything against the limits: piece counts, declared sizes
// (each piece must inflate to exactly its declared size), totals, syntax
// lengths (the text must have exactly the declared number of UTF-16 units).
// Writing cuts a payload into pieces of kPieceBytes, each an independent
// RFC 1950 stream (libdeflate), compressed side by side when there are
// several. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/text.h"
#include "server/settings.h"

namespace quill::server {

using platform::Status;

// Joins and inflates `pieces`, each to its declared size in `sizes`.
Status inflate_pieces(const std::vector<platform::blob>& pieces, const std::vector<std::int32_t>& sizes,
                      const Limits& limits, platform::blob& out);

// Cuts `data` into pieces of at most `piece_bytes` and deflates each. An
// empty `data` gives no pieces.
void deflate_pieces(const platform::blob& data, int level, std::vector<platform::blob>& pieces,
                    std::vector<std::int32_t>& sizes, std::size_t piece_bytes = kPieceBytes);

// The syntax text of a compressed syntax: one zlib stream of its UTF-8 bytes,
// `declared_len` UTF-16 units long.
Status inflate_syntax(const platform::blob& compressed, std::int32_t declared_len, const Limits& limits,
                      std::string& out);

}  // namespace quill::server

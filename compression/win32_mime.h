// Content sniffing: the MIME type of some data, with a file name as a hint.
//
// Stands in for urlmon's FindMimeFromData (FMFD_DEFAULT) through libmagic.
// The data decides; the name's extension only refines plain text into the
// text type that the shared-mime-info database gives that extension (a page
// named .html that sniffs as text/plain is text/html). Thread-safe: each
// thread keeps its own loaded magic database.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace compression::detail {

// The MIME type, such as "text/plain" or "image/png"; nothing when the
// database cannot be loaded or the sniffer fails.
std::optional<std::string> FindMimeFromData(std::string_view name_hint, platform::byte_span data);

}  // namespace compression::detail

/*
 * Asks a libmagic handle, loaded once per thread, what the bytes are, and consults the file-name
 * lookup only when the answer is plain text.
 */
#include "win32_mime.h"

#include <gio/gio.h>
#include <magic.h>

#include <memory>

#include "win32_shell.h"

namespace compression::detail {
namespace {

struct MagicCloser {
  void operator()(magic_t m) const { magic_close(m); }
};
using Magic = std::unique_ptr<std::remove_pointer_t<magic_t>, MagicCloser>;

magic_t thread_magic() {
  // The initialiser runs once per thread, so after a failed open or load that thread keeps null
  // and each later call returns nothing.
  thread_local Magic magic = [] {
    Magic m(magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR));
    if (m && magic_load(m.get(), nullptr) != 0) m.reset();
    return m;
  }();
  return magic.get();
}

}  // namespace

std::optional<std::string> FindMimeFromData(std::string_view name_hint, platform::byte_span data) {
  magic_t magic = thread_magic();
  if (!magic) return std::nullopt;
  const char* type = magic_buffer(magic, data.data(), data.size());
  if (type == nullptr) return std::nullopt;
  std::string mime = type;
  if (mime == "text/plain") {
    const std::string hinted = mime_type_for_file_name(name_hint);
    // Position 0 makes rfind a prefix test: plain text named a.png stays text/plain.
    if (hinted.rfind("text/", 0) == 0) mime = hinted;
  }
  return mime;
}

}  // namespace compression::detail

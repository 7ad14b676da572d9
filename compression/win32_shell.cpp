#include "win32_shell.h"

#include <gio/gio.h>

#include <memory>

#include "platform/win32_file.h"

namespace compression::detail {
namespace {

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<gchar, GFree>;

std::string base_name(std::string_view file_name) {
  const std::string path = platform::win32::native_path(file_name);
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The content type of the name; null for the generic octet stream.
GString_ content_type(const std::string& name) {
  if (name.empty()) return nullptr;
  gboolean uncertain = FALSE;
  GString_ type(g_content_type_guess(name.c_str(), nullptr, 0, &uncertain));
  if (!type || g_content_type_is_unknown(type.get())) return nullptr;
  return type;
}

}  // namespace

std::string type_name_for_file_name(std::string_view file_name) {
  const std::string name = base_name(file_name);
  if (GString_ type = content_type(name)) {
    GString_ description(g_content_type_get_description(type.get()));
    if (description && *description.get()) return description.get();
  }
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return "File";
  std::string extension = name.substr(dot + 1);
  for (auto& c : extension) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return extension + " File";
}

std::string mime_type_for_file_name(std::string_view file_name) {
  if (GString_ type = content_type(base_name(file_name))) {
    GString_ mime(g_content_type_get_mime_type(type.get()));
    if (mime) return mime.get();
  }
  return "application/octet-stream";
}

}  // namespace compression::detail

// GIO keeps a few blocks of its shared-mime-info cache that it never frees (a
// fixed hundred bytes, once per process, however many names are looked up).
// Leak checks of programs that look up type names leave them out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libgio-2.0.so\n"; }

// Type names of file names, from the shared-mime-info database through GIO.
//
// Stands in for shell32's SHGetFileInfoW with SHGFI_TYPENAME |
// SHGFI_USEFILEATTRIBUTES: the type is looked up from the name alone (its
// extension), the file need not exist. Names are in the current locale's
// language ("PNG image", "PNG 图像"). Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace compression::detail {

// The human-readable type name of a file name. A name whose type the
// database does not know gets the shell's form: the extension in capitals
// and " File" ("XYZ File"), or "File" without an extension.
std::string type_name_for_file_name(std::string_view file_name);

// The MIME type the database gives the name ("application/octet-stream" when
// it knows none).
std::string mime_type_for_file_name(std::string_view file_name);

}  // namespace compression::detail

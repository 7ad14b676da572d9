// n_zlib: file and system utilities.
#include <algorithm>
#include <new>

#include "compression/n_zlib.h"
#include "platform/text.h"
#include "platform/win32_file.h"

namespace compression {

namespace win32 = platform::win32;

namespace {

// Reads in steps, so that the blob never has to be filled for nothing.
constexpr std::size_t kReadStep = 1 << 20;

}  // namespace

bool n_zlib::of_readfile(const std::string& as_filename, std::optional<blob>& ablob_data) {
  const std::int32_t handle = createfile(as_filename, generic_read, file_share_read, 0, open_existing, 0, 0);
  if (handle == invalid_handle_value) return false;

  // The length of the file as opened; the read takes at most that much, and
  // the result is what the read delivered (less when the file shrank).
  bool ok = false;
  blob data;
  if (const auto length = win32::GetFileSize(handle); length && *length <= max_blob_length) {
    try {
      data.reserve(static_cast<std::size_t>(*length));
      ok = true;
      while (data.size() < *length) {
        const std::size_t have = data.size();
        const std::size_t step = std::min<std::size_t>(kReadStep, *length - have);
        data.resize(have + step);
        std::size_t read = 0;
        ok = win32::ReadFile(handle, data.data() + have, step, read);
        data.resize(have + read);
        if (!ok || read < step) break;
      }
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  if (ok) {
    ablob_data = std::move(data);
  } else {
    ablob_data.reset();
  }
  closehandle(handle);
  return ok;
}

bool n_zlib::of_writefile(const std::string& as_filename, const blob& ablob_data) {
  const std::int32_t handle = createfile(as_filename, generic_write, file_share_write, 0, create_always, 0, 0);
  if (handle == invalid_handle_value) return false;
  std::size_t written = 0;
  const bool ok = win32::WriteFile(handle, ablob_data.data(), ablob_data.size(), written);
  closehandle(handle);
  return ok;
}

std::uint32_t n_zlib::of_getfilecrc(const std::string& as_filename) {
  // The CRC covers exactly the bytes read, whatever the file's length was
  // before or after.
  std::optional<blob> buffer;
  if (!of_readfile(as_filename, buffer) || !buffer) return 0;
  return crc32(0, *buffer, static_cast<std::int32_t>(buffer->size()));
}

std::string n_zlib::of_replaceall(const std::string& as_oldstring, const std::string& as_findstr,
                                  const std::string& as_replace) {
  // UTF-8 is self-synchronising: searching bytes finds exactly the character
  // positions that a search in characters finds.
  if (as_findstr.empty()) return as_oldstring;
  std::size_t at = as_oldstring.find(as_findstr);
  if (at == std::string::npos) return as_oldstring;
  std::string result;
  result.reserve(as_oldstring.size());
  std::size_t from = 0;
  for (; at != std::string::npos; at = as_oldstring.find(as_findstr, from)) {
    result.append(as_oldstring, from, at - from);
    result += as_replace;
    from = at + as_findstr.size();
  }
  result.append(as_oldstring, from, std::string::npos);
  return result;
}

std::string n_zlib::of_getfiledescription(const std::string& as_filename) {
  shfileinfo info;
  const std::uint32_t rc = shgetfileinfo(as_filename, 0, info, static_cast<std::int32_t>(sizeof info),
                                         shgfi_typename + shgfi_usefileattributes);
  return rc == 1 ? info.sztypename : std::string();
}

std::string n_zlib::of_getlasterror() {
  std::string buffer = platform::space(200);
  const std::uint32_t code = getlasterror();
  formatmessage(format_message_from_system, 0, code, lang_neutral, buffer, 200, 0);
  return buffer;
}

std::optional<std::string> n_zlib::of_findmimefromdata(const std::string& as_filename, blob& ablob_data) {
  std::u16string mime;
  const std::int32_t rc =
      findmimefromdata(0, as_filename, ablob_data, static_cast<std::uint32_t>(ablob_data.size()), 0, 0, mime, 0);
  if (rc != 0) return std::nullopt;
  // The text as UTF-16LE up to its terminating zero, at most 255 bytes of it.
  const blob text = platform::to_utf16le(platform::to_utf8(mime) + '\0');
  blob copy = platform::to_blob(platform::space(255));
  copymemory(copy, text.data(), static_cast<std::int32_t>(std::min<std::size_t>(255, text.size())));
  std::size_t units = 0;
  while (units < 127 && (copy[2 * units] != 0 || copy[2 * units + 1] != 0)) ++units;
  return platform::trim(platform::from_utf16le(platform::byte_span(copy.data(), 2 * units)));
}

std::int16_t n_zlib::of_internal_fa(const std::string& as_filename) {
  const std::int32_t handle = createfile(as_filename, generic_read, file_share_read, 0, open_existing, 0, 0);
  if (handle == invalid_handle_value) return 2;
  // 256 bytes of spaces: a shorter file is followed by that filler.
  blob buffer = platform::to_blob(platform::space(256));
  std::uint32_t read = 0;
  readfile(handle, buffer, 256, read, 0);
  closehandle(handle);
  const auto mime = of_findmimefromdata(as_filename, buffer);
  return mime && platform::lower(platform::left(*mime, 4)) == "text" ? 1 : 0;
}

bool n_zlib::of_checkbit(std::optional<std::uint32_t> aul_number, std::uint16_t ai_bit) {
  if (!aul_number || ai_bit == 0 || ai_bit > 32) return false;
  return (*aul_number >> (ai_bit - 1)) & 1u;
}

}  // namespace compression

// n_zlib: the Windows bindings, on this platform's stand-ins.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "compression/n_zlib.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "platform/win32_file.h"
#include "platform/win32_time.h"
#include "win32_mime.h"
#include "win32_shell.h"

namespace compression {

namespace win32 = platform::win32;

namespace {

// Narrowing keeps the low 32 bits and the shift brings down the high ones: 0x100000002 becomes low
// 2, high 1. join is the exact inverse.
n_zlib::filetime split(std::uint64_t t) { return {static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(t >> 32)}; }

std::uint64_t join(const n_zlib::filetime& t) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return (static_cast<std::uint64_t>(t.dwhighdatetime) << 32) | t.dwlowdatetime;
}

// The UTF-8 text cut to fit `units` UTF-16 code units with its terminating zero.
std::string fit(const std::string& text, std::size_t units) {
  // Strictly less, because one unit belongs to the terminating zero: with 260 units, a text of 259
  // passes whole and one of 260 is cut to 259.
  if (platform::len(text) < units) return text;
  return platform::left(text, units - 1);
}

void fill(const win32::FindData& d, n_zlib::win32_find_data& out) {
  // Callers may reuse one structure for a whole listing, so it is cleared first and nothing of the
  // previous entry survives.
  out = {};
  out.dwfileattributes = d.attributes;
  out.ftcreationtime = split(d.creation_time);
  out.ftlastaccesstime = split(d.last_access_time);
  out.ftlastwritetime = split(d.last_write_time);
  out.nfilesizehigh = static_cast<std::uint32_t>(d.size >> 32);
  out.nfilesizelow = static_cast<std::uint32_t>(d.size);
  out.cfilename = fit(d.name, 260);
}

}  // namespace

std::int32_t n_zlib::createfile(const std::string& lpfilename, std::uint32_t dwdesiredaccess, std::uint32_t dwsharemode,
                                std::uint32_t lpsecurityattributes, std::uint32_t dwcreationdisposition,
                                std::uint32_t dwflagsandattributes, std::uint32_t htemplatefile) {
  // A refusal gives the same result as a failed open, so callers such as of_readfile need a single
  // test.
  if (lpsecurityattributes != 0 || htemplatefile != 0) {
    win32::SetLastError(EINVAL);
    return invalid_handle_value;
  }
  return win32::CreateFileW(lpfilename, dwdesiredaccess, dwsharemode, dwcreationdisposition);
}

bool n_zlib::readfile(std::int32_t hfile, blob& lpbuffer, std::uint32_t nnumberofbytestoread,
                      std::uint32_t& lpnumberofbytesread, std::uint32_t lpoverlapped) {
  // The buffer is not grown here: the caller must size it beforehand, as of_internal_fa does with
  // its 256 bytes. A refused call leaves the byte count untouched.
  if (nnumberofbytestoread > lpbuffer.size() || lpoverlapped != 0) {
    win32::SetLastError(EINVAL);
    return false;
  }
  std::size_t read = 0;
  const bool ok = win32::ReadFile(hfile, lpbuffer.data(), nnumberofbytestoread, read);
  // The count is stored on failure too, so it does not by itself show success.
  lpnumberofbytesread = static_cast<std::uint32_t>(read);
  return ok;
}

bool n_zlib::writefile(std::int32_t hfile, const blob& lpbuffer, std::uint32_t nnumberofbytestowrite,
                       std::uint32_t& lpnumberofbyteswritten, std::uint32_t lpoverlapped) {
  if (nnumberofbytestowrite > lpbuffer.size() || lpoverlapped != 0) {
    win32::SetLastError(EINVAL);
    return false;
  }
  std::size_t written = 0;
  const bool ok = win32::WriteFile(hfile, lpbuffer.data(), nnumberofbytestowrite, written);
  lpnumberofbyteswritten = static_cast<std::uint32_t>(written);
  return ok;
}

bool n_zlib::closehandle(std::int32_t hobject) { return win32::CloseHandle(hobject); }

std::int32_t n_zlib::findfirstfile(std::string& filename, win32_find_data& findfiledata) {
  win32::FindData d;
  const auto h = win32::FindFirstFileW(filename, d);
  // When nothing is found, findfiledata keeps its former contents; only the returned handle tells.
  if (h != win32::INVALID_HANDLE_VALUE) fill(d, findfiledata);
  return h;
}

bool n_zlib::findnextfile(std::uint32_t handle, win32_find_data& findfiledata) {
  win32::FindData d;
  if (!win32::FindNextFileW(static_cast<std::int32_t>(handle), d)) return false;
  fill(d, findfiledata);
  return true;
}

// findfirstfile returns the handle signed and it comes back unsigned; the cast restores the
// original value.
bool n_zlib::findclose(std::uint32_t handle) { return win32::FindClose(static_cast<std::int32_t>(handle)); }

bool n_zlib::filetimetolocalfiletime(filetime& lpfiletime, filetime& lplocalfiletime) {
  std::uint64_t local = 0;
  // The result goes through a local, so a failed conversion leaves the caller's structure as it
  // was.
  if (!win32::FileTimeToLocalFileTime(join(lpfiletime), local)) return false;
  lplocalfiletime = split(local);
  return true;
}

bool n_zlib::filetimetosystemtime(filetime& lpfiletime, systemtime& lpsystemtime) {
  win32::SystemTime t;
  if (!win32::FileTimeToSystemTime(join(lpfiletime), t)) return false;
  // The initialiser is positional, with the day of the week between month and day.
  lpsystemtime = {t.year, t.month, t.day_of_week, t.day, t.hour, t.minute, t.second, t.milliseconds};
  return true;
}

std::int32_t n_zlib::findmimefromdata(std::uint32_t pbc, const std::string& pwzurl, const blob& pbuffer,
                                      std::uint32_t cbsize, std::uint32_t pwzmimeproposed, std::uint32_t dwmimeflags,
                                      std::u16string& ppwzmimeout, std::uint32_t dwreserved) {
  // Both codes have the top bit set and so are negative as signed values; success is 0.
  constexpr std::int32_t e_invalidarg = static_cast<std::int32_t>(0x80070057u);
  constexpr std::int32_t e_fail = static_cast<std::int32_t>(0x80004005u);
  // cbsize is checked before the span is built, which would otherwise reach past the blob's end.
  if (pbc != 0 || pwzmimeproposed != 0 || dwmimeflags != 0 || dwreserved != 0 || cbsize > pbuffer.size()) {
    return e_invalidarg;
  }
  const auto mime = detail::FindMimeFromData(pwzurl, platform::byte_span(pbuffer.data(), cbsize));
  if (!mime) return e_fail;
  ppwzmimeout = platform::to_utf16(*mime);
  return 0;
}

std::uint32_t n_zlib::shgetfileinfo(const std::string& pszpath, std::int32_t dwfileattributes, shfileinfo& psfi,
                                    std::int32_t cbfileinfo, std::int32_t uflags) {
  // Only the type name by the name alone is offered here.
  if (uflags != (shgfi_typename | shgfi_usefileattributes) || cbfileinfo <= 0) return 0;
  psfi.sztypename = fit(detail::type_name_for_file_name(pszpath), 80);
  return 1;
}

void n_zlib::copymemory(blob& destination, const void* source, std::int32_t length) {
  // A negative length must stop here: cast to size_t it would turn huge, and the clamp below would
  // then copy as many bytes as the destination holds.
  if (length <= 0 || source == nullptr) return;
  // The destination's size caps the copy, so 300 bytes into a blob of 255 copy 255. The source
  // must hold the bytes copied.
  std::memmove(destination.data(), source, std::min<std::size_t>(static_cast<std::size_t>(length), destination.size()));
}

// Read this before any further call that may fail: formatmessage, for one, sets the last error
// itself.
std::uint32_t n_zlib::getlasterror() { return win32::GetLastError(); }

std::uint32_t n_zlib::formatmessage(std::uint32_t dwflags, std::uint32_t lpsource, std::uint32_t dwmessageid,
                                    std::uint32_t dwlanguageid, std::string& lpbuffer, std::uint32_t nsize,
                                    std::uint32_t arguments) {
  if (!(dwflags & format_message_from_system) || lpsource != 0 || arguments != 0) {
    win32::SetLastError(EINVAL);
    return 0;
  }
  const auto text = win32::system_message(dwmessageid);
  if (!text) {
    win32::SetLastError(ENOENT);
    return 0;
  }
  const std::size_t units = platform::len(*text);
  // A message that does not fit is refused, not cut: with nsize 200, 199 units pass and 200 fail.
  // On each failure lpbuffer stays unchanged.
  if (units + 1 > nsize) {
    win32::SetLastError(ERANGE);
    return 0;
  }
  // Assignment replaces the caller's filler, so the string ends up as long as the message, not
  // nsize.
  lpbuffer = *text;
  return static_cast<std::uint32_t>(units);
}

}  // namespace compression

// n_zlib: zip archive writing.
#include <sys/stat.h>
#include <zlib.h>

#include <memory>
#include <set>
#include <utility>

#include "compression/n_zlib.h"
#include "n_zlib_zipbind.h"
#include "platform/datetime.h"
#include "platform/file_stream.h"
#include "platform/messagebox.h"
#include "platform/win32_file.h"

namespace compression {

namespace {

constexpr int kDeflated = 8;
constexpr int kDefaultLevel = -1;

n_zlib::tm_unz calendar_fields(int year, int month, int day, int hour, int minute, int second) {
  n_zlib::tm_unz tm;
  tm.tm_year = static_cast<std::uint16_t>(year);
  tm.tm_mon = static_cast<std::uint16_t>(month - 1);
  tm.tm_mday = static_cast<std::uint16_t>(day);
  tm.tm_hour = static_cast<std::uint16_t>(hour);
  tm.tm_min = static_cast<std::uint16_t>(minute);
  tm.tm_sec = static_cast<std::uint16_t>(second);
  return tm;
}

// The CRC-32 of a disk file's bytes, 0 when it cannot be read: of_getfilecrc's
// value, taken chunk by chunk, so that a file is never held in memory whole
// and one beyond the largest blob (which of_getfilecrc cannot read, giving 0
// and so a check byte that no reader accepts) gets its true CRC.
std::uint32_t file_crc(const std::string& path) {
  const int file =
      platform::FileOpen(path, platform::FileMode::StreamMode, platform::FileAccess::Read, platform::FileLock::Shared);
  if (file <= 0) return 0;
  const std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[platform::kFileReadChunk]);
  uLong crc = crc32_z(0, nullptr, 0);
  long n;
  while ((n = platform::FileRead(file, chunk.get(), platform::kFileReadChunk)) > 0)
    crc = crc32_z(crc, chunk.get(), static_cast<std::size_t>(n));
  platform::FileClose(file);
  return n == platform::kFileReadEnd ? static_cast<std::uint32_t>(crc) : 0;
}

// The folders a walk has entered, by device and inode, so that a folder
// reached again through a symbolic link (a link to an ancestor would
// otherwise repeat the tree until the system's link limit) is passed over.
using FolderSet = std::set<std::pair<dev_t, ino_t>>;

// The folder walk of of_importfolder; false when `folder` was entered before.
bool enter_folder(FolderSet& visited, const std::string& folder) {
  struct stat st {};
  if (::stat(platform::win32::native_path(folder).c_str(), &st) != 0) return true;
  return visited.emplace(st.st_dev, st.st_ino).second;
}

// The walk goes on past a file that cannot be added or a subfolder that
// cannot be listed, and returns the status of the first such failure (0 when
// every file was added). The archive's own file and a folder entered before
// are passed over on purpose and are no failure.
int import_folder(n_zlib& z, FolderSet& visited, std::uint32_t aul_zipfile, const std::string& as_folder,
                  const std::string& as_subfolder) {
  const std::string folder = as_subfolder.empty() ? as_folder : as_folder + "\\" + as_subfolder;
  if (!enter_folder(visited, folder)) return 0;
  std::string pattern = folder + "\\*.*";
  n_zlib::win32_find_data found;
  const std::int32_t search = z.findfirstfile(pattern, found);
  if (search < 1) return -1;
  int first_failure = 0;
  do {
    const std::string& name = found.cfilename;
    if (name == "." || name == "..") continue;
    const std::string relative = as_subfolder.empty() ? name : as_subfolder + "\\" + name;
    int rc = 0;
    if (z.of_checkbit(found.dwfileattributes, 5)) {
      rc = import_folder(z, visited, aul_zipfile, as_folder, relative);
    } else {
      const std::string path = as_folder + "\\" + relative;
      if (zipbind::is_archive_file(aul_zipfile, platform::win32::native_path(path))) continue;
      rc = z.of_importfile(aul_zipfile, path, relative);
    }
    if (first_failure == 0) first_failure = rc;
  } while (z.findnextfile(static_cast<std::uint32_t>(search), found));
  z.findclose(static_cast<std::uint32_t>(search));
  return first_failure;
}

}  // namespace

std::uint32_t n_zlib::of_zipopen(const std::string& as_filename) {
  const std::uint32_t handle = zipbind::zipopen(platform::win32::native_path(as_filename), 0);
  if (handle == 0) {
    platform::MessageBox("ZLib Error in of_zipOpen", "The zip file could not be opened!", platform::Icon::StopSign);
  }
  return handle;
}

int n_zlib::of_zipclose(std::uint32_t aul_zipfile, const std::string& as_comment) {
  return zipbind::zipclose(aul_zipfile, as_comment);
}

int n_zlib::of_zipopennewfileinzip(std::uint32_t aul_zipfile, const std::string& as_filename,
                                   const std::string& as_nameinzip) {
  win32_find_data found;
  std::string pattern = as_filename;
  const std::int32_t search = findfirstfile(pattern, found);
  if (search == invalid_handle_value || search == 0) return -1;
  findclose(static_cast<std::uint32_t>(search));

  zip_fileinfo info;
  info.internal_fa = static_cast<std::uint32_t>(of_internal_fa(as_filename));
  info.external_fa = found.dwfileattributes;
  filetime local;
  systemtime t;
  filetimetolocalfiletime(found.ftlastwritetime, local);
  filetimetosystemtime(local, t);
  info.tmz_date = calendar_fields(t.wyear, t.wmonth, t.wday, t.whour, t.wminute, t.wsecond);

  const std::string name = of_replaceall(as_nameinzip, "\\", "/");
  // The file's size tells whether the entry needs room for 64-bit sizes.
  const std::uint64_t size = (static_cast<std::uint64_t>(found.nfilesizehigh) << 32) | found.nfilesizelow;
  if (no_password()) {
    return zipbind::zipopennewfileinzip(aul_zipfile, name, info, kDeflated, kDefaultLevel, size);
  }
  const std::uint32_t crc = file_crc(as_filename);
  return zipbind::zipopennewfileinzip3(aul_zipfile, name, info, kDeflated, kDefaultLevel, 0, -max_wbits, def_mem_level,
                                       z_default_strategy, password_value(), crc, size);
}

int n_zlib::of_zipwriteinfileinzip(std::uint32_t aul_zipfile, const blob& ablob_data) {
  return zipbind::zipwriteinfileinzip(aul_zipfile, ablob_data.data(), ablob_data.size());
}

int n_zlib::of_zipclosefileinzip(std::uint32_t aul_zipfile) { return zipbind::zipclosefileinzip(aul_zipfile); }

int n_zlib::of_importfile(std::uint32_t aul_zipfile, const std::string& as_filename, const std::string& as_nameinzip) {
  // The archive's own file is never added to it: read while it grows, it
  // would not come to an end before the disk is full.
  if (zipbind::is_archive_file(aul_zipfile, platform::win32::native_path(as_filename))) return -1;
  const int file = platform::FileOpen(as_filename, platform::FileMode::StreamMode, platform::FileAccess::Read,
                                      platform::FileLock::Shared);
  if (file <= 0) return -1;
  const int opened = of_zipopennewfileinzip(aul_zipfile, as_filename, as_nameinzip);
  if (opened != 0) {
    platform::FileClose(file);
    return opened;
  }
  blob chunk;
  long got;
  int written = zip_ok;
  while ((got = platform::FileRead(file, chunk)) > 0) {
    written = of_zipwriteinfileinzip(aul_zipfile, chunk);
    if (written != zip_ok) break;
  }
  const int rc = of_zipclosefileinzip(aul_zipfile);
  platform::FileClose(file);
  // The entry is closed whatever happened, so that the archive stays sound;
  // but one left short by a failed write or by a read that failed before the
  // end of the file is not reported as added.
  if (rc != zip_ok) return rc;
  if (written != zip_ok) return written;
  return got == platform::kFileReadEnd ? zip_ok : zip_errno;
}

int n_zlib::of_importblob(std::uint32_t aul_zipfile, const std::string& as_filename, const blob& ablob_data) {
  zip_fileinfo info;
  const platform::DateTime now = platform::now_datetime();
  info.tmz_date =
      calendar_fields(now.date.year, now.date.month, now.date.day, now.time.hour, now.time.minute, now.time.second);
  // Stored with "/" between its parts, as the name of a disk file's entry.
  const std::string name = of_replaceall(as_filename, "\\", "/");
  int rc;
  if (no_password()) {
    rc = zipbind::zipopennewfileinzip(aul_zipfile, name, info, kDeflated, kDefaultLevel, ablob_data.size());
  } else {
    const auto crc = static_cast<std::uint32_t>(crc32_z(0, ablob_data.data(), ablob_data.size()));
    rc = zipbind::zipopennewfileinzip3(aul_zipfile, name, info, kDeflated, kDefaultLevel, 0, -max_wbits, def_mem_level,
                                       z_default_strategy, password_value(), crc, ablob_data.size());
  }
  if (rc != 0) return rc;
  const int written = of_zipwriteinfileinzip(aul_zipfile, ablob_data);
  const int closed = of_zipclosefileinzip(aul_zipfile);
  return closed != zip_ok ? closed : written;  // a failed write is no success either
}

int n_zlib::of_importfolder(std::uint32_t aul_zipfile, const std::string& as_folder, const std::string& as_subfolder) {
  FolderSet visited;
  return import_folder(*this, visited, aul_zipfile, as_folder, as_subfolder);
}

int n_zlib::of_importfolder(std::uint32_t aul_zipfile, const std::string& as_folder) {
  return of_importfolder(aul_zipfile, as_folder, "");
}

}  // namespace compression

// n_zlib: archive listing and entry information.
#include <cstdio>

#include "compression/n_zlib.h"
#include "n_zlib_zipbind.h"

namespace compression {

namespace {

// Turns an archive's entries into a text table, one tab-separated row for each listed entry.
// of_directory opens the archive, moves the handle's current entry from first to last, has
// of_unzgetcurrentfileinfo decode the entry the handle stands on, and closes the handle. The
// decoder moves nothing itself, so the handle must already be on an entry when it is called.
constexpr std::uint32_t kNameSize = 256;
constexpr std::uint32_t kCommentSize = 500;

// The one text form of a datetime in the listing: "YYYY-MM-DD HH:MM:SS".
std::string datetime_text(const platform::DateTime& dt) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", dt.date.year, dt.date.month, dt.date.day,
                dt.time.hour, dt.time.minute, dt.time.second);
  return buf;
}

// The one text form of a double in the listing: up to 15 significant digits,
// no trailing zeros.
std::string double_text(double d) {
  char buf[40];
  // Very small values come out in exponent form: 0.00005 gives "5e-05".
  std::snprintf(buf, sizeof buf, "%.15g", d);
  return buf;
}

}  // namespace

int n_zlib::of_unzgetcurrentfileinfo(std::uint32_t aul_unzfile, std::string& as_fullname, std::string& as_name,
                                     std::string& as_path, std::uint32_t& aul_usize, std::uint32_t& aul_csize,
                                     platform::DateTime& adt_datetime, bool& ab_password, bool& ab_readonly,
                                     bool& ab_hidden, bool& ab_system, bool& ab_subdir, bool& ab_archive) {
  as_fullname = platform::space(kNameSize);
  std::string comment = platform::space(kCommentSize);
  unz_fileinfo info;
  const int rc = zipbind::unzgetcurrentfileinfo(aul_unzfile, info, as_fullname, kNameSize, comment, kCommentSize);
  // On failure only as_fullname has been overwritten; the other out-arguments keep the caller's
  // values.
  if (rc != 0) return rc;

  // The added leading backslash gives even a bare name a separator to split at. "docs/a.txt"
  // becomes "\docs\a.txt", split into the name "a.txt" and the path "docs\"; "a.txt" alone gets an
  // empty path.
  std::string temp = "\\" + of_replaceall(as_fullname, "/", "\\");
  // Folder entries end in a separator; without this cut "docs/img/" would yield an empty name
  // instead of "img".
  if (!temp.empty() && temp.back() == '\\') temp.pop_back();
  const std::size_t at = platform::lastpos(temp, "\\");
  as_name = platform::mid(temp, at + 1);
  as_path = platform::mid(platform::left(temp, at), 2);

  aul_usize = info.uncompressed_size;
  aul_csize = info.compressed_size;

  // Values taken as signed 16-bit integers; a date or time that is none
  // falls back to 1900-01-01 or 00:00:00.
  const platform::Date date{static_cast<std::int16_t>(info.tmu_date.tm_year),
                            static_cast<std::int16_t>(info.tmu_date.tm_mon) + 1,
                            static_cast<std::int16_t>(info.tmu_date.tm_mday)};
  const platform::Time time{static_cast<std::int16_t>(info.tmu_date.tm_hour),
                            static_cast<std::int16_t>(info.tmu_date.tm_min),
                            static_cast<std::int16_t>(info.tmu_date.tm_sec), 0};
  // Date and time are checked separately, so a bad one does not discard the other. tm_mon counts
  // from 0: a stored 12 becomes month 13 and only the date falls back.
  adt_datetime.date = platform::is_valid(date) ? date : platform::Date{};
  adt_datetime.time = platform::is_valid(time) ? time : platform::Time{};

  // Bits are numbered from 1, so bits 5 and 6 of external_fa are the DOS values 0x10 (directory)
  // and 0x20 (archive); 0x21 means read-only plus archive.
  ab_password = of_checkbit(info.flag, 1);
  ab_readonly = of_checkbit(info.external_fa, 1);
  ab_hidden = of_checkbit(info.external_fa, 2);
  ab_system = of_checkbit(info.external_fa, 3);
  ab_subdir = of_checkbit(info.external_fa, 5);
  ab_archive = of_checkbit(info.external_fa, 6);
  return rc;
}

// Folders are left out only when ab_subdir is false; null and true both keep them. An empty result
// means a failed open or no rows.
std::string n_zlib::of_directory(const std::string& as_filename, std::optional<bool> ab_subdir) {
  const std::uint32_t handle = of_unzopen(as_filename);
  if (handle == 0) return "";

  std::string listing;
  std::string fullname, name, path;
  std::uint32_t usize = 0, csize = 0;
  std::uint64_t full_usize = 0, full_csize = 0;
  platform::DateTime when;
  bool password = false, readonly = false, hidden = false, system = false, subdir = false, archive = false;
  int rc = of_unzgotofirstfile(handle);
  while (rc == 0) {
    // The sizes are listed in full: a size of 4 GiB or more, which the
    // 32-bit out-arguments give as 0xFFFFFFFF, is taken from the entry.
    if (of_unzgetcurrentfileinfo(handle, fullname, name, path, usize, csize, when, password, readonly, hidden, system,
                                 subdir, archive) == 0 &&
        zipbind::unzgetcurrentsizes(handle, full_usize, full_csize) != 0) {
      full_usize = usize;
      full_csize = csize;
    }
    if (subdir && ab_subdir.has_value() && !*ab_subdir) {
      // The step must come before continue, or the loop would stay on this folder forever.
      rc = of_unzgotonextfile(handle);
      continue;
    }
    std::string attrib;
    if (readonly) attrib += 'R';
    if (hidden) attrib += 'H';
    if (system) attrib += 'S';
    if (archive) attrib += 'A';

    std::string row;
    row += platform::trim(name) + '\t';
    row += (subdir ? std::string("Folder") : of_getfiledescription(name)) + '\t';
    row += datetime_text(when) + '\t';
    row += std::to_string(full_usize) + '\t';
    // The ratio is compressed over uncompressed size, 250 of 1000 giving "0.25"; empty entries
    // avoid a division by zero.
    row += (full_usize == 0 ? std::string("0")
                            : double_text(static_cast<double>(full_csize) / static_cast<double>(full_usize))) +
           '\t';
    row += std::to_string(full_csize) + '\t';
    row += attrib + '\t';
    row += std::string(password ? "Y" : "N") + '\t';
    row += path + '\t';
    // Unlike path, fullname keeps the stored separators, the form unzlocatefile compares with.
    row += fullname + '\t';

    if (listing.empty()) {
      listing = std::move(row);
    } else {
      listing += "\r\n";
      listing += row;
    }
    rc = of_unzgotonextfile(handle);
  }
  of_unzclose(handle);
  return listing;
}

}  // namespace compression

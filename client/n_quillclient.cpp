#include "client/n_quillclient.h"

#include <ini.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/array.h"
#include "platform/text.h"

using compression::n_zlib;
using wire::tns__str_config;
using wire::tns__str_dw;
using wire::tns__str_retrieve;

namespace client {

namespace {

// The entries of an INI file, read with inih in the manner of the runtime's
// profile functions.
class ProfileFile {
 public:
  explicit ProfileFile(const std::filesystem::path& path) {
    // Windows profile semantics: no inline comments, no continuation lines,
    // lines that are no entry skipped; lines up to 1 MiB (a longer value is cut
    // there). inih keeps these switches in globals; they are set for this one
    // parse, under a lock, and put back.
    static std::mutex mu;
    const std::lock_guard<std::mutex> lock(mu);
    struct Switches {
      bool inline_comments = ini_allow_inline_comments;
      bool multiline = ini_allow_multiline;
      bool use_stack = ini_use_stack;
      bool realloc = ini_allow_realloc;
      bool bom = ini_allow_bom;
      bool stop = ini_stop_on_first_error;
      int max_line = ini_max_line;
      ~Switches() {
        ini_max_line = max_line;
        ini_allow_inline_comments = inline_comments;
        ini_allow_multiline = multiline;
        ini_use_stack = use_stack;
        ini_allow_realloc = realloc;
        ini_allow_bom = bom;
        ini_stop_on_first_error = stop;
      }
    } saved;
    ini_allow_inline_comments = false;
    ini_allow_multiline = false;
    ini_use_stack = false;
    ini_allow_realloc = true;
    ini_allow_bom = true;
    ini_stop_on_first_error = false;  // a line that is no entry is skipped, as Windows does
    ini_max_line = 1 << 20;
    ini_parse(path.c_str(), &ProfileFile::on_entry, this);  // a missing file leaves no entries
  }

  // The value of `key` in `section`, or `fallback`.
  std::string get(std::string_view section, std::string_view key, std::string_view fallback) const {
    for (const Entry& e : entries_)
      if (platform::iequals(e.section, section) && platform::iequals(e.key, key)) return e.value;
    return std::string(fallback);
  }

 private:
  struct Entry {
    std::string section, key, value;
  };

  static int on_entry(void* user, const char* section, const char* key, const char* value) {
    auto* self = static_cast<ProfileFile*>(user);
    self->entries_.push_back({section ? section : "", key ? key : "", value ? value : ""});
    return 1;
  }

  std::vector<Entry> entries_;
};

// The largest output a zlib stream of `compressed` bytes can hold: deflate
// expands at most 1032:1, plus room for the stream's header and trailer.
std::uint64_t max_uncompressed(std::size_t compressed) { return static_cast<std::uint64_t>(compressed) * 1032u + 64u; }

}  // namespace

n_quillclient::n_quillclient() : n_quillclient(std::filesystem::path(kConfigFile)) {}

n_quillclient::n_quillclient(const std::filesystem::path& ini_file) { configure(ini_file); }

void n_quillclient::configure(const std::filesystem::path& ini_file) {
  const ProfileFile ini(ini_file);
  i_conn = std::make_unique<soapconnection>();
  const std::string server = ini.get("Setup", "QuillServer", "");
  is_wsdl = "http://" + server + std::string(wire::kServicePath) + std::string(wire::kWsdlQuery);
  i_conn->CreateInstance(my_soap, "n_quillserversoap", is_wsdl);
  li_config_num = 0;
  const std::string section = ini.get("Setup", "AccDatabase", "database");
  istr_config.dbtype = ini.get(section, "DBType", "SQLSERVER");
  istr_config.dbms = ini.get(section, "DBMS", "");
  istr_config.server = ini.get(section, "ServerName", "");
  istr_config.database = ini.get(section, "Database", "");
  istr_config.logid = ini.get(section, "LogID", "");
  istr_config.logpass = ini.get(section, "LogPass", "");
  istr_config.dbparm = ini.get(section, "DBParm", "");
  istr_config.pbver = "11.5";
}

n_quillclient::~n_quillclient() {
  if (my_soap.is_created()) my_soap.destroy();
  i_conn.reset();
}

platform::DateTime n_quillclient::of_getserverdate() { return my_soap.of_getserverdate(); }

bool n_quillclient::of_checkserver() { return true; }

void n_quillclient::of_config_init(tns__str_dw& strdw_1) const {
  const tns__str_config* chosen[] = {&istr_config,   &istr_config01, &istr_config02, &istr_config03, &istr_config04,
                                     &istr_config05, &istr_config06, &istr_config07, &istr_config08, &istr_config09};
  strdw_1.istr_config = li_config_num >= 1 && li_config_num <= 9 ? *chosen[li_config_num] : istr_config;
}

void n_quillclient::of_parts_compress(const blob& ab_sorce, std::vector<std::int32_t>& ai_size,
                                      std::vector<blob>& dwo_blob) {
  const std::size_t flen = ab_sorce.size();
  // A piece size of 0 would never end; one above a long's range could not be
  // told in ai_size.
  const std::size_t piece =
      std::min<std::size_t>(li_zip_max == 0 ? std::max<std::size_t>(flen, 1) : li_zip_max, INT32_MAX);
  const std::size_t loops = flen > piece ? (flen + piece - 1) / piece : 1;
  for (std::size_t i = 1; i <= loops; ++i) {
    const std::size_t start = (i - 1) * piece;
    const std::size_t n = i == loops ? flen - start : piece;
    const platform::byte_span part(ab_sorce.data() + start, n);
    platform::set_item(ai_size, i, static_cast<std::int32_t>(n));
    std::optional<blob> packed;
    in_zlib.of_compress(part, packed);
    platform::set_item(dwo_blob, i, packed ? std::move(*packed) : blob{});
  }
}

std::optional<n_quillclient::blob> n_quillclient::of_parts_uncompress(const std::vector<blob>& ab_sorce,
                                                                      const std::vector<std::int32_t>& ai_size) {
  auto usable = [&](std::size_t j) {
    return j < ai_size.size() && ai_size[j] >= 0 &&
           static_cast<std::uint64_t>(ai_size[j]) <= max_uncompressed(ab_sorce[j].size());
  };
  blob joined;
  if (ab_sorce.size() > 1) {
    std::uint64_t total = 0;
    bool all = true;
    for (std::size_t j = 0; j < ab_sorce.size() && all; ++j) {
      all = usable(j);
      if (all) total += static_cast<std::uint64_t>(ai_size[j]);
    }
    // Several pieces are restored side by side, straight into the joined
    // blob. Should any piece not give exactly its size, the pieces are done
    // again one by one below, where the compression object reports them.
    if (all && total <= n_zlib::max_blob_length) {
      if (std::optional<blob> fast = uncompress_side_by_side(ab_sorce, ai_size, static_cast<std::size_t>(total)))
        return fast;
    }
    // The sizes are the sender's word: reserve only what a blob can hold, and
    // go on without the reservation when the memory is not there.
    if (all && total <= n_zlib::max_blob_length) {
      try {
        joined.reserve(static_cast<std::size_t>(total));
      } catch (const std::bad_alloc&) {
      }
    }
  }
  bool failed = false;
  std::optional<blob> out;
  for (std::size_t j = 0; j < ab_sorce.size(); ++j) {
    const blob& piece = ab_sorce[j];
    if (!usable(j)) {
      // No size, or one no stream of this length can hold: let the compression
      // object try the piece in one byte of room, so that it reports the piece
      // ("Not enough room in the output buffer!", or its corruption), and fail.
      in_zlib.of_uncompress(piece, 1, out);
      failed = true;
      continue;
    }
    if (!in_zlib.of_uncompress(piece, static_cast<std::uint32_t>(ai_size[j]), out) || !out) {
      failed = true;
      continue;
    }
    if (failed) continue;
    if (ab_sorce.size() == 1) {
      joined = std::move(*out);
    } else {
      try {
        joined.insert(joined.end(), out->begin(), out->end());
      } catch (const std::bad_alloc&) {
        failed = true;  // the joined blob does not fit in memory
        joined = blob{};
      }
    }
  }
  if (failed) return std::nullopt;
  return joined;
}

std::optional<n_quillclient::blob> n_quillclient::uncompress_side_by_side(const std::vector<blob>& pieces,
                                                                          const std::vector<std::int32_t>& sizes,
                                                                          std::size_t total) {
  std::vector<std::size_t> at(pieces.size() + 1, 0);
  for (std::size_t j = 0; j < pieces.size(); ++j) {
    if (sizes[j] <= 0) return std::nullopt;
    at[j + 1] = at[j] + static_cast<std::size_t>(sizes[j]);
  }
  blob joined;
  try {
    joined.resize(total);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  auto work = [&] {
    for (std::size_t j = next++; j < pieces.size() && ok; j = next++)
      if (!n_zlib::uncompress_exact(pieces[j], joined.data() + at[j], at[j + 1] - at[j])) ok = false;
  };
  const std::size_t workers =
      std::min<std::size_t>(pieces.size(), std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  std::vector<std::thread> threads;
  try {
    for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads: the ones made and this one share the pieces.
  }
  work();
  for (auto& t : threads) t.join();
  if (!ok) return std::nullopt;
  return joined;
}

void n_quillclient::of_retrieve_init(std::vector<tns__str_retrieve>& astr_retrieve, const platform::any& aa_any) {
  auto put = [&](std::size_t i, const platform::any& v) {
    if (astr_retrieve.size() < i) astr_retrieve.resize(i);
    tns__str_retrieve& r = astr_retrieve[i - 1];
    const std::string_view name = v.class_name();
    r.as_type = std::string(name);
    if (name == "string")
      r.as_string = v.to_string();
    else if (name == "datetime")
      r.adt_datetime = v.to_datetime();
    else if (name == "date")
      r.ad_date = v.to_datetime();
    else
      r.adb_num = v.to_double();
    r.ai_kind = 1;
  };
  if (!aa_any.is_array()) {
    put(1, aa_any);
    return;
  }
  const auto& items = aa_any.items();
  for (std::size_t i = 0; i < items.size(); ++i) put(i + 1, items[i]);
}

}  // namespace client

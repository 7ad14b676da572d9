// Writes seed inputs for the engine's fuzz targets into DIR/syntax,
// DIR/fullstate and DIR/changes.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "console/console_objects.h"
#include "datawindow/datawindow.h"

namespace fs = std::filesystem;

// Builds the binary seeds by taking DataStores through retrieved rows and edits and writing out
// the blobs they give; the syntax seeds are two object sources and one Modify text. The console
// objects are registered before a store names them, and one blob is refilled for each seed.
static void put(const fs::path& p, const void* data, std::size_t n) {
  std::ofstream(p, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: datawindow_fuzz_seeds DIR\n";
    return 2;
  }
  fs::path dir = argv[1];
  // The directories must exist first, since opening an output stream creates a file but not its
  // parent.
  for (const char* sub : {"syntax", "fullstate", "changes"}) fs::create_directories(dir / sub);
  quill::register_console_objects();
  put(dir / "syntax" / "d_syslog", quill::d_syslog_source().data(), quill::d_syslog_source().size());
  put(dir / "syntax" / "d_user_list", quill::d_user_list_source().data(), quill::d_user_list_source().size());
  // The ~" pairs put quotes inside an already quoted value, which exercises nested quoting.
  const char* modify = "userid.dddw.name='d_user_list' DataWindow.Table.Select=\"select ~\"a~\" from t\"";
  put(dir / "syntax" / "modify", modify, std::strlen(modify));

  datawindow::DataStore ds;
  ds.SetDataObject("d_user_list");
  // For i = 2 the row holds 2, "c2", "用户2", 102 and a default Value.
  for (int i = 1; i <= 3; ++i)
    ds.AppendRetrievedRow({datawindow::Value(i), datawindow::Value("c" + std::to_string(i)),
                           datawindow::Value("用户" + std::to_string(i)), datawindow::Value(100 + i),
                           datawindow::Value()});
  platform::blob b;
  ds.GetFullState(b);
  put(dir / "fullstate" / "retrieved", b.data(), b.size());
  // The order matters: deleting row 3 leaves two rows, so the row inserted at the end becomes row
  // 3 and takes the new code.
  ds.SetItem(2, "name", datawindow::Value("changed"));
  ds.DeleteRow(3);
  ds.InsertRow(0);
  ds.SetItem(3, "code", datawindow::Value("new"));
  ds.GetFullState(b);
  put(dir / "fullstate" / "edited", b.data(), b.size());
  ds.GetChanges(b);
  put(dir / "changes" / "edited", b.data(), b.size());

  datawindow::DataStore log;
  log.SetDataObject("d_syslog");
  log.AppendRetrievedRow({datawindow::Value(1), datawindow::Value(2), datawindow::Value("pc"),
                          datawindow::Value("w_main"), datawindow::Value("open"), datawindow::Value("text"),
                          datawindow::Value(platform::DateTime{{2024, 5, 6}, {7, 8, 9, 10}})});
  log.SetItem(1, "opercontent", datawindow::Value("other"));
  log.GetChanges(b);
  put(dir / "changes" / "syslog", b.data(), b.size());
  log.GetFullState(b);
  put(dir / "fullstate" / "syslog", b.data(), b.size());
  return 0;
}

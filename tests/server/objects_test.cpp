// The data server's table of DataWindow objects for drop-down children.
#include <gtest/gtest.h>

#include "server/objects.h"
#include "support/test_support.h"

namespace {

// The lookup ignores case, since D_USER_LIST finds the entry, and a new table holds it before any
// folder is loaded.
TEST(ObjectTable, BuiltInUserListAndTheObjectFolder) {
  server::ObjectTable t;
  auto users = t.find("D_USER_LIST");
  ASSERT_TRUE(users);
  EXPECT_EQ(users->table.columns.size(), 5u);
  EXPECT_FALSE(t.find("d_nosuch"));
  EXPECT_FALSE(t.find("../d_user_list"));

  quilltest::TempDir dir;
  // A folder that does not exist counts as success, so a server without one can still start from
  // the built-in entries.
  EXPECT_TRUE(t.load_folder(dir.path() / "missing").ok());
  dir.write("d_codes.srd", "table(column=(type=long name=id dbname=\"ID\") retrieve=\"SELECT ID FROM T\")");
  // The object is found by its file name without .srd; the .txt file is passed over without
  // failing the load.
  dir.write("notes.txt", "not an object");
  ASSERT_TRUE(t.load_folder(dir.path()).ok());
  ASSERT_TRUE(t.find("d_codes"));
  EXPECT_EQ(t.find("d_codes")->table.retrieve, "SELECT ID FROM T");
  EXPECT_FALSE(t.find("notes"));
}

TEST(ObjectTable, BadFilesAreRefusedByName) {
  const struct {
    const char* file;
    const char* text;
  } cases[] = {
      {"d-bad.srd", "table(column=(type=long name=id dbname=\"ID\"))"},
      {"d_broken.srd", "table(column=(type=long name=id"},
  };
  // A fresh folder and table per case keep one bad file from causing the other's error.
  for (const auto& k : cases) {
    quilltest::TempDir dir;
    dir.write(k.file, k.text);
    server::ObjectTable t;
    const platform::Status s = t.load_folder(dir.path());
    EXPECT_FALSE(s.ok()) << k.file;
    EXPECT_NE(s.message().find(k.file), std::string::npos) << s.message();
  }
}

}  // namespace

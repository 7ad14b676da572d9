// f_finddatawindow against objects of the engine's library.
#include "client/f_finddatawindow.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "datawindow/datawindow.h"
#include "datawindow/library.h"

using client::f_finddatawindow;

namespace dw = datawindow;

namespace {

class Objects : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"d_syslog", "d_user_list"})
      ASSERT_TRUE(
          dw::register_object(name, "datawindow(processing=0) table(column=(type=long name=id dbname=\"id\"))").ok());
  }
  void TearDown() override {
    for (const char* name : {"d_syslog", "d_user_list"}) dw::unregister_object(name);
  }
};

TEST_F(Objects, FindDataWindow) {
  struct Case {
    std::optional<std::string> name;
    bool found;
    long stores_made;  // DataStores created by the call
  };
  const Case cases[] = {
      {std::nullopt, false, 0}, {"", false, 0},        {" ", false, 1},
      {"   ", false, 1},        {"d_syslog", true, 1}, {"D_SysLog", true, 1},
      {"d_user_list", true, 1}, {"d_pro", false, 1},   {"/tmp/d_syslog", false, 1},
  };
  for (const auto& c : cases) {
    const long live = dw::DataStore::live();
    const long made = dw::DataStore::created();
    EXPECT_EQ(f_finddatawindow(c.name), c.found) << c.name.value_or("(null)");
    EXPECT_EQ(dw::DataStore::created() - made, c.stores_made) << c.name.value_or("(null)");
    EXPECT_EQ(dw::DataStore::live(), live) << "no DataStore remains";
  }
  // An object whose header leaves processing empty is still found.
  ASSERT_TRUE(
      dw::register_object("d_noproc", "datawindow(processing=\"\") table(column=(type=long name=a dbname=\"a\"))")
          .ok());
  EXPECT_TRUE(f_finddatawindow(std::string("d_noproc")));
  dw::unregister_object("d_noproc");
}

}  // namespace

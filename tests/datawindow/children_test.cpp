// Drop-down children in full states, SetFullState keeping children, and the
// handles of children that their parent dropped.
#include <gtest/gtest.h>

#include <memory>

#include "datawindow/datawindow.h"
#include "datawindow/fullstate.h"
#include "datawindow/library.h"
#include "objects/objects.h"

namespace dw = datawindow;
using dw::Value;

namespace {

// Each test starts with one d_syslog row whose userid is 2, and with a handle to that column's
// drop-down child, which holds the ids 1 and 2. The handle is taken before the test acts, so a
// test can tell a child that was kept from one that was replaced or dropped.
class Children : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(objects::register_objects().ok());
    dw_1.SetDataObject("d_syslog");
    ASSERT_EQ(dw_1.GetChild("userid", child), 1);
    fill(*child, {{1, "张三"}, {2, "李四"}});
    dw_1.InsertRow(0);
    dw_1.SetItem(1, "userid", Value(2));
  }

  // Replaces the rows instead of adding to them. The cells follow the column order of d_user_list:
  // id, code, name, employeeid, groupid. ASSERT_TRUE returns from the function on failure, so it
  // has to return void.
  static void fill(dw::DataWindow& users, std::vector<std::pair<int, const char*>> rows) {
    users.Reset();
    for (auto [id, name] : rows)
      ASSERT_TRUE(users.AppendRetrievedRow({Value(id), Value("c"), Value(name), Value(0), Value(0)}).ok());
  }

  // A full state of d_syslog rows, as the data server writes it, with the
  // given children.
  static platform::blob server_state(const std::vector<std::pair<std::string, platform::blob>>& children = {}) {
    // The writer gets no object name, and the state is still taken as one of d_syslog. Its row has
    // userid 1 where the fixture's row has 2, so a display text of 张三 proves that the new row was
    // loaded.
    dw::FullStateWriter w(*dw::find_object("d_syslog"));
    // EXPECT instead of ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(w.AppendRow(std::vector<Value>{Value(9), Value(1), Value("pc"), Value("f"), Value("o"), Value("c"),
                                               Value(platform::DateTime{})})
                    .ok());
    for (const auto& [column, state] : children) EXPECT_TRUE(w.AddChild(column, state).ok());
    return w.Finish();
  }

  // The name is written into the state. Another name, or an empty one, gives the states that must
  // be ignored or refused.
  static platform::blob users_state(std::vector<std::pair<int, const char*>> rows,
                                    std::string_view name = "d_user_list") {
    dw::FullStateWriter w(*dw::find_object("d_user_list"), name);
    for (auto [id, n] : rows)
      EXPECT_TRUE(w.AppendRow(std::vector<Value>{Value(id), Value("c"), Value(n), Value(0), Value(0)}).ok());
    return w.Finish();
  }

  dw::DataWindowControl dw_1;
  std::shared_ptr<dw::DataWindowChild> child;
};

TEST_F(Children, FullStateCarriesTheChildren) {
  platform::blob state;
  ASSERT_GT(dw_1.GetFullState(state), 0);
  dw::FullState decoded;
  ASSERT_TRUE(dw::decode_full_state(state, &decoded).ok());
  ASSERT_EQ(decoded.children.size(), 1u);
  EXPECT_EQ(decoded.children[0].column, "userid");
  EXPECT_EQ(decoded.children[0].state.name, "d_user_list");
  EXPECT_EQ(decoded.children[0].state.buffers[0].size(), 2u);

  // This control was given no DataObject; the state alone must bring the definition, the row and
  // the child's names. userid 2 finds the child row with id 2, hence 李四.
  dw::DataWindowControl other;
  ASSERT_EQ(other.SetFullState(state), 1);
  EXPECT_EQ(other.GetDisplayText(1, "userid"), "李四");
  std::shared_ptr<dw::DataWindowChild> c;
  ASSERT_EQ(other.GetChild("userid", c), 1);
  EXPECT_EQ(c->RowCount(), 2);
  EXPECT_EQ(c->DataObject(), "d_user_list");
}

TEST_F(Children, VersionOneIsStillRead) {
  // A version 1 state: the same bytes without the child section.
  dw::DataStore ds;
  ds.SetDataObject("d_user_list");
  fill(ds, {{5, "赵六"}});
  platform::blob v2;
  ds.GetFullState(v2);
  ASSERT_EQ(v2[4], 2);
  // The state carries no children, so it ends in a child count of four bytes. Cutting these and
  // writing 1 at offset 4, where the version stands, gives a version 1 state.
  platform::blob v1(v2.begin(), v2.end() - 4);  // no child count
  v1[4] = 1;
  dw::DataStore back;
  ASSERT_EQ(back.SetFullState(v1), 1);
  EXPECT_EQ(back.GetItemString(1, "name"), "赵六");
  // The child count belongs to version 2 only.
  platform::blob v1_with_count = v2;
  // Under version 1 the same four bytes are left over behind the rows, and leftover bytes make the
  // whole state unreadable.
  v1_with_count[4] = 1;
  EXPECT_EQ(back.SetFullState(v1_with_count), -1);
}

TEST_F(Children, StateWithoutChildrenKeepsUnchangedChildren) {
  ASSERT_EQ(dw_1.SetFullState(server_state()), 1);
  EXPECT_TRUE(child->IsValid());
  EXPECT_EQ(child->RowCount(), 2) << "names fetched before are kept";
  std::shared_ptr<dw::DataWindowChild> again;
  ASSERT_EQ(dw_1.GetChild("userid", again), 1);
  // Equal shared pointers mean the very same child, not a second one with equal rows.
  EXPECT_EQ(again, child);
  EXPECT_EQ(dw_1.GetDisplayText(1, "userid"), "张三");
}

TEST_F(Children, StateWhoseColumnChangedObjectDropsTheChild) {
  // Both names have the same source, so the changed name alone must make the old child go.
  ASSERT_TRUE(dw::register_object("d_user_list2", objects::d_user_list_source()).ok());
  dw::DataStore other;
  other.SetDataObject("d_syslog");
  ASSERT_EQ(other.Modify("userid.dddw.name='d_user_list2'"), "");
  platform::blob state;
  other.GetFullState(state);
  ASSERT_EQ(dw_1.SetFullState(state), 1);
  EXPECT_FALSE(child->IsValid());
  EXPECT_EQ(child->RowCount(), 0);
  std::shared_ptr<dw::DataWindowChild> now;
  ASSERT_EQ(dw_1.GetChild("userid", now), 1);
  EXPECT_EQ(now->DataObject(), "d_user_list2");
  EXPECT_EQ(now->RowCount(), 0);
  // The registry outlives the test, so the name is taken out again for tests that run later in the
  // same process.
  dw::unregister_object("d_user_list2");
}

TEST_F(Children, CarriedChildIsLoadedIntoTheSameHandle) {
  // The upper-case column name still finds userid. Three rows replace the two, and the old handle
  // sees them.
  ASSERT_EQ(dw_1.SetFullState(server_state({{"USERID", users_state({{1, "甲"}, {2, "乙"}, {3, "丙"}})}})), 1);
  EXPECT_TRUE(child->IsValid());
  ASSERT_EQ(child->RowCount(), 3);
  EXPECT_EQ(child->GetItemString(3, "name"), "丙");
  EXPECT_EQ(dw_1.GetDisplayText(1, "userid"), "甲");
  // A carried child whose object is not the column's drop-down is ignored.
  ASSERT_EQ(dw_1.SetFullState(server_state({{"userid", users_state({{1, "x"}}, "d_other")}})), 1);
  EXPECT_EQ(child->RowCount(), 3);
}

TEST_F(Children, DroppedChildIsStaleNotDangling) {
  // Each action must end the child that existed before it. Setting the same DataObject again
  // counts too: a child is tied to one loaded definition, not to the object's name.
  const struct {
    const char* name;
    std::function<void(dw::DataWindowControl&)> drop;
  } cases[] = {
      {"DataObject change", [](dw::DataWindowControl& p) { p.SetDataObject("d_user_list"); }},
      {"DataObject set again", [](dw::DataWindowControl& p) { p.SetDataObject("d_syslog"); }},
      {"Create", [](dw::DataWindowControl& p) { p.Create(objects::d_syslog_source()); }},
      {"dddw.name Modify", [](dw::DataWindowControl& p) { ASSERT_EQ(p.Modify("userid.dddw.name='nosuch'"), ""); }},
      {"state of another object",
       [](dw::DataWindowControl& p) {
         dw::DataStore users;
         users.SetDataObject("d_user_list");
         platform::blob s;
         users.GetFullState(s);
         ASSERT_EQ(p.SetFullState(s), 1);
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Held by pointer so that reset() can end the parent inside the loop while c still holds the
    // child.
    auto parent = std::make_unique<dw::DataWindowControl>();
    parent->SetDataObject("d_syslog");
    std::shared_ptr<dw::DataWindowChild> c;
    ASSERT_EQ(parent->GetChild("userid", c), 1);
    // A row goes in first, so that the later count of 0 shows that the rows were dropped too.
    fill(*c, {{1, "a"}});
    k.drop(*parent);
    EXPECT_FALSE(c->IsValid());
    EXPECT_EQ(c->parent(), nullptr);
    EXPECT_EQ(c->RowCount(), 0);
    EXPECT_EQ(c->InsertRow(0), -1);
    EXPECT_EQ(c->Describe("datawindow.syntax"), "");
    c->SetDataObject("d_user_list");
    EXPECT_FALSE(c->HasObject()) << "a stale child takes no object again";
    EXPECT_EQ(c->Create(objects::d_user_list_source()), -1);
    platform::blob s;
    dw::DataStore users;
    users.SetDataObject("d_user_list");
    users.GetFullState(s);
    EXPECT_EQ(c->SetFullState(s), -1);
    parent.reset();  // the handle outlives its parent
    EXPECT_FALSE(c->IsValid());
  }
  // The parent going away makes its children stale too.
  std::shared_ptr<dw::DataWindowChild> orphan;
  {
    dw::DataWindowControl p;
    p.SetDataObject("d_syslog");
    ASSERT_EQ(p.GetChild("userid", orphan), 1);
  }
  EXPECT_FALSE(orphan->IsValid());
  EXPECT_EQ(orphan->RowCount(), 0);
}

TEST_F(Children, WriterRefusesBadChildren) {
  // One writer takes all the calls. A refusal must leave it usable, since the valid child near the
  // end is still accepted.
  dw::FullStateWriter w(*dw::find_object("d_syslog"));
  EXPECT_FALSE(w.AddChild("userid", platform::blob{1, 2, 3}).ok());
  EXPECT_FALSE(w.AddChild("userid", users_state({}, "")).ok()) << "a child names its object";
  EXPECT_FALSE(w.AddChild("", users_state({})).ok());
  platform::blob with_child = server_state({{"userid", users_state({})}});
  EXPECT_FALSE(w.AddChild("userid", with_child).ok()) << "a child carries no children";
  EXPECT_TRUE(w.AddChild("userid", users_state({})).ok());
  EXPECT_FALSE(w.AddChild("USERID", users_state({})).ok()) << "one child per column";
}

TEST_F(Children, ReaderRejectsDamagedChildSections) {
  const platform::blob good = server_state({{"userid", users_state({{1, "a"}})}});
  dw::FullState st;
  ASSERT_TRUE(dw::decode_full_state(good, &st).ok());
  // Each cut, from 0 bytes to one byte short, must be refused, so a state that breaks off inside
  // the child section cannot pass as one with fewer children.
  for (std::size_t n = 0; n < good.size(); ++n) {
    dw::DataStore target;
    ASSERT_EQ(target.SetFullState(platform::byte_span(good.data(), n)), -1) << n;
  }
  platform::blob extra = good;
  extra.push_back(0);
  EXPECT_FALSE(dw::decode_full_state(extra, &st).ok());
  // A child count far above what the bytes can hold.
  platform::blob none = server_state();
  platform::blob huge = none;
  // Without children the last four bytes are the child count, which becomes 0xFFFFFFFF here.
  for (int i = 1; i <= 4; ++i) huge[huge.size() - i] = 0xFF;
  EXPECT_EQ(dw::decode_full_state(huge, &st).message(), "bad full state: child count exceeds the data");
  // Flipped bytes never crash the reader.
  for (std::size_t i = none.size() - 4; i < good.size(); ++i) {
    // i starts at the child count: both states share the bytes before it, and it lies four bytes
    // from the end of the one without children. The load result is ignored, as a flipped byte may
    // still give a readable state.
    platform::blob b = good;
    b[i] ^= 0xFF;
    dw::DataStore target;
    (void)target.SetFullState(b);
  }
}

}  // namespace

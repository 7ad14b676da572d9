// The saves' requests as they go out, and their handling of answers, against
// a scripted endpoint: payload fields in both modes, the multi-save slot
// layout, the client's own checks, and statuses the real server never gives.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "compression/n_zlib.h"
#include "datawindow/changes.h"
#include "datawindow/saved.h"
#include "objects/objects.h"
#include "platform/runtime_error.h"
#include "platform/text.h"
#include "scripted_endpoint.h"

using compression::n_zlib;
using wire::tns__str_dw;

using namespace quilltest;
using datawindow::DataStore;
using datawindow::DataWindow;
using datawindow::DataWindowControl;
using datawindow::Value;
using platform::blob;
using wire::Operation;

namespace {

constexpr const char* kChangesFailed = "客户端取数据窗口变更封装到blob时出错。";

blob compressed(const std::string& s) {
  n_zlib z;
  std::optional<blob> out;
  EXPECT_TRUE(z.of_compress(s, out));
  return out.value_or(blob{});
}

// The pieces joined back, each checked against its length.
blob joined(const std::vector<blob>& pieces, const std::vector<std::int32_t>& sizes) {
  EXPECT_EQ(pieces.size(), sizes.size());
  n_zlib z;
  blob out;
  for (std::size_t i = 0; i < pieces.size() && i < sizes.size(); ++i) {
    std::optional<blob> p;
    EXPECT_TRUE(z.of_uncompress(pieces[i], static_cast<std::uint32_t>(sizes[i]), p));
    if (p) out.insert(out.end(), p->begin(), p->end());
  }
  return out;
}

// A DataStore whose GetChanges answers what the test says, as a failing
// engine would.
class ScriptedChanges : public DataStore {
 public:
  long result = -1;
  blob changes;
  long GetChanges(blob& out) const override {
    out = changes;
    return result;
  }
};

class SaveRequestTest : public ScriptedClientTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(objects::register_objects().ok());
    ScriptedClientTest::SetUp();
  }

  // d_syslog with `rows` new rows.
  static void fill(DataWindow& dw, int rows, const std::string& tag = "pc") {
    dw.SetDataObject("d_syslog");
    ASSERT_TRUE(dw.HasObject());
    for (int i = 0; i < rows; ++i) {
      const long r = dw.InsertRow(0);
      ASSERT_EQ(dw.SetItem(r, "computername", Value(tag)), 1);
      ASSERT_EQ(dw.SetItem(r, "opercontent", Value(tag + " row " + std::to_string(i + 1))), 1);
    }
  }
  static blob changes_of(const DataWindow& dw) {
    blob b;
    EXPECT_GT(dw.GetChanges(b), 0);
    return b;
  }
  // The record a save of `dw` sends in the client's own (compressed) mode.
  tns__str_dw expected_single(const DataWindow& dw, bool plain) {
    tns__str_dw e = fresh();
    e.istr_config.notcompress = plain;
    const std::string syntax = dw.Describe("datawindow.syntax");
    if (plain) {
      e.is_syntax = syntax;
      e.ib_return = changes_of(dw);
    } else {
      e.il_syntaxlen = static_cast<std::int32_t>(platform::len(syntax));
      e.ib_syntax = compressed(syntax);
    }
    return e;
  }
};

// ---------------------------------------------------------------- single save

TEST_F(SaveRequestTest, CompressedModeSendsSyntaxAndChangePieces) {
  DataWindowControl dw;
  fill(dw, 3);
  tns__str_dw expected = expected_single(dw, false);
  const blob changes = changes_of(dw);
  std::string err = "kept";
  EXPECT_EQ(client().update(dw, err), 1);
  EXPECT_EQ(err, "kept");
  tns__str_dw sent = endpoint_.only_request(Operation::of_update);
  EXPECT_EQ(joined(sent.ib_returns, sent.ii_returns), changes);
  ASSERT_EQ(sent.ii_returns.size(), 1u);
  EXPECT_EQ(sent.ii_returns[0], static_cast<std::int32_t>(changes.size()));
  // Every other field as in a fresh record: the pieces checked, the rest equal.
  sent.ib_returns.clear();
  sent.ii_returns.clear();
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(sent.istr_config.logpass, "secret");
  platform::blob none;
  EXPECT_EQ(dw.GetChanges(none), 0) << "status 1 resets the update flags";
}

TEST_F(SaveRequestTest, PlainModeSendsSyntaxTextAndTheChangeBlob) {
  for (std::optional<bool> mode : {std::optional<bool>(true), std::optional<bool>()}) {
    endpoint_.clear();
    client().istr_config.notcompress = mode;
    DataStore ds;
    fill(ds, 2);
    tns__str_dw expected = expected_single(ds, true);
    expected.istr_config.notcompress = mode;
    EXPECT_EQ(client().update(ds), 1);
    EXPECT_EQ(endpoint_.only_request(Operation::of_update), expected);
  }
}

TEST_F(SaveRequestTest, StatusDecidesResultErrorTextAndFlags) {
  struct Case {
    const char* name;
    std::optional<std::int32_t> result;  // the operation's own result element
    std::optional<std::int32_t> status;  // ii_return
    const char* is_return;
    const char* is_sqlca_err;
    const char* error_text;  // after the call ("kept" = unchanged)
  };
  const Case cases[] = {
      {"saved, message ignored", 1, 1, "note", "db note", "kept"},
      {"saved, other result element", 7, 1, "", "", "kept"},
      {"failed", -1, -1, "save failed: ", "UNIQUE constraint failed", "save failed: UNIQUE constraint failed"},
      {"failed, no database text", -1, -1, "no such table", "", "no such table"},
      {"status 0", 1, 0, "zero", "!", "zero!"},
      {"status 2", 1, 2, "two", "", "two"},
      {"status -2", 1, -2, "minus two", "", "minus two"},
      {"nil status", 1, std::nullopt, "nil", "?", "nil?"},
      {"nil result, status 1", std::nullopt, 1, "", "", "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataStore ds;
    fill(ds, 1);
    endpoint_.answer(c.result, c.status, c.is_return, c.is_sqlca_err);
    std::string err = "kept";
    EXPECT_EQ(client().update(ds, err), c.status);
    EXPECT_EQ(err, c.error_text);
    EXPECT_EQ(ds.ModifiedCount(), c.status == 1 ? 0 : 1);
    // The control form alike, and the short form returns the same.
    DataWindowControl dw;
    fill(dw, 1);
    EXPECT_EQ(client().update(dw), c.status);
    EXPECT_EQ(dw.ModifiedCount(), c.status == 1 ? 0 : 1);
  }
  EXPECT_TRUE(boxes().empty());
}

TEST_F(SaveRequestTest, ClientChecksSendNothing) {
  std::string err = "kept";
  DataStore empty;  // no object: an empty syntax
  EXPECT_EQ(client().update(empty, err), -1);
  DataWindowControl unchanged;
  fill(unchanged, 0);
  EXPECT_EQ(client().update(unchanged, err), 1);
  ScriptedChanges failing;
  fill(failing, 1);
  EXPECT_EQ(client().update(failing, err), -1);
  EXPECT_EQ(err, "kept");
  EXPECT_TRUE(endpoint_.requests().empty());
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].title, "");
  EXPECT_EQ(boxes()[0].text, kChangesFailed);
  EXPECT_EQ(failing.ModifiedCount(), 1);
}

// A GetChanges result other than 0 and -1 is not caught: what it wrote is sent.
TEST_F(SaveRequestTest, OtherGetChangesResultsAreSent) {
  ScriptedChanges odd;
  fill(odd, 1);
  odd.result = -2;
  odd.changes = {1, 2, 3};
  EXPECT_EQ(client().update(odd), 1);
  tns__str_dw sent = endpoint_.only_request(Operation::of_update);
  EXPECT_EQ(joined(sent.ib_returns, sent.ii_returns), (blob{1, 2, 3}));
  EXPECT_TRUE(boxes().empty());
}

// The pending edit of the current cell is taken into the row before the
// changes are: a retrieved row with an edit in progress is sent as modified.
TEST_F(SaveRequestTest, AcceptTextRunsBeforeTheChangesAreTaken) {
  DataWindowControl dw;
  dw.SetDataObject("d_syslog");
  ASSERT_TRUE(
      dw.AppendRetrievedRow({Value(1L), Value(1L), Value("pc"), Value("f"), Value("a"), Value("old"), Value()}).ok());
  ASSERT_EQ(dw.ScrollToRow(1), 1);
  ASSERT_EQ(dw.SetColumn("opercontent"), 1);
  ASSERT_EQ(dw.SetText("typed"), 1);
  EXPECT_EQ(client().update(dw), 1);
  tns__str_dw sent = endpoint_.only_request(Operation::of_update);
  datawindow::ChangeSet cs;
  ASSERT_TRUE(datawindow::decode_changes(joined(sent.ib_returns, sent.ii_returns), &cs).ok());
  ASSERT_EQ(cs.rows.size(), 1u);
  EXPECT_EQ(cs.rows[0].status, datawindow::RowStatus::DataModified);
  ASSERT_EQ(cs.rows[0].cells.size(), 7u);
  EXPECT_EQ(cs.rows[0].cells[5].current.to_text(), "typed");
  EXPECT_EQ(dw.GetItemString(1, "opercontent"), "typed");
  EXPECT_FALSE(dw.HasPendingEdit());
}

// A change blob above 9,276,500 bytes travels in pieces of that size.
TEST_F(SaveRequestTest, LargeChangeBlobTravelsInPieces) {
  DataStore ds;
  fill(ds, 0);
  for (int i = 0; i < 12000; ++i) {
    const long r = ds.InsertRow(0);
    ASSERT_EQ(ds.SetItem(r, "opercontent", Value(std::string(990, static_cast<char>('a' + i % 26)))), 1);
  }
  const blob changes = changes_of(ds);
  ASSERT_GT(changes.size(), 9'276'500u);
  EXPECT_EQ(client().update(ds), 1);
  tns__str_dw sent = endpoint_.only_request(Operation::of_update);
  ASSERT_EQ(sent.ii_returns.size(), 2u);
  EXPECT_EQ(sent.ii_returns[0], 9'276'500);
  EXPECT_EQ(sent.ii_returns[1], static_cast<std::int32_t>(changes.size() - 9'276'500));
  EXPECT_EQ(joined(sent.ib_returns, sent.ii_returns), changes);
}

// ------------------------------------------------------------------ multi-save

// The pieces pair of multi-save slot k (1-based) of a record.
std::pair<const std::vector<blob>*, const std::vector<std::int32_t>*> slot_pair(const tns__str_dw& r, int k) {
  switch (k) {
    case 1: return {&r.ib_returns, &r.ii_returns};
    case 2: return {&r.ib_returns1, &r.ii_returns1};
    case 3: return {&r.ib_returns2, &r.ii_returns2};
    case 4: return {&r.ib_returns3, &r.ii_returns3};
    default: return {&r.ib_returns4, &r.ii_returns4};
  }
}

class MultiSaveRequestTest : public SaveRequestTest {
 protected:
  // Checks that `sent` carries `members` in slots 1..n in the mode given and
  // nothing else beyond the settings.
  void expect_slots(tns__str_dw sent, const std::vector<const DataWindow*>& members, bool plain) {
    const std::size_t n = members.size();
    for (std::size_t k = 1; k <= n; ++k) {
      SCOPED_TRACE("slot " + std::to_string(k));
      const DataWindow& m = *members[k - 1];
      const std::string syntax = m.Describe("datawindow.syntax");
      blob changes;
      m.GetChanges(changes);
      if (plain) {
        ASSERT_EQ(sent.is_syntaxs.size(), n);
        ASSERT_EQ(sent.ib_returns.size(), n);
        EXPECT_EQ(sent.is_syntaxs[k - 1], syntax);
        EXPECT_EQ(sent.ib_returns[k - 1], changes);
      } else {
        ASSERT_EQ(sent.il_syntaxlens.size(), n);
        ASSERT_EQ(sent.ib_syntaxs.size(), n);
        EXPECT_EQ(sent.il_syntaxlens[k - 1], static_cast<std::int32_t>(platform::len(syntax)));
        EXPECT_EQ(sent.ib_syntaxs[k - 1], compressed(syntax));
        auto [pieces, sizes] = slot_pair(sent, static_cast<int>(k));
        EXPECT_EQ(joined(*pieces, *sizes), changes);
        EXPECT_EQ(sizes->size(), 1u);
      }
    }
    // Clear what was checked; the rest must be a fresh record.
    sent.is_syntaxs.clear();
    sent.il_syntaxlens.clear();
    sent.ib_syntaxs.clear();
    if (plain) {
      sent.ib_returns.clear();
    } else {
      for (int k = 1; k <= static_cast<int>(n); ++k) {
        auto [pieces, sizes] = slot_pair(sent, k);
        const_cast<std::vector<blob>*>(pieces)->clear();
        const_cast<std::vector<std::int32_t>*>(sizes)->clear();
      }
    }
    tns__str_dw expected = fresh();
    expected.istr_config.notcompress = plain;
    EXPECT_EQ(sent, expected);
  }
};

TEST_F(MultiSaveRequestTest, SlotLayoutInBothModes) {
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain" : "compressed");
    endpoint_.clear();
    client().istr_config.notcompress = plain;
    DataWindowControl a, b, c;
    fill(a, 1, "a");
    fill(b, 2, "b");
    fill(c, 3, "c");
    // Status 0 keeps the flags, so the members still give what they sent.
    endpoint_.answer(1, 0, "not saved");
    std::string err;
    EXPECT_EQ(client().updaten({&a, &b, &c}, err), 0);
    EXPECT_EQ(err, "not saved");
    tns__str_dw sent = endpoint_.only_request(Operation::of_updatendw);
    expect_slots(sent, {&a, &b, &c}, plain);
  }
}

TEST_F(MultiSaveRequestTest, DataStoresFollowTheControls) {
  endpoint_.answer(1, 0, "kept");
  DataWindowControl a, b;
  DataStore x, y;
  fill(a, 1, "a");
  fill(b, 1, "b");
  fill(x, 2, "x");
  fill(y, 3, "y");
  EXPECT_EQ(client().updaten2({&a, &b}, {&x, &y}), 0);
  expect_slots(endpoint_.only_request(Operation::of_updatendw), {&a, &b, &x, &y}, false);
  // No controls: the DataStores take slots 1 and 2.
  endpoint_.clear();
  EXPECT_EQ(client().updaten2(std::vector<DataWindowControl*>{}, {&x, &y}), 0);
  expect_slots(endpoint_.only_request(Operation::of_updatendw), {&x, &y}, false);
  // The DataStore array form alike.
  endpoint_.clear();
  std::string err;
  EXPECT_EQ(client().updaten(std::vector<DataStore*>{&y, &x}, err), 0);
  expect_slots(endpoint_.only_request(Operation::of_updatendw), {&y, &x}, false);
}

// A member without changes travels with its syntax and an empty change blob.
TEST_F(MultiSaveRequestTest, UnchangedMemberKeepsItsSlot) {
  for (bool plain : {false, true}) {
    endpoint_.clear();
    endpoint_.answer(1, 0);
    client().istr_config.notcompress = plain;
    DataStore a, b, c;
    fill(a, 1, "a");
    fill(b, 0, "b");
    fill(c, 1, "c");
    EXPECT_EQ(client().updaten({&a, &b, &c}), 0);
    tns__str_dw sent = endpoint_.only_request(Operation::of_updatendw);
    expect_slots(sent, {&a, &b, &c}, plain);
    if (!plain) {
      ASSERT_EQ(sent.ii_returns1.size(), 1u);
      EXPECT_EQ(sent.ii_returns1[0], 0);
    }
  }
}

TEST_F(MultiSaveRequestTest, CountsAndChecksBeforeAnythingIsSent) {
  std::vector<std::unique_ptr<DataWindowControl>> dws;
  std::vector<std::unique_ptr<DataStore>> dss;
  for (int i = 0; i < 6; ++i) {
    dws.push_back(std::make_unique<DataWindowControl>());
    dss.push_back(std::make_unique<DataStore>());
    fill(*dws.back(), 1);
    fill(*dss.back(), 1);
    // A pending edit shows whether AcceptText ran on the member.
    dws.back()->ScrollToRow(1);
    dws.back()->SetColumn("opercontent");
    dws.back()->SetText("pending");
  }
  auto controls = [&](std::size_t n) {
    std::vector<DataWindowControl*> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(dws[i].get());
    return v;
  };
  auto stores = [&](std::size_t n) {
    std::vector<DataStore*> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(dss[i].get());
    return v;
  };
  std::string err = "kept";
  EXPECT_EQ(client().updaten(controls(6), err), -1);
  EXPECT_EQ(client().updaten(stores(6), err), -1);
  EXPECT_EQ(client().updaten(controls(0), err), -1);
  EXPECT_EQ(client().updaten2(controls(0), stores(0), err), -1);
  EXPECT_EQ(client().updaten2(controls(3), stores(3), err), -1);
  EXPECT_EQ(client().updaten2(controls(3), stores(3)), -1);
  for (auto& d : dws) EXPECT_TRUE(d->HasPendingEdit()) << "a refused call touches no member";
  // A member with an empty syntax, last: the members before it went through
  // AcceptText and keep their flags.
  DataStore no_object;
  std::vector<DataStore*> with_empty = {dss[0].get(), &no_object};
  EXPECT_EQ(client().updaten2(controls(2), with_empty, err), -1);
  EXPECT_FALSE(dws[0]->HasPendingEdit());
  EXPECT_FALSE(dws[1]->HasPendingEdit());
  EXPECT_EQ(dss[0]->ModifiedCount(), 1);
  // GetChanges -1 in member 2: its message, nothing sent.
  ScriptedChanges failing;
  fill(failing, 1);
  EXPECT_EQ(client().updaten({dss[1].get(), &failing, dss[2].get()}, err), -1);
  EXPECT_EQ(err, "kept");
  EXPECT_TRUE(endpoint_.requests().empty());
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].title, "");
  EXPECT_EQ(boxes()[0].text, kChangesFailed);
  // A member that refers to nothing raises the runtime's error when reached;
  // nothing is sent.
  try {
    client().updaten({dss[3].get(), nullptr}, err);
    ADD_FAILURE() << "no error raised";
  } catch (const platform::RuntimeError& e) {
    EXPECT_EQ(e.kind(), platform::ErrorKind::NullObject);
  }
  EXPECT_TRUE(endpoint_.requests().empty());
  // Five members are accepted.
  EXPECT_EQ(client().updaten2(controls(3), stores(2), err), 1);
  EXPECT_EQ(endpoint_.requests().size(), 1u);
}

TEST_F(MultiSaveRequestTest, OneStatusForAllMembers) {
  struct Case {
    const char* name;
    std::optional<std::int32_t> status;
    const char* error_text;
  };
  const Case cases[] = {{"saved", 1, "kept"},
                        {"status 0", 0, "msgdb"},
                        {"failed", -1, "msgdb"},
                        {"status 2", 2, "msgdb"},
                        {"nil", std::nullopt, "msgdb"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    endpoint_.answer(5, c.status, "msg", "db");
    DataWindowControl a;
    DataStore b, d;
    fill(a, 1);
    fill(b, 0);
    fill(d, 2);
    std::string err = "kept";
    EXPECT_EQ(client().updaten2({&a}, {&b, &d}, err), c.status);
    EXPECT_EQ(err, c.error_text);
    EXPECT_EQ(a.ModifiedCount() + d.ModifiedCount(), c.status == 1 ? 0 : 3);
  }
  EXPECT_TRUE(boxes().empty());
}

}  // namespace

namespace {

// ---------------------------------------------------------- saved values

// The saved values of an answer go into the rows after ResetUpdate, not
// modified; an answer without them (a server that does not send them), or
// with values that do not fit, leaves the rows as ResetUpdate left them.
TEST_F(SaveRequestTest, SavedValuesOfTheAnswerAreStored) {
  const platform::DateTime when{{2026, 12, 31}, {9, 8, 7, 0}};
  struct Case {
    const char* name;
    std::function<std::vector<blob>(const DataWindow&)> saved;  // the answer's ib_saveds
    std::optional<long> id1, id2;                               // ids the rows hold afterwards
  };
  auto encoded = [](const DataWindow& dw, std::vector<datawindow::SavedRow> rows) {
    blob b;
    datawindow::encode_saved(*dw.object(), rows, b);
    return b;
  };
  const Case cases[] = {
      {"none", [](const DataWindow&) { return std::vector<blob>{}; }, {}, {}},
      {"empty item", [](const DataWindow&) { return std::vector<blob>{{}}; }, {}, {}},
      {"both rows",
       [&](const DataWindow& dw) {
         return std::vector<blob>{encoded(dw, {{datawindow::Buffer::Primary, 1, {{0, Value(11)}, {6, Value(when)}}},
                                               {datawindow::Buffer::Primary, 2, {{0, Value(12)}}}})};
       },
       11, 12},
      {"a row that is not there is passed over",
       [&](const DataWindow& dw) {
         return std::vector<blob>{encoded(dw, {{datawindow::Buffer::Primary, 9, {{0, Value(19)}}},
                                               {datawindow::Buffer::Primary, 2, {{0, Value(12)}}}})};
       },
       {},
       12},
      {"not saved values",
       [](const DataWindow&) {
         return std::vector<blob>{{'Q', 'D', 'W', 'C', 1, 0, 0, 0}};
       },
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool control : {true, false}) {
      std::unique_ptr<DataWindow> dw;
      if (control)
        dw = std::make_unique<DataWindowControl>();
      else
        dw = std::make_unique<DataStore>();
      fill(*dw, 2);
      const std::vector<blob> saved = c.saved(*dw);
      endpoint_.script([&](Operation, tns__str_dw& r) -> std::optional<std::int32_t> {
        r.ii_return = 1;
        r.ib_saveds = saved;
        return 1;
      });
      const auto rc = control ? client().update(static_cast<DataWindowControl&>(*dw))
                              : client().update(static_cast<DataStore&>(*dw));
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(dw->GetItem(1, "id"), c.id1 ? Value(*c.id1) : Value());
      EXPECT_EQ(dw->GetItem(2, "id"), c.id2 ? Value(*c.id2) : Value());
      if (c.id1) {
        EXPECT_EQ(dw->GetItem(1, "operdate", datawindow::Buffer::Primary, true), Value(when));
      }
      EXPECT_EQ(dw->ModifiedCount(), 0);
      blob none;
      EXPECT_EQ(dw->GetChanges(none), 0);
    }
  }
}

// Item k of ib_saveds belongs to member k; a failed save stores nothing.
TEST_F(MultiSaveRequestTest, SavedValuesFollowTheSlots) {
  for (std::optional<std::int32_t> status : {std::optional<std::int32_t>(1), std::optional<std::int32_t>(-1)}) {
    SCOPED_TRACE(status.value_or(0));
    DataWindowControl a;
    DataStore x, y;
    fill(a, 1, "a");
    fill(x, 0, "x");
    fill(y, 2, "y");
    blob for_a, for_y;
    datawindow::encode_saved(*a.object(), {{datawindow::Buffer::Primary, 1, {{0, Value(1)}}}}, for_a);
    datawindow::encode_saved(*y.object(), {{datawindow::Buffer::Primary, 2, {{0, Value(3)}}}}, for_y);
    endpoint_.script([&](Operation, tns__str_dw& r) -> std::optional<std::int32_t> {
      r.ii_return = status;
      r.ib_saveds = {for_a, {}, for_y};
      return 1;
    });
    EXPECT_EQ(client().updaten2({&a}, {&x, &y}), status);
    const bool saved = status == 1;
    EXPECT_EQ(a.GetItem(1, "id"), saved ? Value(1) : Value());
    EXPECT_TRUE(y.GetItem(1, "id").is_null());
    EXPECT_EQ(y.GetItem(2, "id"), saved ? Value(3) : Value());
    EXPECT_EQ(a.ModifiedCount() + y.ModifiedCount(), saved ? 0 : 3);
  }
}

}  // namespace

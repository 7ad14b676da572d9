// Dynamic SQL, selects, counts, blob columns and procedures against a
// scripted endpoint: the request fields in both modes, answers the real
// server never gives, the client's own checks and message boxes.
#include <gtest/gtest.h>

#include "compression/n_zlib.h"
#include "objects/objects.h"
#include "scripted_endpoint.h"

using compression::n_zlib;
using wire::tns__str_dw;

using namespace quilltest;
using datawindow::DataStore;
using datawindow::DataWindowControl;
using datawindow::Value;
using platform::blob;
using wire::Operation;

namespace {

constexpr std::size_t kPiece = 9'276'500;

// `data` as the server would send it: compressed pieces of kPiece bytes.
void put_pieces(tns__str_dw& r, const blob& data, std::size_t piece = kPiece) {
  n_zlib z;
  r.ib_returns.clear();
  r.ii_returns.clear();
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(piece, data.size() - at);
    std::optional<blob> out;
    EXPECT_TRUE(z.of_compress(platform::byte_span(data.data() + at, n), out));
    r.ib_returns.push_back(out.value_or(blob{}));
    r.ii_returns.push_back(static_cast<std::int32_t>(n));
    at += n;
  } while (at < data.size());
}

blob joined(const tns__str_dw& r) {
  n_zlib z;
  blob out;
  EXPECT_EQ(r.ib_returns.size(), r.ii_returns.size());
  for (std::size_t i = 0; i < r.ib_returns.size() && i < r.ii_returns.size(); ++i) {
    std::optional<blob> p;
    EXPECT_TRUE(z.of_uncompress(r.ib_returns[i], static_cast<std::uint32_t>(r.ii_returns[i]), p));
    if (p) out.insert(out.end(), p->begin(), p->end());
  }
  return out;
}

// The full state of a small result set.
blob result_set(int rows) {
  DataStore ds;
  ds.SetDataObject("d_user_list");
  for (int i = 0; i < rows; ++i) ds.InsertRow(0);
  blob state;
  EXPECT_GT(ds.GetFullState(state), 0);
  return state;
}

class ServiceRequestTest : public ScriptedClientTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(objects::register_objects().ok());
    ScriptedClientTest::SetUp();
  }
};

// ----------------------------------------------------------------- dynamic SQL

TEST_F(ServiceRequestTest, ExecuteSqlSendsTheTextUnchanged) {
  const std::string sql = "  update sys_log set userid = 1 \r\n";
  EXPECT_EQ(client().of_executesql(sql), 1);
  tns__str_dw expected = fresh();
  expected.is_sql = sql;
  EXPECT_EQ(endpoint_.only_request(Operation::of_executesql), expected);
  // The batch: the items but null and "" ones, joined by CR LF; only the
  // last join is removed, an item's own CR LF stays.
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> items;
    const char* text;
  };
  const Case cases[] = {
      {"update, empty, delete", {"UPDATE t SET a = 1", "", "DELETE FROM t"}, "UPDATE t SET a = 1\r\nDELETE FROM t"},
      {"null item", {std::nullopt, "A", std::nullopt}, "A"},
      {"blanks kept", {" ", "B "}, " \r\nB "},
      {"own CR LF kept", {"A", "B\r\n"}, "A\r\nB\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    endpoint_.clear();
    EXPECT_EQ(client().of_executesql(c.items), 1);
    EXPECT_EQ(endpoint_.only_request(Operation::of_executesql).is_sql, c.text);
  }
  EXPECT_TRUE(boxes().empty());
}

// A text that XML 1.0 cannot carry fails the call before anything is sent,
// with the runtime's transport error naming the field.
TEST_F(ServiceRequestTest, TextsXmlCannotCarryFailTheCallUnsent) {
  const struct {
    const char* text;
    const char* code;
  } cases[] = {{"select '\x1b[1m'", "U+001B"}, {"select '\x01'", "U+0001"}, {"select '\xEF\xBF\xBF'", "U+FFFF"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    try {
      client().of_executesql(std::string(c.text));
      ADD_FAILURE() << "the call went through";
    } catch (const platform::RuntimeError& e) {
      EXPECT_EQ(e.kind(), platform::ErrorKind::Transport);
      EXPECT_NE(std::string(e.what()).find(std::string("is_sql holds ") + c.code), std::string::npos) << e.what();
    }
    EXPECT_TRUE(endpoint_.requests().empty());
  }
  // Tab, LF and CR do travel.
  EXPECT_EQ(client().of_executesql(std::string("select\t1\r\n")), 1);
  EXPECT_EQ(endpoint_.only_request(Operation::of_executesql).is_sql, "select\t1\r\n");
}

TEST_F(ServiceRequestTest, ExecuteSqlEmptyTextIsTheClientsCheck) {
  tns__str_dw r;
  EXPECT_EQ(client().of_executesql(r), -1);
  EXPECT_EQ(client().of_executesql(std::string()), -1);
  EXPECT_EQ(client().of_executesql(std::vector<std::optional<std::string>>{}), -1);
  EXPECT_EQ(client().of_executesql(std::vector<std::optional<std::string>>{std::nullopt, ""}), -1);
  DataStore ds;
  ds.SetDataObject("d_user_list");
  ds.InsertRow(0);
  EXPECT_EQ(client().of_executesql(std::string(), ds), -1);
  EXPECT_EQ(ds.RowCount(), 1);
  EXPECT_TRUE(endpoint_.requests().empty());
  ASSERT_EQ(boxes().size(), 5u);
  for (const auto& b : boxes()) {
    EXPECT_EQ(b.title, "提示");
    EXPECT_EQ(b.text, "客户端传入的sql语句不能为空!");
  }
  // A null text is not the client's concern: it goes out, without a box of
  // the client's own.
  recorder_.recorder().clear();
  endpoint_.answer(1, 1);
  EXPECT_EQ(client().of_executesql(std::optional<std::string>()), 1);
  EXPECT_EQ(endpoint_.only_request(Operation::of_executesql).is_sql, "");
  EXPECT_TRUE(boxes().empty());
  // A text of blanks goes out too.
  endpoint_.clear();
  EXPECT_EQ(client().of_executesql(std::string("   ")), 1);
  EXPECT_EQ(endpoint_.only_request(Operation::of_executesql).is_sql, "   ");
}

TEST_F(ServiceRequestTest, ExecuteSqlStatusAndMessageBox) {
  struct Case {
    const char* name;
    std::optional<std::int32_t> status;
    bool box;
  };
  const Case cases[] = {{"failure", -1, true},
                        {"zero", 0, false},
                        {"minus two", -2, false},
                        {"two", 2, false},
                        {"nil", std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.recorder().clear();
    endpoint_.answer(99, c.status, "the server's message");
    EXPECT_EQ(client().of_executesql(std::string("delete from t")), c.status);
    ASSERT_EQ(boxes().size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(boxes()[0].title, "-1");
      EXPECT_EQ(boxes()[0].text, "the server's message");
    }
  }
}

TEST_F(ServiceRequestTest, ExecuteSqlResultSetInEveryAnswerForm) {
  const blob state = result_set(3);
  struct Case {
    const char* name;
    std::optional<bool> answer_notcompress;
    bool as_pieces;  // in ib_returns (else ib_return)
    std::size_t piece;
    std::optional<std::int32_t> status;
  };
  const Case cases[] = {
      {"two pieces", false, true, 100, 1},
      {"plain answer to a compressed request", true, false, 0, 1},
      {"null notcompress reads ib_return", std::nullopt, false, 0, 1},
      {"failure with a result set", false, true, kPiece, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.recorder().clear();
    endpoint_.script([&](Operation, tns__str_dw& r) {
      r.istr_config.notcompress = c.answer_notcompress;
      if (c.as_pieces)
        put_pieces(r, state, c.piece);
      else
        r.ib_return = state;
      r.ii_return = c.status;
      r.is_return = "m";
      return 1;
    });
    if (c.as_pieces && c.piece == 100) {
      ASSERT_GT(state.size(), 100u);
    }
    tns__str_dw r;
    r.is_sql = "select * from t";
    EXPECT_EQ(client().of_executesql(r), c.status);
    EXPECT_EQ(r.ib_return, state);
    DataStore ds;
    EXPECT_EQ(client().of_executesql(std::string("select * from t"), ds), c.status);
    EXPECT_EQ(ds.RowCount(), 3);
    EXPECT_EQ(ds.ColumnCount(), 5u);
    DataWindowControl dw;
    EXPECT_EQ(client().of_executesql(std::string("select * from t"), dw), c.status);
    EXPECT_EQ(dw.RowCount(), 3);
    EXPECT_EQ(boxes().size(), c.status == -1 ? 3u : 0u);
  }
  // No payload: the receiver keeps its object and rows.
  endpoint_.answer(1, 1);
  DataStore kept;
  kept.SetDataObject("d_syslog");
  kept.InsertRow(0);
  EXPECT_EQ(client().of_executesql(std::string("update t set a = 1"), kept), 1);
  EXPECT_EQ(kept.DataObject(), "d_syslog");
  EXPECT_EQ(kept.RowCount(), 1);
}

// --------------------------------------------------------------------- selects

TEST_F(ServiceRequestTest, RowSelectRequestAndAnswer) {
  endpoint_.script([](Operation, tns__str_dw& r) {
    r.is_returns = {"v1", "v2"};
    return 1;
  });
  std::vector<std::string> values = {"old"};
  const std::vector<std::string> columns = {"a", "b"};
  EXPECT_EQ(client().of_select("sys_log", columns, "id > 1", values, std::int16_t{3}), 1);
  EXPECT_EQ(values, (std::vector<std::string>{"v1", "v2"}));
  tns__str_dw expected = fresh();
  expected.is_sql = "sys_log";
  expected.is_returns = columns;
  expected.is_filter = "id > 1";
  expected.il_syntaxlen = 3;
  EXPECT_EQ(endpoint_.only_request(Operation::of_select), expected);
  // Row 1 by default; 0 and negative rows are sent as they are.
  for (std::int16_t row : {std::int16_t{0}, std::int16_t{-5}}) {
    endpoint_.clear();
    client().of_select("t", columns, "", values, row);
    EXPECT_EQ(endpoint_.only_request(Operation::of_select).il_syntaxlen, row);
  }
  endpoint_.clear();
  client().of_select("t", columns, "", values);
  EXPECT_EQ(endpoint_.only_request(Operation::of_select).il_syntaxlen, 1);
  // A failing result is returned, with whatever values the answer holds.
  endpoint_.script([](Operation, tns__str_dw& r) {
    r.is_returns = {"partial"};
    return -3;
  });
  EXPECT_EQ(client().of_select("t", columns, "", values), -3);
  EXPECT_EQ(values, std::vector<std::string>{"partial"});
  endpoint_.answer(std::nullopt, 0);
  EXPECT_EQ(client().of_select("t", columns, "", values), std::nullopt);
  // The client's checks.
  endpoint_.clear();
  values = {"kept"};
  EXPECT_EQ(client().of_select("", columns, "", values), -1);
  EXPECT_EQ(client().of_select(std::nullopt, columns, "", values, std::int16_t{2}), -1);
  EXPECT_EQ(client().of_select("t", std::vector<std::string>{}, "", values), -1);
  EXPECT_EQ(values, std::vector<std::string>{"kept"});
  EXPECT_TRUE(endpoint_.requests().empty());
  EXPECT_TRUE(boxes().empty());
}

TEST_F(ServiceRequestTest, OneColumnSelectGivesTheValueOrATab) {
  struct Case {
    const char* name;
    std::optional<std::int32_t> result;
    std::vector<std::string> answer;
    const char* value;
  };
  const Case cases[] = {
      {"value", 1, {"x", "y"}, "x"},
      {"empty value", 1, {""}, ""},
      {"no value", 1, {}, "\t"},
      {"result 0", 0, {"x"}, "\t"},
      {"result 2", 2, {"x"}, "\t"},
      {"result -1", -1, {"x"}, "\t"},
      {"nil result", std::nullopt, {"x"}, "\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    endpoint_.clear();
    endpoint_.script([&](Operation, tns__str_dw& r) {
      r.is_returns = c.answer;
      return c.result;
    });
    EXPECT_EQ(client().of_select("sys_log", "opercontent", "id = 1", std::int16_t{4}), c.value);
    tns__str_dw sent = endpoint_.only_request(Operation::of_select);
    EXPECT_EQ(sent.is_returns, std::vector<std::string>{"opercontent"});
    EXPECT_EQ(sent.il_syntaxlen, 4);
    EXPECT_EQ(sent.ii_return, 0);
    EXPECT_EQ(client().of_select("sys_log", "opercontent", "id = 1"), c.value);
  }
  endpoint_.clear();
  EXPECT_EQ(client().of_select("", "x", ""), "\t");
  EXPECT_TRUE(endpoint_.requests().empty());
}

TEST_F(ServiceRequestTest, ColumnSelectAndCount) {
  endpoint_.script([](Operation, tns__str_dw& r) {
    r.is_returns = {"1", "2", "3"};
    return -1;  // the result is not read
  });
  std::vector<std::string> values;
  EXPECT_EQ(client().of_select("sys_log", "userid", "x = 1", values), 3);
  EXPECT_EQ(values, (std::vector<std::string>{"1", "2", "3"}));
  tns__str_dw expected = fresh();
  expected.is_sql = "sys_log";
  expected.is_returns = {"userid"};
  expected.is_filter = "x = 1";
  expected.ii_return = 1;
  EXPECT_EQ(endpoint_.only_request(Operation::of_select), expected);
  endpoint_.clear();
  values = {"kept"};
  EXPECT_EQ(client().of_select("sys_log", "", "", values), 0);
  EXPECT_EQ(client().of_select("sys_log", std::nullopt, "", values), 0);
  EXPECT_EQ(client().of_select(std::nullopt, "userid", "", values), 0);
  EXPECT_EQ(values, std::vector<std::string>{"kept"});
  EXPECT_TRUE(endpoint_.requests().empty());

  struct Count {
    const char* answer;
    std::optional<std::int32_t> result;
    std::int32_t count;
  };
  const Count counts[] = {{"42", 1, 42},   {" 7 ", 1, 7}, {"\t", 1, 0},          {"abc", 1, 0},
                          {"12.9", 1, 12}, {"42", 0, 0},  {"99999999999", 1, 0}, {"0x10", 1, 0}};
  for (const Count& c : counts) {
    SCOPED_TRACE(c.answer);
    endpoint_.clear();
    endpoint_.script([&](Operation, tns__str_dw& r) {
      r.is_returns = {c.answer};
      return c.result;
    });
    EXPECT_EQ(client().of_getcount("sys_log", ""), c.count);
    tns__str_dw sent = endpoint_.only_request(Operation::of_select);
    EXPECT_EQ(sent.is_returns, std::vector<std::string>{"COUNT(1)"});
    EXPECT_EQ(sent.il_syntaxlen, 1);
    EXPECT_EQ(sent.is_filter, "");
    EXPECT_EQ(sent.is_sql, "sys_log");
  }
  EXPECT_TRUE(boxes().empty());
}

// ----------------------------------------------------------------- blob columns

TEST_F(ServiceRequestTest, UpdateBlobRequestInBothModes) {
  struct Case {
    const char* name;
    std::optional<bool> notcompress;
    std::size_t size;
    std::size_t pieces;  // 0 = plain
  };
  const Case cases[] = {{"one piece", false, kPiece, 1},
                        {"two pieces", false, kPiece + 1, 2},
                        {"empty blob", false, 0, 1},
                        {"plain", true, 1000, 0},
                        {"null mode is plain", std::nullopt, 10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    endpoint_.clear();
    client().istr_config.notcompress = c.notcompress;
    blob value(c.size);
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    EXPECT_EQ(client().of_updateblob(" doc ", "data", value, ""), 1);
    tns__str_dw sent = endpoint_.only_request(Operation::of_updateblob);
    EXPECT_EQ(sent.is_sql, " doc ");
    EXPECT_EQ(sent.is_syntax, "data");
    EXPECT_EQ(sent.is_filter, "");
    if (c.pieces == 0) {
      EXPECT_EQ(sent.ib_return, value);
      EXPECT_TRUE(sent.ib_returns.empty());
      EXPECT_TRUE(sent.ii_returns.empty());
    } else {
      EXPECT_EQ(sent.ib_returns.size(), c.pieces);
      EXPECT_EQ(joined(sent), value);
      EXPECT_TRUE(sent.ib_return.empty());
    }
    tns__str_dw rest = sent;
    rest.is_sql = rest.is_syntax = rest.is_filter = "";
    rest.ib_return.clear();
    rest.ib_returns.clear();
    rest.ii_returns.clear();
    tns__str_dw expected = fresh();
    EXPECT_EQ(rest, expected);
  }
  EXPECT_TRUE(boxes().empty());
}

TEST_F(ServiceRequestTest, BlobServiceResults) {
  const blob value = {1, 2, 3, 4, 5};
  // Result 1: the value, from pieces or, when the answer says plain mode, from ib_return.
  for (std::optional<bool> mode : {std::optional<bool>(false), std::optional<bool>(true), std::optional<bool>()}) {
    endpoint_.script([&](Operation, tns__str_dw& r) {
      r.istr_config.notcompress = mode;
      if (mode == false)
        put_pieces(r, value);
      else
        r.ib_return = value;
      return 1;
    });
    EXPECT_EQ(client().of_selectblob("doc", "data", "id = 1"), value);
    std::optional<blob> b;
    EXPECT_EQ(client().of_selectblob("doc", "data", b, "id = 1"), 1);
    EXPECT_EQ(b, value);
  }
  tns__str_dw sent = endpoint_.requests().back().record;
  EXPECT_EQ(sent.is_sql, "doc");
  EXPECT_EQ(sent.is_syntax, "data");
  EXPECT_EQ(sent.is_filter, "id = 1");
  EXPECT_TRUE(boxes().empty());

  struct Case {
    const char* name;
    std::optional<std::int32_t> result;
    std::size_t boxes_for_selects;
    std::size_t boxes_for_update;
  };
  const Case cases[] = {{"zero", 0, 2, 1}, {"minus one", -1, 2, 1}, {"two", 2, 2, 1}, {"nil", std::nullopt, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.recorder().clear();
    endpoint_.script([&](Operation, tns__str_dw& r) {
      put_pieces(r, value);
      r.is_return = "blob failure";
      return c.result;
    });
    EXPECT_EQ(client().of_selectblob("doc", "data", ""), blob{});
    std::optional<blob> b = blob{9};
    EXPECT_EQ(client().of_selectblob("doc", "data", b, ""), c.result);
    EXPECT_EQ(b, blob{});
    ASSERT_EQ(boxes().size(), c.boxes_for_selects);
    EXPECT_EQ(boxes()[0].title, "");
    EXPECT_EQ(boxes()[0].text, "blob failure");
    recorder_.recorder().clear();
    EXPECT_EQ(client().of_updateblob("doc", "data", value, ""), c.result);
    EXPECT_EQ(boxes().size(), c.boxes_for_update);
  }

  // A piece that does not decompress: the compression object's message and a null value.
  recorder_.recorder().clear();
  endpoint_.script([&](Operation, tns__str_dw& r) {
    r.ib_returns = {blob{0x78, 0x9c, 0xff, 0xff}};
    r.ii_returns = {5};
    return 1;
  });
  EXPECT_EQ(client().of_selectblob("doc", "data", ""), std::nullopt);
  std::optional<blob> b = blob{9};
  EXPECT_EQ(client().of_selectblob("doc", "data", b, ""), 1);
  EXPECT_EQ(b, std::nullopt);
  ASSERT_EQ(boxes().size(), 2u);
  EXPECT_EQ(boxes()[0].title, "ZLib Error in of_UnCompress");

  // The client's checks: nothing sent, no message; names of blanks are sent.
  endpoint_.clear();
  recorder_.recorder().clear();
  b = blob{9};
  EXPECT_EQ(client().of_selectblob("", "data", ""), blob{});
  EXPECT_EQ(client().of_selectblob("doc", std::nullopt, ""), blob{});
  EXPECT_EQ(client().of_selectblob(std::nullopt, "data", b, ""), -1);
  EXPECT_EQ(client().of_selectblob("doc", "", b, ""), -1);
  EXPECT_EQ(b, blob{9});
  EXPECT_EQ(client().of_updateblob("", "data", value, ""), -1);
  EXPECT_EQ(client().of_updateblob("doc", std::nullopt, value, ""), -1);
  EXPECT_TRUE(endpoint_.requests().empty());
  EXPECT_TRUE(boxes().empty());
  endpoint_.answer(1, 1);
  EXPECT_EQ(client().of_updateblob(" ", " ", value, ""), 1);
  EXPECT_EQ(endpoint_.only_request(Operation::of_updateblob).is_syntax, " ");
}

// ------------------------------------------------------------------ procedures

TEST_F(ServiceRequestTest, ProcedureRequestsCarryTheModeAndTheTrimmedText) {
  const blob state = result_set(2);
  DataStore ds;
  DataWindowControl dw;
  std::vector<std::string> values;
  std::optional<blob> b;
  struct Case {
    const char* name;
    std::function<std::optional<std::int32_t>()> call;
    std::int32_t mode;
  };
  const Case cases[] = {
      {"of_excuteproc", [&] { return client().of_excuteproc("  exec p 1  "); }, 1},
      {"of_excuteproc2", [&] { return client().of_excuteproc2("  exec p 1  ", values); }, 2},
      {"of_excuteproc3 blob", [&] { return client().of_excuteproc3("  exec p 1  ", b); }, 3},
      {"of_excuteproc3 DataStore", [&] { return client().of_excuteproc3("  exec p 1  ", ds); }, 3},
      {"of_excuteproc3 control", [&] { return client().of_excuteproc3("  exec p 1  ", dw); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    endpoint_.clear();
    EXPECT_EQ(c.call(), 1);
    tns__str_dw expected = fresh();
    expected.is_sql = "exec p 1";
    expected.ii_return = c.mode;
    EXPECT_EQ(endpoint_.only_request(Operation::of_excuteproc), expected);
  }
  // Blanks only: sent as "".
  endpoint_.clear();
  EXPECT_EQ(client().of_excuteproc("   "), 1);
  EXPECT_EQ(endpoint_.only_request(Operation::of_excuteproc).is_sql, "");
  // Null or "": -1, nothing sent, arguments kept.
  endpoint_.clear();
  values = {"kept"};
  b = blob{7};
  EXPECT_EQ(client().of_excuteproc(std::nullopt), -1);
  EXPECT_EQ(client().of_excuteproc2("", values), -1);
  EXPECT_EQ(client().of_excuteproc3(std::nullopt, b), -1);
  EXPECT_EQ(client().of_excuteproc3("", ds), -1);
  EXPECT_EQ(values, std::vector<std::string>{"kept"});
  EXPECT_EQ(b, blob{7});
  EXPECT_TRUE(endpoint_.requests().empty());
  EXPECT_TRUE(boxes().empty());
}

TEST_F(ServiceRequestTest, ProcedureAnswers) {
  const blob state = result_set(2);
  // -1: the message titled with the answer's status, arguments kept.
  endpoint_.script([&](Operation, tns__str_dw& r) {
    r.ii_return = -7;
    r.is_return = "no such procedure";
    r.is_returns = {"x"};
    put_pieces(r, state);
    return -1;
  });
  std::vector<std::string> values = {"kept"};
  std::optional<blob> b = blob{7};
  DataStore ds;
  EXPECT_EQ(client().of_excuteproc("p"), -1);
  EXPECT_EQ(client().of_excuteproc2("p", values), -1);
  EXPECT_EQ(client().of_excuteproc3("p", b), -1);
  EXPECT_EQ(client().of_excuteproc3("p", ds), -1);
  EXPECT_EQ(values, std::vector<std::string>{"kept"});
  EXPECT_EQ(b, blob{7});
  EXPECT_FALSE(ds.HasObject());
  ASSERT_EQ(boxes().size(), 4u);
  for (const auto& m : boxes()) {
    EXPECT_EQ(m.title, "-7");
    EXPECT_EQ(m.text, "no such procedure");
  }

  // Other results, -2 and nil among them, fill the arguments silently.
  for (std::optional<std::int32_t> result :
       {std::optional<std::int32_t>(-2), std::optional<std::int32_t>(0), std::optional<std::int32_t>()}) {
    recorder_.recorder().clear();
    endpoint_.script([&](Operation, tns__str_dw& r) {
      r.is_returns = {"out1", "out2"};
      put_pieces(r, state);
      return result;
    });
    values = {"kept"};
    EXPECT_EQ(client().of_excuteproc2("p", values), result);
    EXPECT_EQ(values, (std::vector<std::string>{"out1", "out2"}));
    b.reset();
    EXPECT_EQ(client().of_excuteproc3("p", b), result);
    EXPECT_EQ(b, state);
    DataStore loaded;
    EXPECT_EQ(client().of_excuteproc3("p", loaded), result);
    EXPECT_EQ(loaded.RowCount(), 2);
    DataWindowControl dw;
    EXPECT_EQ(client().of_excuteproc3("p", dw), result);
    EXPECT_EQ(dw.RowCount(), 2);
    EXPECT_TRUE(boxes().empty());
  }

  // An empty is_returns replaces the caller's array.
  endpoint_.answer(1, 1);
  values = {"kept"};
  EXPECT_EQ(client().of_excuteproc2("p", values), 1);
  EXPECT_TRUE(values.empty());
  // No blob in the answer: abl_syn kept, nothing loaded.
  b = blob{7};
  EXPECT_EQ(client().of_excuteproc3("p", b), 1);
  EXPECT_EQ(b, blob{7});
  DataStore none;
  EXPECT_EQ(client().of_excuteproc3("p", none), 1);
  EXPECT_FALSE(none.HasObject());
  // A compressed answer with ib_return but no pieces: the pieces decide, an
  // empty blob, nothing loaded.
  endpoint_.script([&](Operation, tns__str_dw& r) {
    r.ib_return = state;
    return 1;
  });
  EXPECT_EQ(client().of_excuteproc3("p", b), 1);
  EXPECT_EQ(b, blob{});
  EXPECT_EQ(client().of_excuteproc3("p", none), 1);
  EXPECT_FALSE(none.HasObject());
  // A plain answer is read from ib_return.
  endpoint_.script([&](Operation, tns__str_dw& r) {
    r.istr_config.notcompress = true;
    r.ib_return = state;
    return 1;
  });
  EXPECT_EQ(client().of_excuteproc3("p", b), 1);
  EXPECT_EQ(b, state);
}

}  // namespace

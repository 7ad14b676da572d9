#include "client/n_quillclient.h"

#include <gtest/gtest.h>
#include <ini.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "platform/messagebox.h"
#include "platform/runtime_error.h"
#include "support/test_http_server.h"
#include "support/test_support.h"
#include "wire/soap_codec.h"

using client::n_quillclient;
using wire::tns__str_config;
using wire::tns__str_dw;
using wire::tns__str_retrieve;

namespace {

namespace fs = std::filesystem;
using platform::any;
using platform::blob;
using platform::DateTime;

constexpr const char* kUncompressTitle = "ZLib Error in of_UnCompress";

using quilltest::TempDir;

// ---------------------------------------------------------------- constructor

TEST(ClientConstructor, WithoutSystemIni) {
  TempDir dir;
  n_quillclient c(dir.path() / "System.ini");
  EXPECT_EQ(c.is_wsdl, "http:///Varo_QuillServer/n_quillserver.asmx?WSDL");
  EXPECT_EQ(c.istr_config.dbtype, "SQLSERVER");
  EXPECT_EQ(c.istr_config.pbver, "11.5");
  for (const std::string* s : {&c.istr_config.dbms, &c.istr_config.server, &c.istr_config.database,
                               &c.istr_config.logid, &c.istr_config.logpass, &c.istr_config.dbparm})
    EXPECT_EQ(*s, "");
  EXPECT_EQ(c.istr_config.notcompress, false);
  EXPECT_EQ(c.li_config_num, 0);
  EXPECT_EQ(c.li_zip_max, 9276500u);
  ASSERT_TRUE(c.i_conn);
  EXPECT_TRUE(c.my_soap.is_created());
  EXPECT_EQ(c.my_soap.endpoint(), c.is_wsdl);
  EXPECT_EQ(c.istr_config01, tns__str_config{});
  EXPECT_EQ(c.istr_config09, tns__str_config{});
}

TEST(ClientConstructor, SettingsAndTheSectionThatAccDatabaseNames) {
  TempDir dir;
  const fs::path ini = dir.write("System.ini",
                                 "\xEF\xBB\xBF; settings\n"
                                 "[Setup]\n"
                                 "QuillServer=dataserver:8080\n"
                                 "AccDatabase=Demo\n"
                                 "[database]\n"
                                 "DBType=NOTTHIS\n"
                                 "[DEMO]\n"
                                 "dbtype = SQLITE\n"
                                 "DBMS=SQLite3\n"
                                 "ServerName=db01\n"
                                 "Database=demo\n"
                                 "LogID=sa\n"
                                 "LogPass=pa;ss #1\n"
                                 "DBParm=DisableBind=1;Timeout=5\n"
                                 "LogPass=second\n");
  n_quillclient c(ini);
  EXPECT_EQ(c.is_wsdl, "http://dataserver:8080/Varo_QuillServer/n_quillserver.asmx?WSDL");
  EXPECT_EQ(c.istr_config.dbtype, "SQLITE");
  EXPECT_EQ(c.istr_config.dbms, "SQLite3");
  EXPECT_EQ(c.istr_config.server, "db01");
  EXPECT_EQ(c.istr_config.database, "demo");
  EXPECT_EQ(c.istr_config.logid, "sa");
  EXPECT_EQ(c.istr_config.logpass, "pa;ss #1");
  EXPECT_EQ(c.istr_config.dbparm, "DisableBind=1;Timeout=5");
  EXPECT_EQ(c.istr_config.pbver, "11.5");
  EXPECT_EQ(c.istr_config.notcompress, false);
}

TEST(ClientConstructor, MissingSectionGivesEveryDefault) {
  TempDir dir;
  const fs::path ini = dir.write("System.ini",
                                 "[Setup]\nQuillServer=host\nAccDatabase=nosuch\n"
                                 "[database]\nDBType=ORACLE\nLogID=x\n");
  n_quillclient c(ini);
  EXPECT_EQ(c.is_wsdl, "http://host/Varo_QuillServer/n_quillserver.asmx?WSDL");
  EXPECT_EQ(c.istr_config.dbtype, "SQLSERVER");
  EXPECT_EQ(c.istr_config.logid, "");
}

TEST(ClientConstructor, DefaultSectionIsDatabaseAndLongValuesSurvive) {
  TempDir dir;
  const std::string parm(5000, 'p');
  const fs::path ini =
      dir.write("System.ini", "[setup]\nquillserver=h:1\n[Database]\nDBType=ODBC\nDBParm=" + parm + "\n");
  n_quillclient c(ini);
  EXPECT_EQ(c.istr_config.dbtype, "ODBC");
  EXPECT_EQ(c.istr_config.dbparm, parm);
}

// Lines that are no entry are skipped and the rest is read, whatever inih's
// switches were before; indented entries count, and the switches come back.
TEST(ClientConstructor, LinesThatAreNoEntryAreSkipped) {
  TempDir dir;
  const fs::path ini = dir.write("System.ini",
                                 "[Setup]\n"
                                 "this line is no entry\n"
                                 "QuillServer=after:81\n"
                                 "[database]\n"
                                 "   LogID=indented\n"
                                 "DBType=ODBC\n");
  const bool stop = ini_stop_on_first_error, multiline = ini_allow_multiline;
  ini_stop_on_first_error = true;
  ini_allow_multiline = true;
  {
    n_quillclient c(ini);
    EXPECT_EQ(c.is_wsdl, "http://after:81/Varo_QuillServer/n_quillserver.asmx?WSDL");
    EXPECT_EQ(c.istr_config.logid, "indented");
    EXPECT_EQ(c.istr_config.dbtype, "ODBC");
  }
  EXPECT_TRUE(ini_stop_on_first_error);
  EXPECT_TRUE(ini_allow_multiline);
  ini_stop_on_first_error = stop;
  ini_allow_multiline = multiline;
}

TEST(ClientConstructor, BareNameIsReadFromTheWorkingDirectory) {
  TempDir dir;
  dir.write("System.ini", "[Setup]\nQuillServer=cwdhost\n");
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  {
    n_quillclient c;
    EXPECT_EQ(c.is_wsdl, "http://cwdhost/Varo_QuillServer/n_quillserver.asmx?WSDL");
  }
  fs::current_path(before);
}

// ---------------------------------------------------------------- probes

TEST(ClientProbes, ServerDateThroughTheProxyAndCheckServer) {
  quilltest::TestHttpServer server;
  server.set_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_content(wire::encode_getserverdate_response({{2026, 12, 31}, {10, 20, 30, 0}}), "text/xml");
  });
  TempDir dir;
  n_quillclient c(dir.write("System.ini", "[Setup]\nQuillServer=" + server.host() + "\n"));
  EXPECT_EQ(c.of_getserverdate(), (DateTime{{2026, 12, 31}, {10, 20, 30, 0}}));
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/Varo_QuillServer/n_quillserver.asmx");
  EXPECT_EQ(seen[0].body.find("istr_config"), std::string::npos);
  EXPECT_TRUE(c.of_checkserver());
  EXPECT_EQ(server.seen().size(), 1u);  // of_checkserver sends nothing
}

TEST(ClientProbes, UnreachableServerRaisesWithoutThePassword) {
  int port = 0;
  {
    quilltest::TestHttpServer closed;
    port = closed.port();
  }
  TempDir dir;
  n_quillclient c(dir.write(
      "System.ini", "[Setup]\nQuillServer=127.0.0.1:" + std::to_string(port) + "\n[database]\nLogPass=Very$ecret9\n"));
  EXPECT_TRUE(c.of_checkserver());
  try {
    c.of_getserverdate();
    ADD_FAILURE() << "no error";
  } catch (const platform::RuntimeError& e) {
    EXPECT_EQ(e.kind(), platform::ErrorKind::Transport);
    EXPECT_EQ(std::string(e.what()).find("Very$ecret9"), std::string::npos);
  }
  tns__str_dw d;
  c.of_config_init(d);
  EXPECT_EQ(d.istr_config.logpass, "Very$ecret9");
  try {
    c.my_soap.of_retrieve(d);
    ADD_FAILURE() << "no error";
  } catch (const platform::RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()).find("Very$ecret9"), std::string::npos) << e.what();
  }
}

TEST(ClientProbes, ProxyNeverCreatedRaisesNullObject) {
  TempDir dir;
  n_quillclient c(dir.path() / "none.ini");
  c.my_soap.destroy();
  try {
    c.of_getserverdate();
    ADD_FAILURE() << "no error";
  } catch (const platform::RuntimeError& e) {
    EXPECT_EQ(e.kind(), platform::ErrorKind::NullObject);
  }
}

// ---------------------------------------------------------------- of_config_init

class ConfigInit : public ::testing::Test {
 protected:
  ConfigInit() : c(dir.path() / "none.ini") {
    c.istr_config.dbtype = "MAIN";
    c.istr_config05.dbtype = "FIVE";
    c.istr_config09.notcompress = true;
  }
  TempDir dir;
  n_quillclient c;
};

TEST_F(ConfigInit, ChoosesBySettingsNumber) {
  const struct {
    std::int16_t num;
    std::string dbtype;
  } cases[] = {{0, "MAIN"},      {10, "MAIN"}, {-1, "MAIN"}, {32767, "MAIN"},
               {-32768, "MAIN"}, {1, ""},      {5, "FIVE"},  {9, ""}};
  for (const auto& k : cases) {
    c.li_config_num = k.num;
    tns__str_dw d;
    d.is_sql = "kept";
    c.of_config_init(d);
    EXPECT_EQ(d.istr_config.dbtype, k.dbtype) << k.num;
    EXPECT_EQ(d.is_sql, "kept");
  }
  c.li_config_num = 9;
  tns__str_dw d;
  c.of_config_init(d);
  EXPECT_EQ(d.istr_config.notcompress, true);
  c.li_config_num = 1;
  c.of_config_init(d);
  EXPECT_EQ(d.istr_config, tns__str_config{});  // unfilled: compressed mode
  EXPECT_FALSE(d.istr_config.plain_mode());
}

// Every row of the choice table: number n copies record n, whole.
TEST_F(ConfigInit, EachNumberFromOneToNineCopiesItsOwnRecord) {
  tns__str_config* const records[] = {&c.istr_config01, &c.istr_config02, &c.istr_config03,
                                      &c.istr_config04, &c.istr_config05, &c.istr_config06,
                                      &c.istr_config07, &c.istr_config08, &c.istr_config09};
  for (int n = 1; n <= 9; ++n) {
    tns__str_config& r = *records[n - 1];
    r = {"T" + std::to_string(n),
         "M" + std::to_string(n),
         "P",
         "S",
         "D",
         "L",
         "W" + std::to_string(n),
         "X",
         n % 2 == 0 ? std::optional<bool>(true) : std::nullopt};
  }
  for (int n = 1; n <= 9; ++n) {
    c.li_config_num = static_cast<std::int16_t>(n);
    tns__str_dw d;
    c.of_config_init(d);
    EXPECT_EQ(d.istr_config, *records[n - 1]) << n;
  }
  for (std::int16_t n : {0, 10, 11, -9}) {
    c.li_config_num = n;
    tns__str_dw d;
    c.of_config_init(d);
    EXPECT_EQ(d.istr_config, c.istr_config) << n;
  }
}

TEST_F(ConfigInit, CopyIsIndependentAndASecondCallReplacesIt) {
  tns__str_dw d;
  c.of_config_init(d);
  EXPECT_EQ(d.istr_config, c.istr_config);
  d.istr_config.notcompress = true;
  EXPECT_EQ(c.istr_config.notcompress, false);
  c.istr_config.dbtype = "CHANGED";
  EXPECT_EQ(d.istr_config.dbtype, "MAIN");
  c.of_config_init(d);
  EXPECT_EQ(d.istr_config.dbtype, "CHANGED");
  EXPECT_EQ(d.istr_config.notcompress, false);
}

// ---------------------------------------------------------------- payload pieces

blob pattern(std::size_t n, unsigned seed) {
  blob b(n);
  std::mt19937 rng(seed);
  std::uint8_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 64 == 0) v = static_cast<std::uint8_t>(rng());
    b[i] = static_cast<std::uint8_t>(v + (i & 7));
  }
  return b;
}

class Pieces : public ::testing::Test {
 protected:
  Pieces() : c(dir.path() / "none.ini") {}
  blob pack(const blob& b) {
    std::optional<blob> out;
    EXPECT_TRUE(c.in_zlib.of_compress(b, out));
    return out.value_or(blob{});
  }
  TempDir dir;
  n_quillclient c;
  platform::ScopedMessageBoxRecorder boxes;
};

TEST_F(Pieces, CutsAtThePieceSizeAndJoinsBack) {
  const struct {
    std::size_t length;
    std::vector<std::int32_t> sizes;
  } cases[] = {
      {0, {0}},
      {1, {1}},
      {9276500, {9276500}},
      {9276501, {9276500, 1}},
      {18553000, {9276500, 9276500}},
      {18553001, {9276500, 9276500, 1}},
  };
  for (const auto& k : cases) {
    const blob src = pattern(k.length, static_cast<unsigned>(k.length));
    std::vector<std::int32_t> sizes;
    std::vector<blob> pieces;
    c.of_parts_compress(src, sizes, pieces);
    EXPECT_EQ(sizes, k.sizes) << k.length;
    ASSERT_EQ(pieces.size(), k.sizes.size()) << k.length;
    // Each piece is a zlib stream of its own part of the source.
    std::size_t at = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      std::optional<blob> part;
      ASSERT_TRUE(c.in_zlib.of_uncompress(pieces[i], static_cast<std::uint32_t>(sizes[i]), part));
      ASSERT_EQ(part->size(), static_cast<std::size_t>(sizes[i]));
      EXPECT_TRUE(std::equal(part->begin(), part->end(), src.begin() + static_cast<std::ptrdiff_t>(at)));
      at += part->size();
    }
    const auto joined = c.of_parts_uncompress(pieces, sizes);
    ASSERT_TRUE(joined) << k.length;
    EXPECT_EQ(*joined, src) << k.length;
  }
  EXPECT_TRUE(boxes.calls().empty());
}

// Zeros compress about 1026:1, close to what deflate can do at all; the check
// against impossible sizes must still let such pieces through.
TEST_F(Pieces, MostCompressiblePiecesStillJoin) {
  const blob zeros(18553001, 0);
  std::vector<std::int32_t> sizes;
  std::vector<blob> pieces;
  c.of_parts_compress(zeros, sizes, pieces);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_LT(pieces[0].size() * 1000, 9276500u);  // better than 1000:1
  const auto joined = c.of_parts_uncompress(pieces, sizes);
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, zeros);
  EXPECT_TRUE(boxes.calls().empty());
}

TEST_F(Pieces, HandedInElementsBeyondThePiecesAreKept) {
  std::vector<std::int32_t> sizes = {11, 12, 13, 14, 15};
  std::vector<blob> pieces = {{1}, {2}, {3}, {4}, {5}};
  const blob src = pattern(9276501, 3);
  c.of_parts_compress(src, sizes, pieces);
  EXPECT_EQ(sizes, (std::vector<std::int32_t>{9276500, 1, 13, 14, 15}));
  ASSERT_EQ(pieces.size(), 5u);
  EXPECT_EQ(pieces[2], blob{3});
  EXPECT_EQ(pieces[4], blob{5});
  EXPECT_EQ(pieces[1], pack(blob{src.back()}));
  // Joining these five pieces fails on the three that are not streams.
  EXPECT_EQ(c.of_parts_uncompress(pieces, sizes), std::nullopt);
}

TEST_F(Pieces, JoiningEmptyArraysGivesAnEmptyBlobNotNull) {
  const auto joined = c.of_parts_uncompress({}, {});
  ASSERT_TRUE(joined);
  EXPECT_TRUE(joined->empty());
  const auto extra = c.of_parts_uncompress({}, {1, 2, 3});
  ASSERT_TRUE(extra);
  EXPECT_TRUE(extra->empty());
}

TEST_F(Pieces, ExtraSizesAreIgnoredAndOtherPieceSizesJoin) {
  const blob a = pattern(1000, 1), b = pattern(7, 2);
  blob both = a;
  both.insert(both.end(), b.begin(), b.end());
  const auto joined = c.of_parts_uncompress({pack(a), pack(b)}, {1000, 7, 99, -5});
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, both);
  // A size above the real one only costs room: the piece comes back whole.
  const auto roomy = c.of_parts_uncompress({pack(a)}, {5000});
  ASSERT_TRUE(roomy);
  EXPECT_EQ(*roomy, a);
  // So it does among several pieces, which are joined without a gap.
  const auto roomy_first = c.of_parts_uncompress({pack(a), pack(b)}, {1500, 7});
  ASSERT_TRUE(roomy_first);
  EXPECT_EQ(*roomy_first, both);
  EXPECT_TRUE(boxes.calls().empty());
}

TEST_F(Pieces, CorruptMiddlePieceShowsTheMessageGoesOnAndGivesNull) {
  const blob a = pattern(500, 1), b = pattern(600, 2), d = pattern(700, 3);
  blob bad = pack(b);
  bad[bad.size() / 2] ^= 0xFF;
  bad[2] ^= 0x55;
  // The third piece has a size one short, so its own message shows that it was
  // still decompressed after the bad second one.
  EXPECT_EQ(c.of_parts_uncompress({pack(a), bad, pack(d)}, {500, 600, 699}), std::nullopt);
  const auto calls = boxes.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].title, kUncompressTitle);
  EXPECT_EQ(calls[0].text, "The input data was corrupted!");
  EXPECT_EQ(calls[0].icon, platform::Icon::StopSign);
  EXPECT_EQ(calls[1].title, kUncompressTitle);
  EXPECT_EQ(calls[1].text, "Not enough room in the output buffer!");
}

TEST_F(Pieces, MissingOrImpossibleSizesGiveNullAfterTheMessage) {
  const blob a = pattern(5000, 4);
  const blob packed = pack(a);
  const struct {
    const char* name;
    std::vector<blob> pieces;
    std::vector<std::int32_t> sizes;
  } cases[] = {
      {"sizes shorter than pieces", {packed, packed}, {5000}},
      {"no sizes at all", {packed}, {}},
      {"negative size", {packed}, {-1}},
      {"most negative size", {packed}, {std::numeric_limits<std::int32_t>::min()}},
      {"size no stream of this length holds", {packed}, {2000000000}},
  };
  for (const auto& k : cases) {
    boxes.recorder().clear();
    EXPECT_EQ(c.of_parts_uncompress(k.pieces, k.sizes), std::nullopt) << k.name;
    const auto calls = boxes.calls();
    ASSERT_EQ(calls.size(), 1u) << k.name;
    EXPECT_EQ(calls[0].title, kUncompressTitle) << k.name;
    EXPECT_EQ(calls[0].text, "Not enough room in the output buffer!") << k.name;
  }
}

TEST_F(Pieces, ZeroPieceSizeDoesNotDivideByZero) {
  c.li_zip_max = 0;
  std::vector<std::int32_t> sizes;
  std::vector<blob> pieces;
  const blob src = pattern(100, 9);
  c.of_parts_compress(src, sizes, pieces);
  EXPECT_EQ(sizes, std::vector<std::int32_t>{100});
  EXPECT_EQ(c.of_parts_uncompress(pieces, sizes), src);
}

// ---------------------------------------------------------------- of_retrieve_init

class RetrieveInit : public ::testing::Test {
 protected:
  RetrieveInit() : c(dir.path() / "none.ini") {}
  TempDir dir;
  n_quillclient c;
};

TEST_F(RetrieveInit, StringLongAndDate) {
  std::vector<tns__str_retrieve> r;
  c.of_retrieve_init(r, any::array({any("abc"), any(5), any(platform::Date{2024, 3, 1})}));
  ASSERT_EQ(r.size(), 3u);
  tns__str_retrieve e1;
  e1.ai_kind = 1;
  e1.as_type = "string";
  e1.as_string = "abc";
  tns__str_retrieve e2;
  e2.ai_kind = 1;
  e2.as_type = "long";
  e2.adb_num = 5.0;
  tns__str_retrieve e3;
  e3.ai_kind = 1;
  e3.as_type = "date";
  e3.ad_date = DateTime{{2024, 3, 1}, {0, 0, 0, 0}};
  EXPECT_EQ(r[0], e1);
  EXPECT_EQ(r[1], e2);
  EXPECT_EQ(r[2], e3);
}

TEST_F(RetrieveInit, TypeNamesChooseTheValueField) {
  const struct {
    any value;
    std::string type;
    std::optional<double> num;
  } numeric[] = {
      {any::decimal("12.75"), "decimal", 12.75},
      {any(std::int16_t{-3}), "integer", -3.0},
      {any(7u), "ulong", 7.0},
      {any(1LL << 40), "longlong", 1099511627776.0},
      {any(2.5), "double", 2.5},
      {any(0.5f), "real", 0.5},
      {any(true), "boolean", 1.0},
      {any(platform::Time{0, 1, 2, 0}), "time", 62.0},
      {any(blob{1, 2}), "blob", 0.0},
      {any(u'a'), "char", 97.0},
  };
  for (const auto& k : numeric) {
    std::vector<tns__str_retrieve> r;
    c.of_retrieve_init(r, any::array({k.value}));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].as_type, k.type);
    EXPECT_EQ(r[0].adb_num, k.num) << k.type;
    EXPECT_EQ(r[0].at_time, DateTime{});  // a time never fills at_time
    EXPECT_EQ(r[0].as_string, std::string{});
  }
  std::vector<tns__str_retrieve> r;
  const DateTime when{{2025, 6, 7}, {8, 9, 10, 11}};
  c.of_retrieve_init(r, any::array({any(when)}));
  EXPECT_EQ(r[0].adt_datetime, when);
  EXPECT_EQ(r[0].ad_date, DateTime{});
}

TEST_F(RetrieveInit, SingleValueEmptyArrayAndNulls) {
  std::vector<tns__str_retrieve> r;
  c.of_retrieve_init(r, any("one"));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].as_string, "one");
  EXPECT_EQ(r[0].ai_kind, 1);

  std::vector<tns__str_retrieve> none;
  c.of_retrieve_init(none, any::array({}));
  EXPECT_TRUE(none.empty());

  std::vector<tns__str_retrieve> nulls;
  c.of_retrieve_init(nulls, any::array({any::null_of(any::Type::String), any::null_of(any::Type::Long),
                                        any::null_of(any::Type::Date)}));
  ASSERT_EQ(nulls.size(), 3u);
  EXPECT_EQ(nulls[0].as_type, "string");
  EXPECT_EQ(nulls[0].as_string, std::nullopt);
  EXPECT_EQ(nulls[1].adb_num, std::nullopt);
  EXPECT_EQ(nulls[2].ad_date, std::nullopt);
  EXPECT_EQ(nulls[2].ai_kind, 1);
}

TEST_F(RetrieveInit, FiveRecordsTwoValuesRewriteOnlyTheNamedFields) {
  std::vector<tns__str_retrieve> r(5);
  for (std::size_t i = 0; i < r.size(); ++i) {
    r[i].ai_kind = 9;
    r[i].as_type = "old";
    r[i].as_string = "old" + std::to_string(i);
    r[i].adb_num = 100.0 + static_cast<double>(i);
    r[i].as_strings = {"keep"};
  }
  const auto before = r;
  c.of_retrieve_init(r, any::array({any(1.5), any("new")}));
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].as_type, "double");
  EXPECT_EQ(r[0].adb_num, 1.5);
  EXPECT_EQ(r[0].as_string, "old0");  // not written for a number
  EXPECT_EQ(r[0].ai_kind, 1);
  EXPECT_EQ(r[1].as_string, "new");
  EXPECT_EQ(r[1].adb_num, 101.0);
  EXPECT_EQ(r[1].as_strings, std::vector<std::string>{"keep"});
  for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(r[i], before[i]);
}

TEST_F(RetrieveInit, MoreThanThirtyTwoThousandValues) {
  std::vector<any> values;
  for (int i = 0; i < 40000; ++i) values.emplace_back(i);
  std::vector<tns__str_retrieve> r;
  c.of_retrieve_init(r, any::array(std::move(values)));
  ASSERT_EQ(r.size(), 40000u);
  EXPECT_EQ(r[39999].adb_num, 39999.0);
}

}  // namespace

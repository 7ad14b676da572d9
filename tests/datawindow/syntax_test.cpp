#include <gtest/gtest.h>

#include "datawindow/syntax.h"
#include "objects/objects.h"

namespace dw = datawindow;

namespace {

dw::DataWindowObject parse_ok(std::string_view text) {
  dw::DataWindowObject o;
  platform::Status st = dw::parse_syntax(text, &o);
  EXPECT_TRUE(st.ok()) << st.to_string();
  return o;
}

TEST(Syntax, ConsoleObjectsRoundTrip) {
  for (std::string_view src : {objects::d_syslog_source(), objects::d_user_list_source()}) {
    dw::DataWindowObject o = parse_ok(src);
    std::string written = dw::write_syntax(o);
    EXPECT_EQ(written, src) << "the sources are kept in canonical form";
    dw::DataWindowObject again = parse_ok(written);
    EXPECT_EQ(again, o);
  }
}

TEST(Syntax, SyslogModel) {
  dw::DataWindowObject o = parse_ok(objects::d_syslog_source());
  ASSERT_EQ(o.table.columns.size(), 7u);
  const char* names[] = {"id", "userid", "computername", "functionname", "operaction", "opercontent", "operdate"};
  const char* dbnames[] = {"SYS_LOG.ID",         "SYS_LOG.USERID",      "SYS_LOG.COMPUTERNAME", "SYS_LOG.FUNCTIONNAME",
                           "SYS_LOG.OPERACTION", "SYS_LOG.OPERCONTENT", "SYS_LOG.OPERDATE"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(o.table.columns[i].name, names[i]);
    EXPECT_EQ(o.table.columns[i].dbname, dbnames[i]);
  }
  EXPECT_TRUE(o.table.columns[0].key);
  EXPECT_TRUE(o.table.columns[0].identity);
  EXPECT_FALSE(o.table.columns[0].update);
  EXPECT_EQ(o.table.columns[6].type.kind, dw::ColumnKind::DateTime);
  EXPECT_EQ(o.table.update_table, "SYS_LOG");
  EXPECT_EQ(*o.table.retrieve,
            "PBSELECT( VERSION(400) TABLE(NAME=\"SYS_LOG\" ) COLUMN(NAME=\"SYS_LOG.ID\") "
            "COLUMN(NAME=\"SYS_LOG.USERID\") COLUMN(NAME=\"SYS_LOG.COMPUTERNAME\") "
            "COLUMN(NAME=\"SYS_LOG.FUNCTIONNAME\") COLUMN(NAME=\"SYS_LOG.OPERACTION\") "
            "COLUMN(NAME=\"SYS_LOG.OPERCONTENT\") COLUMN(NAME=\"SYS_LOG.OPERDATE\")) ");
  EXPECT_EQ(o.processing(), "0");
}

TEST(Syntax, Arguments) {
  auto o = parse_ok(
      "datawindow(processing=1) table(column=(type=decimal(2) name=amount dbname=\"t.amount\")"
      " retrieve=\"select amount from t where a = :as_a and b = :al_b\""
      " arguments=((\"as_a\", string),(\"al_b\", number)) sort=\"amount A\")");
  ASSERT_EQ(o.table.arguments.size(), 2u);
  EXPECT_EQ(o.table.arguments[0].name, "as_a");
  EXPECT_EQ(o.table.arguments[0].type, "string");
  EXPECT_EQ(o.table.arguments[1].type, "number");
  EXPECT_EQ(o.table.columns[0].type, (dw::ColumnType{dw::ColumnKind::Decimal, 2}));
  EXPECT_EQ(o.table.extra.get("sort"), "amount A");
  EXPECT_EQ(parse_ok(dw::write_syntax(o)), o);
}

TEST(Syntax, QuotedTextsReadEveryEscape) {
  const dw::DataWindowObject o = parse_ok("table() text(name=t_1 text=\"~h41~o102~067 ~\"x~\" ~'~~\")");
  ASSERT_EQ(o.controls.size(), 1u);
  EXPECT_EQ(o.controls[0].attributes.get("text"), "ABC \"x\" '~");
}

TEST(Syntax, EscapesRoundTrip) {
  dw::DataWindowObject o = parse_ok("table(column=(type=char(10) name=a dbname=\"a\"))");
  o.table.retrieve = "select '~x' , \"q\" from t\r\n\twhere 1=1";
  o.controls.push_back({"text", {}});
  o.controls.back().attributes.set("text", "a \"b\" ~ c (d", false);
  o.controls.back().attributes.set("name", "t_1");
  EXPECT_EQ(parse_ok(dw::write_syntax(o)), o);
}

struct BadCase {
  const char* text;
  std::size_t line;
  std::size_t column;
  const char* message;
};

TEST(Syntax, ErrorsCarryPosition) {
  const BadCase cases[] = {
      {"", 1, 1, "table section missing"},
      {"datawindow(a=1", 1, 15, "\")\" expected"},
      {"table(column=(type=long name=x dbname=\"x\")\n  retrieve=\"abc)", 2, 12, "unterminated quoted text"},
      {"table(column=(type=bogus name=x))", 1, 15, "unknown column type \"bogus\""},
      {"table(column=(name=x))", 1, 15, "column without type"},
      {"table(x)", 1, 8, "\"=\" expected after \"x\""},
      {"release 11.5\ntable()", 2, 1, "\";\" expected after the release"},
      {"table() text(a=1 a=2)", 1, 18, "attribute \"a\" given twice"},
      {"table() =(a=1)", 1, 9, "section name expected"},
      {"table(updatewhere=7)", 1, 7, "updatewhere must be 0, 1 or 2"},
      {"table() text(x=(a b)", 1, 21, "\")\" expected"},
      {"table() text(x=(a b) y=(c)", 1, 27, "\")\" expected"},
      {"table() text(x=(a", 1, 16, "unbalanced parenthesis or quote in value"},
      {"table() text(t=\"a~h4\")", 1, 16, "bad ~ escape in quoted text"},
      {"table() text(t='~000')", 1, 16, "bad ~ escape in quoted text"},
  };
  for (const auto& c : cases) {
    dw::DataWindowObject o;
    o.release = "untouched";
    platform::Status st = dw::parse_syntax(c.text, &o);
    ASSERT_FALSE(st.ok()) << c.text;
    EXPECT_EQ(st.message(), c.message) << c.text;
    ASSERT_TRUE(st.position()) << c.text;
    EXPECT_EQ(st.position()->line, c.line) << c.text;
    EXPECT_EQ(st.position()->column, c.column) << c.text;
    EXPECT_EQ(o.release, "untouched") << "target unchanged on failure";
  }
}

TEST(Syntax, ColumnCountsUtf16Units) {
  // "中文" is two UTF-16 units but six bytes: the column counts units.
  dw::DataWindowObject o;
  platform::Status st = dw::parse_syntax("text(t=\"中文\" =) table()", &o);
  ASSERT_FALSE(st.ok());
  ASSERT_TRUE(st.position());
  EXPECT_EQ(st.position()->column, 13u);
  EXPECT_EQ(st.position()->offset, 16u);
}

TEST(Syntax, ColumnTypes) {
  const std::pair<const char*, dw::ValueKind> cases[] = {
      {"char(20)", dw::ValueKind::String},    {"long", dw::ValueKind::Long},          {"ulong", dw::ValueKind::Long},
      {"number", dw::ValueKind::Number},      {"decimal(4)", dw::ValueKind::Decimal}, {"date", dw::ValueKind::Date},
      {"datetime", dw::ValueKind::DateTime},  {"time", dw::ValueKind::Time},          {"blob", dw::ValueKind::Blob},
      {"timestamp", dw::ValueKind::DateTime}, {"real", dw::ValueKind::Number},
  };
  for (auto [text, kind] : cases) {
    auto t = dw::ColumnType::parse(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(t->value_kind(), kind) << text;
    EXPECT_EQ(t->to_string(), text);
  }
  for (const char* bad : {"char", "long(3)", "text", "char(x)", "char(-1)", ""})
    EXPECT_FALSE(dw::ColumnType::parse(bad)) << bad;
}

TEST(Syntax, GenerateFromResultColumns) {
  std::vector<dw::ResultColumn> cols = {{"ID", {dw::ColumnKind::Long, 0}},
                                        {"UserName", {dw::ColumnKind::Char, 20}},
                                        {"username", {dw::ColumnKind::Char, 5}},
                                        {"when", {dw::ColumnKind::DateTime, 0}}};
  std::string text = dw::generate_syntax(cols, "style(type=grid)", "SELECT * FROM SYS_LOG");
  dw::DataWindowObject o = parse_ok(text);
  EXPECT_EQ(o.processing(), "1");
  ASSERT_EQ(o.table.columns.size(), 4u);
  EXPECT_EQ(o.table.columns[0].name, "id");
  EXPECT_EQ(o.table.columns[1].name, "username");
  EXPECT_EQ(o.table.columns[2].name, "username_2");
  EXPECT_EQ(o.table.columns[2].dbname, "username");
  EXPECT_EQ(o.table.columns[3].type.kind, dw::ColumnKind::DateTime);
  EXPECT_EQ(*o.table.retrieve, "SELECT * FROM SYS_LOG");
  EXPECT_NE(o.control("username_2"), nullptr);
  EXPECT_NE(o.control("id_t"), nullptr);
  EXPECT_EQ(parse_ok(dw::write_syntax(o)), o);
  EXPECT_EQ(parse_ok(dw::generate_syntax(cols, "style(type=tabular)", "x")).processing(), "0");
}

TEST(Syntax, GeneratedWidthsStayInRange) {
  // A result column may declare any length; widths stay between 200 and 1000.
  const std::pair<int, const char*> cases[] = {
      {0, "200"}, {5, "200"}, {20, "600"}, {34, "1000"}, {1000, "1000"}, {1000000000, "1000"}, {-5, "200"},
  };
  for (auto [size, width] : cases) {
    dw::DataWindowObject o = dw::generate_object({{"c", {dw::ColumnKind::Char, size}}}, "style(type=grid)", "x");
    ASSERT_NE(o.control("c"), nullptr) << size;
    EXPECT_EQ(o.control("c")->attributes.get("width"), width) << size;
    EXPECT_EQ(o.control("c_t")->attributes.get("width"), width) << size;
  }
}

}  // namespace

namespace {

// Many attributes or columns parse in linear time (a server reads syntaxes
// from its clients); duplicates are still found.
TEST(Syntax, ManyAttributesAndColumns) {
  std::string text = "table(";
  for (int i = 0; i < 20000; ++i) text += "column=(type=long name=c" + std::to_string(i) + " dbname=\"x\") ";
  text += ") text(";
  for (int i = 0; i < 50000; ++i) text += "a" + std::to_string(i) + "=1 ";
  text += ")";
  dw::DataWindowObject o;
  ASSERT_TRUE(dw::parse_syntax(text, &o).ok());
  EXPECT_EQ(o.table.columns.size(), 20000u);
  EXPECT_EQ(o.controls[0].attributes.items().size(), 50000u);
  text.insert(text.size() - 1, "A17=2 ");
  platform::Status st = dw::parse_syntax(text, &o);
  EXPECT_EQ(st.message(), "attribute \"A17\" given twice");
  EXPECT_FALSE(
      dw::parse_syntax("table(column=(type=long name=a dbname=\"\") column=(type=long name=A dbname=\"\"))", &o).ok());
}

}  // namespace

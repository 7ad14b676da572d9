/*
 * Checks the SOAP codec with GoogleTest, both in the exact text it writes and in the input it
 * accepts or refuses. The golden tests compare encoder output with hand-written XML byte for byte,
 * while the round-trip tests pass encoder output to the matching decoder and compare records.
 * Small builders wrap a body in the envelope, so a refusal case differs from a valid message in
 * one spot. Refusals come back in two ways: decode_request returns a failed Status, whereas the
 * encoders and the client-side decoders throw. The one process-wide state touched is the time
 * zone, which ScopedTimeZone sets and restores.
 */
#include "wire/soap_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "platform/runtime_error.h"

using wire::tns__str_config;
using wire::tns__str_dw;
using wire::tns__str_retrieve;

namespace wire {
namespace {

using platform::DateTime;
using platform::ErrorKind;
using platform::RuntimeError;

// Must match the encoders' output character for character, since the golden tests compare whole
// strings. It also declares the xsi prefix, which lets hand-written bodies further down use
// xsi:nil without declaring it themselves.
constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>";
constexpr std::string_view kTail = "</soap:Body></soap:Envelope>";

// Takes the body as raw XML and does no escaping, so the caller writes entities such as &lt;
// itself. The pieces are turned into std::string first because string_view has no operator+ to
// join them.
std::string envelope(std::string_view body) { return std::string(kHead) + std::string(body) + std::string(kTail); }

// The fields of a fresh str_dw after istr_config, from is_syntax on.
constexpr std::string_view kFreshTail =
    "<ib_syntax/><il_syntaxlen>0</il_syntaxlen><is_syntaxs/><ib_syntaxs/><il_syntaxlens/>"
    "<ib_returns1/><ib_returns2/><ib_returns3/><ib_returns4/>"
    "<ii_returns1/><ii_returns2/><ii_returns3/><ii_returns4/><ii_returns5/>";

// Sets two fields and leaves the others at their defaults, which is why the expected texts show
// empty elements such as <dbms/> and a notcompress of false.
tns__str_config settings() {
  tns__str_config c;
  c.dbtype = "SQLSERVER";
  c.pbver = "11.5";
  return c;
}

// Fixes the field order and the form of unset values: an empty string or list becomes an empty
// element, and a number is written as 0. In the filter, <> and & are escaped while the apostrophes
// stay as they are. ib_saveds is empty here and so does not appear after ii_returns5.
TEST(SoapCodecGolden, SelectRequestWritesEveryFieldInOrderWithDefaults) {
  tns__str_dw d;
  d.istr_config = settings();
  d.is_sql = "SYS_USER";
  d.is_filter = "id = 1 and name <> 'a&b'";
  d.is_returns = {"name", "age"};
  d.il_syntaxlen = 1;
  const std::string expected = envelope(
      "<of_select xmlns=\"http://tempuri.org\"><astr_dw>"
      "<istr_config><dbtype>SQLSERVER</dbtype><dbms/><pbver>11.5</pbver><server/><database/>"
      "<logid/><logpass/><dbparm/><notcompress>false</notcompress></istr_config>"
      "<is_syntax/><is_sql>SYS_USER</is_sql><is_filter>id = 1 and name &lt;&gt; 'a&amp;b'</is_filter>"
      "<istr_retrieve/><ii_return>0</ii_return><ii_sqlca_code>0</ii_sqlca_code><is_sqlca_err/>"
      "<is_return/><ib_return/><ii_returns/><is_returns><string>name</string><string>age</string></is_returns>"
      "<ib_returns/><ib_syntax/><il_syntaxlen>1</il_syntaxlen><is_syntaxs/><ib_syntaxs/><il_syntaxlens/>"
      "<ib_returns1/><ib_returns2/><ib_returns3/><ib_returns4/>"
      "<ii_returns1/><ii_returns2/><ii_returns3/><ii_returns4/><ii_returns5/>"
      "</astr_dw></of_select>");
  EXPECT_EQ(encode_request(Operation::of_select, d), expected);
}

// Here the record element is strdw_1, where of_select uses astr_dw. An empty list item must still
// be written, as <base64Binary/>, or the third piece would vanish and the items of ib_returns
// would no longer line up with the three numbers in ii_returns.
TEST(SoapCodecGolden, UpdateRequestWithThreePiecesAndCompressedSyntax) {
  tns__str_dw d;
  d.istr_config = settings();
  d.ii_returns = {9276500, 9276500, 1};
  d.ib_returns = {{'a'}, {'b', 'c'}, {}};
  d.ib_syntax = {0x78, 0x9C, 0x03, 0x00};
  // The length is carried as given: it stays 1000 although ib_syntax holds four bytes, so the
  // encoder does not derive it from the data.
  d.il_syntaxlen = 1000;
  const std::string expected = envelope(
      "<of_update xmlns=\"http://tempuri.org\"><strdw_1>"
      "<istr_config><dbtype>SQLSERVER</dbtype><dbms/><pbver>11.5</pbver><server/><database/>"
      "<logid/><logpass/><dbparm/><notcompress>false</notcompress></istr_config>"
      "<is_syntax/><is_sql/><is_filter/><istr_retrieve/><ii_return>0</ii_return>"
      "<ii_sqlca_code>0</ii_sqlca_code><is_sqlca_err/><is_return/><ib_return/>"
      "<ii_returns><int>9276500</int><int>9276500</int><int>1</int></ii_returns><is_returns/>"
      "<ib_returns><base64Binary>YQ==</base64Binary><base64Binary>YmM=</base64Binary><base64Binary/></ib_returns>"
      "<ib_syntax>eJwDAA==</ib_syntax><il_syntaxlen>1000</il_syntaxlen><is_syntaxs/><ib_syntaxs/><il_syntaxlens/>"
      "<ib_returns1/><ib_returns2/><ib_returns3/><ib_returns4/>"
      "<ii_returns1/><ii_returns2/><ii_returns3/><ii_returns4/><ii_returns5/>"
      "</strdw_1></of_update>");
  EXPECT_EQ(encode_request(Operation::of_update, d), expected);
}

// Shows the difference between a default and a null inside an argument. The first argument leaves
// adb_num alone and gets <adb_num>0</adb_num>; the second sets it to null and gets xsi:nil="true".
// Dates that are not set are written as 1900-01-01T00:00:00.
TEST(SoapCodecGolden, RetrieveRequestWithTwoTypedArguments) {
  tns__str_dw d;
  d.istr_config = settings();
  d.is_syntax = "release 11;";
  tns__str_retrieve a;
  a.ai_kind = 1;
  a.as_type = "string";
  a.as_string = "abc";
  tns__str_retrieve b;
  b.ai_kind = 1;
  b.as_type = "date";
  b.ad_date = DateTime{{2024, 2, 29}, {}};
  b.adb_num = std::nullopt;
  d.istr_retrieve = {a, b};
  // The text is spelled out up to ib_returns, and kFreshTail continues from ib_syntax to
  // ii_returns5. A new field in the record therefore has to be added there as well as in the fully
  // written golden texts.
  const std::string expected = envelope(
      "<of_retrieve xmlns=\"http://tempuri.org\"><strdw_1>"
      "<istr_config><dbtype>SQLSERVER</dbtype><dbms/><pbver>11.5</pbver><server/><database/>"
      "<logid/><logpass/><dbparm/><notcompress>false</notcompress></istr_config>"
      "<is_syntax>release 11;</is_syntax><is_sql/><is_filter/><istr_retrieve>"
      "<str_retrieve><ai_kind>1</ai_kind><as_type>string</as_type><ad_date>1900-01-01T00:00:00</ad_date>"
      "<adt_datetime>1900-01-01T00:00:00</adt_datetime><as_string>abc</as_string><adb_num>0</adb_num>"
      "<at_time>1900-01-01T00:00:00</at_time><ad_dates/><adt_datetimes/><as_strings/><adb_nums/><at_times/>"
      "</str_retrieve>"
      "<str_retrieve><ai_kind>1</ai_kind><as_type>date</as_type><ad_date>2024-02-29T00:00:00</ad_date>"
      "<adt_datetime>1900-01-01T00:00:00</adt_datetime><as_string/><adb_num xsi:nil=\"true\"/>"
      "<at_time>1900-01-01T00:00:00</at_time><ad_dates/><adt_datetimes/><as_strings/><adb_nums/><at_times/>"
      "</str_retrieve></istr_retrieve>"
      "<ii_return>0</ii_return><ii_sqlca_code>0</ii_sqlca_code><is_sqlca_err/><is_return/><ib_return/>"
      "<ii_returns/><is_returns/><ib_returns/>" +
      std::string(kFreshTail) + "</strdw_1></of_retrieve>");
  EXPECT_EQ(encode_request(Operation::of_retrieve, d), expected);
}

TEST(SoapCodecGolden, ServerDateRequestIsAnEmptyElementWithoutSettings) {
  EXPECT_EQ(encode_getserverdate_request(), envelope("<of_getserverdate xmlns=\"http://tempuri.org\"/>"));
}

TEST(SoapCodecGolden, AnswersAndFault) {
  // A fraction is written with six digits, so 250000 microseconds give .250000. Whole seconds get
  // no fraction at all, as the 1900-01-01T00:00:00 defaults in the retrieve request show.
  EXPECT_EQ(encode_getserverdate_response(DateTime{{2026, 12, 31}, {8, 30, 5, 250000}}),
            envelope("<of_getserverdateResponse xmlns=\"http://tempuri.org\">"
                     "<of_getserverdateResult>2026-12-31T08:30:05.250000</of_getserverdateResult>"
                     "</of_getserverdateResponse>"));
  // A negative result with a fresh record. The test compares just the start and the end of the
  // answer: the result must come before the record, the record must be named astr_dw for this
  // operation, and ii_returns5 must be the last field.
  const std::string r = encode_response(Operation::of_selectblob, -1, tns__str_dw{});
  const std::string head = std::string(kHead) +
                           "<of_selectblobResponse xmlns=\"http://tempuri.org\"><of_selectblobResult>-1"
                           "</of_selectblobResult><astr_dw><istr_config><dbtype/><dbms/><pbver/>";
  EXPECT_EQ(r.substr(0, head.size()), head);
  const std::string tail = "<ii_returns5/></astr_dw></of_selectblobResponse>" + std::string(kTail);
  EXPECT_EQ(r.substr(r.size() - tail.size()), tail);
  EXPECT_EQ(encode_fault(FaultCode::Server, "table <x> not found"),
            envelope("<soap:Fault><faultcode>soap:Server</faultcode>"
                     "<faultstring>table &lt;x&gt; not found</faultstring></soap:Fault>"));
}

TEST(SoapCodecNames, OperationsParametersAndActions) {
  // The loops over kOperations in this test and in the round-trip tests cover just what the table
  // holds, so the count guards against an entry dropping out unnoticed. Adding an operation means
  // raising this number.
  EXPECT_EQ(kOperations.size(), 11u);
  for (Operation op : kOperations) {
    EXPECT_EQ(operation_from_name(operation_name(op)), op);
    EXPECT_EQ(operation_from_soap_action(soap_action(op)), op);
    // SOAP 1.1 clients send the SOAPAction header value in double quotes, so the lookup has to
    // accept the quoted and the bare form alike.
    EXPECT_EQ(operation_from_soap_action("\"" + soap_action(op) + "\""), op);
  }
  EXPECT_EQ(soap_action(Operation::of_retrieve), "http://tempuri.org/of_retrieve");
  EXPECT_EQ(parameter_name(Operation::of_select), "astr_dw");
  EXPECT_EQ(parameter_name(Operation::of_selectblob), "astr_dw");
  EXPECT_EQ(parameter_name(Operation::of_updateblob), "astr_dw");
  EXPECT_EQ(parameter_name(Operation::of_update), "strdw_1");
  // of_getserverdate carries no record, so its parameter name is empty. Code that builds an
  // element from parameter_name has to leave this operation out.
  EXPECT_EQ(parameter_name(Operation::of_getserverdate), "");
  // Names are matched with their case, the namespace is part of the action, and an action that
  // ends after the slash names no operation. In these cases the lookup returns an empty value and
  // does not throw.
  EXPECT_FALSE(operation_from_name("of_Retrieve"));
  EXPECT_FALSE(operation_from_soap_action("http://other.org/of_retrieve"));
  EXPECT_FALSE(operation_from_soap_action("http://tempuri.org/"));
}

// A record with every field set, tricky values included.
tns__str_dw full_record() {
  tns__str_dw d;
  // Filled by position, in the order the fields are written on the wire: dbtype, dbms, pbver,
  // server, database, logid, logpass, dbparm, notcompress. Reordering the struct would silently
  // shift these values. The last one is null, so the nil form of notcompress is exercised too.
  d.istr_config = {"SQLITE", "ODBC", "11.5", "srv", "demo", "sa", "p&ss<w>rd", "a=1;b=2", std::nullopt};
  d.is_syntax = " ";
  // Holds characters that are easily lost on the way. An XML parser turns a raw CR LF into a
  // single LF, so the CR comes back just when it is written in a protected form. The end of the
  // text adds DEL, U+FFFD and U+10000, the first character that needs four bytes in UTF-8.
  d.is_sql = "select *\r\nfrom t\twhere a < 3 && b > 4 -- \x7f\xEF\xBF\xBD\xF0\x90\x80\x80";
  d.is_filter = "名称 = '检索成功!'";
  tns__str_retrieve r1;
  // The lowest 16-bit value; r2 below uses the highest, 32767. A value beyond this range, such as
  // 40000, is refused when it is read.
  r1.ai_kind = -32768;
  r1.as_type = "datetime";
  // The latest moment the date type is tested with, down to the last microsecond. Together with
  // year 1 plus one microsecond in adt_datetimes it covers both ends of the range 1..9999.
  r1.adt_datetime = DateTime{{9999, 12, 31}, {23, 59, 59, 999999}};
  r1.ad_date = std::nullopt;
  r1.as_string = std::nullopt;
  r1.adb_num = -1.5e300;
  r1.at_time = DateTime{{1900, 1, 1}, {12, 0, 1, 0}};
  r1.ad_dates = {DateTime{{2000, 1, 1}, {}}, DateTime{}};
  r1.adt_datetimes = {DateTime{{1, 1, 1}, {0, 0, 0, 1}}};
  // An empty item, a blank item and a normal one must stay three separate items. A reader that
  // trims strings or skips empty elements would fail the comparison.
  r1.as_strings = {"", " ", "x"};
  // 5e-324 is the smallest positive double, so it comes back just when the text keeps enough
  // precision. Infinity has to travel as a value of its own, although a number too large for a
  // double, such as 1e999, is refused. NaN is not in this list because it is unequal to itself and
  // would break the record comparison.
  r1.adb_nums = {0.1, -0.0, 5e-324, std::numeric_limits<double>::infinity()};
  r1.at_times = {DateTime{}};
  tns__str_retrieve r2;
  r2.ai_kind = 32767;
  d.istr_retrieve = {r1, r2};
  d.ii_return = std::numeric_limits<std::int32_t>::min();
  d.ii_sqlca_code = std::numeric_limits<std::int32_t>::max();
  d.is_sqlca_err = "ORA-00942";
  d.is_return = "检索成功!";
  d.ib_return = {0, 1, 2, 0xFF};
  d.ii_returns = {1, 2, 3};
  d.is_returns = {"a", "", "\t"};
  d.ib_returns = {{}, {0}, {1, 2, 3, 4, 5}};
  d.ib_syntax = {9, 8, 7};
  d.il_syntaxlen = 1000;
  d.is_syntaxs = {"s1", "s2"};
  d.ib_syntaxs = {{1}, {2}};
  d.il_syntaxlens = {10, 20};
  d.ib_returns1 = {{3}};
  // Two equal items, to show that duplicates are kept. The numbered lists also differ in length or
  // content from some of their neighbours, so swapping two such fields would show up.
  d.ib_returns2 = {{4}, {4}};
  d.ib_returns3 = {{5}};
  d.ib_returns4 = {{6}};
  d.ii_returns1 = {1};
  d.ii_returns2 = {1, 1};
  d.ii_returns3 = {1};
  d.ii_returns4 = {1};
  d.ii_returns5 = {};
  d.ib_saveds = {{'Q', 'D'}, {}};
  return d;
}

TEST(SoapCodecRoundTrip, RequestThroughServerDecode) {
  const tns__str_dw d = full_record();
  for (Operation op : kOperations) {
    // The server date operation has no record to send, so encode_request is not called for it. It
    // has its own encoder and is checked after the loop.
    if (!is_record_operation(op)) continue;
    Request req;
    const platform::Status st = decode_request(encode_request(op, d), req);
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(req.operation, op);
    EXPECT_EQ(req.record, d) << operation_name(op);
  }
  Request req;
  const platform::Status st = decode_request(encode_getserverdate_request(), req);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(req.operation, Operation::of_getserverdate);
  // A request without a record must leave the record in its fresh state, equal to a
  // default-constructed one.
  EXPECT_EQ(req.record, tns__str_dw{});
}

TEST(SoapCodecRoundTrip, ResponseThroughClientDecode) {
  const tns__str_dw d = full_record();
  for (Operation op : kOperations) {
    if (!is_record_operation(op)) continue;
    const RecordResponse r = decode_response(op, encode_response(op, 42, d));
    EXPECT_EQ(r.result, 42);
    EXPECT_EQ(r.record, d) << operation_name(op);
  }
  const RecordResponse fresh = decode_response(Operation::of_retrieve, encode_response(Operation::of_retrieve, 0, {}));
  EXPECT_EQ(fresh.record, tns__str_dw{});
  // Fresh means false here and not null. The two are different values: null is what a nil element
  // gives.
  EXPECT_EQ(fresh.record.istr_config.notcompress, false);
  const DateTime when{{2026, 12, 31}, {23, 59, 58, 1}};
  EXPECT_EQ(decode_getserverdate_response(encode_getserverdate_response(when)), when);
}

// ib_saveds follows ii_returns5 when it holds items and is left out when it
// is empty, so that an answer without it reads as a fresh (empty) field.
TEST(SoapCodecRoundTrip, SavedValuesTravelOnlyWhenThere) {
  tns__str_dw d;
  d.ii_return = 1;
  d.ib_saveds = {{'a'}, {}, {'b', 'c'}};
  const std::string xml = encode_response(Operation::of_updatendw, 1, d);
  // The search text runs on to the closing </strdw_1>, which proves that ib_saveds is the last
  // field as well as that it follows ii_returns5. The empty middle item keeps its place between
  // the two filled ones.
  EXPECT_NE(xml.find("<ii_returns5/><ib_saveds><base64Binary>YQ==</base64Binary><base64Binary/>"
                     "<base64Binary>YmM=</base64Binary></ib_saveds></strdw_1>"),
            std::string::npos)
      << xml;
  EXPECT_EQ(decode_response(Operation::of_updatendw, xml).record.ib_saveds, d.ib_saveds);
  d.ib_saveds.clear();
  const std::string without = encode_response(Operation::of_update, 1, d);
  EXPECT_EQ(without.find("ib_saveds"), std::string::npos);
  EXPECT_NE(without.find("<ii_returns5/></strdw_1>"), std::string::npos);
  EXPECT_TRUE(decode_response(Operation::of_update, without).record.ib_saveds.empty());
}

TEST(SoapCodecRoundTrip, NanTravelsAsNaN) {
  tns__str_dw d;
  tns__str_retrieve r;
  // NaN compares unequal to everything, itself included, so this value is checked with isnan after
  // the round trip and not with EXPECT_EQ.
  r.adb_num = std::nan("");
  d.istr_retrieve = {r};
  const std::string xml = encode_request(Operation::of_retrieve, d);
  EXPECT_NE(xml.find("<adb_num>NaN</adb_num>"), std::string::npos);
  Request req;
  const platform::Status st = decode_request(xml, req);
  ASSERT_TRUE(st.ok()) << st.message();
  ASSERT_TRUE(req.record.istr_retrieve.at(0).adb_num);
  EXPECT_TRUE(std::isnan(*req.record.istr_retrieve[0].adb_num));
}

TEST(SoapCodecRoundTrip, NulInTextBecomesReplacementCharacter) {
  tns__str_dw d;
  // The length is passed because the constructor taking just a pointer would stop at the NUL and
  // store "a". NUL is the exception among the control characters: it is replaced, whereas U+0001
  // makes the encoders throw.
  d.is_sql = std::string("a\0b", 3);
  Request req;
  const platform::Status st = decode_request(encode_request(Operation::of_executesql, d), req);
  ASSERT_TRUE(st.ok()) << st.message();
  // The expected text is split into two literals because a hex escape takes in every hex digit
  // that follows. Written as one literal, the b would become part of the last escape.
  EXPECT_EQ(req.record.is_sql,
            "a\xEF\xBF\xBD"
            "b");
}

// A text that XML 1.0 cannot carry is never written: the encoders raise an
// error that names the field and the character, and carries no value.
TEST(SoapCodecUnwritable, EncodersRefuseTextsXmlCannotCarry) {
  // Pairs the field path expected in the error with a function that puts a text into that field.
  // The lambdas capture nothing, which is what lets them convert to a plain function pointer.
  struct Case {
    const char* field;
    void (*set)(tns__str_dw&, const std::string&);
  };
  // Paths count list items from 1, while the C++ indexes count from 0: is_returns[3] is the third
  // item of {"a", "b", v}, and istr_retrieve[2] is filled through index 1. The earlier items hold
  // valid text, so the position in the error has to come from the item that is really at fault.
  const Case cases[] = {
      {"is_sql", [](tns__str_dw& d, const std::string& v) { d.is_sql = v; }},
      {"is_return", [](tns__str_dw& d, const std::string& v) { d.is_return = v; }},
      {"is_sqlca_err", [](tns__str_dw& d, const std::string& v) { d.is_sqlca_err = v; }},
      {"is_returns[3]",
       [](tns__str_dw& d, const std::string& v) {
         d.is_returns = {"a", "b", v};
       }},
      {"is_syntaxs[1]", [](tns__str_dw& d, const std::string& v) { d.is_syntaxs = {v}; }},
      {"istr_config.dbparm", [](tns__str_dw& d, const std::string& v) { d.istr_config.dbparm = v; }},
      {"istr_retrieve[2].as_string",
       [](tns__str_dw& d, const std::string& v) {
         d.istr_retrieve.resize(2);
         d.istr_retrieve[1].as_string = v;
       }},
      {"istr_retrieve[1].as_strings[2]",
       [](tns__str_dw& d, const std::string& v) {
         d.istr_retrieve.resize(1);
         d.istr_retrieve[0].as_strings = {"x", v};
       }},
  };
  // Where a text holds several forbidden characters, the error names the first: "\x0b\x0c" is
  // reported as U+000B. Some texts contain the word secret so that the check on the message can
  // tell whether the value leaked into it.
  const struct {
    std::string text;
    const char* code;
  } values[] = {
      {"secret\x01", "U+0001"}, {"secret\x1b[0m", "U+001B"},  {"\x1f", "U+001F"},
      {"\x0b\x0c", "U+000B"},   {"a\xEF\xBF\xBEz", "U+FFFE"}, {"\xEF\xBF\xBF", "U+FFFF"},
  };
  for (const auto& c : cases) {
    for (const auto& v : values) {
      tns__str_dw d;
      c.set(d, v.text);
      // Side 0 encodes a request and side 1 an answer. Both must refuse the same text with the
      // same field path. The failure line after the two branches is reached just when the encoder
      // returned without throwing.
      for (int side = 0; side < 2; ++side) {
        try {
          if (side == 0)
            encode_request(Operation::of_select, d);
          else
            encode_response(Operation::of_select, 1, d);
          ADD_FAILURE() << c.field << " " << v.code << ": written";
        } catch (const UnwritableText& e) {
          EXPECT_EQ(e.kind(), ErrorKind::Transport);
          EXPECT_EQ(e.field(), c.field);
          const std::string what = e.what();
          // The message has a fixed core of field, " holds " and code point, for example
          // "is_returns[3] holds U+0001". The decoder's refusals are searched for the same
          // wording, so a change to it affects both tests.
          EXPECT_NE(what.find(std::string(c.field) + " holds " + v.code), std::string::npos) << what;
          EXPECT_NE(what.find("of_select"), std::string::npos) << what;
          EXPECT_EQ(what.find("secret"), std::string::npos) << what;
        }
      }
    }
  }
  // What XML does carry is written and read back as it was.
  tns__str_dw ok;
  // The counterpart to the refusals: tab, LF, CR and DEL are allowed, and so are U+FFFC, U+FFFD
  // and U+10FFFF, which lie close to the forbidden U+FFFE and U+FFFF or at the very end of the
  // range.
  ok.is_sql = "tab\t LF\n CR\r DEL\x7f \xEF\xBF\xBD \xEF\xBF\xBC \xF4\x8F\xBF\xBF";
  Request req;
  ASSERT_TRUE(decode_request(encode_request(Operation::of_executesql, ok), req).ok());
  EXPECT_EQ(req.record.is_sql, ok.is_sql);
  EXPECT_EQ(decode_response(Operation::of_select, encode_response(Operation::of_select, 1, ok)).record.is_sql,
            ok.is_sql);
}

// The service's own fault texts are always written: what XML cannot carry
// becomes U+FFFD.
TEST(SoapCodecUnwritable, FaultTextsStayWellFormed) {
  // Three characters need replacing here: ESC, U+FFFE and U+0001. The result must therefore hold
  // three U+FFFD, two between the angle brackets and one after them. An encoder that threw at this
  // point would leave the service unable to report the error at all.
  const std::string xml = encode_fault(FaultCode::Client, "bad <\x1b\xEF\xBF\xBE>\x01");
  EXPECT_EQ(xml.find('\x1b'), std::string::npos);
  // A numeric reference such as &#27; is no way out, because XML 1.0 forbids the character itself
  // and not just its raw form.
  EXPECT_EQ(xml.find("&#"), std::string::npos);
  const auto f = find_fault(xml);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->text, "bad <\xEF\xBF\xBD\xEF\xBF\xBD>\xEF\xBF\xBD");
}

// A request text that XML 1.0 cannot carry, as a character reference or as
// a raw byte, is refused, naming the field.
TEST(SoapCodecUnwritable, RequestsWithSuchTextsAreRefused) {
  // The marker words each occur once in the encoded request, so finding one leads straight to its
  // field. The argument sits in the second istr_retrieve item, behind a default one, which makes
  // the expected path istr_retrieve[2].as_strings[1].
  tns__str_dw d;
  d.is_sql = "SQLTEXT";
  d.is_returns = {"a", "ITEMTEXT"};
  d.istr_config.dbparm = "PARMTEXT";
  tns__str_retrieve r;
  r.as_strings = {"ARGTEXT"};
  d.istr_retrieve = {tns__str_retrieve{}, r};
  const std::string good = encode_request(Operation::of_select, d);
  const struct {
    const char* marker;
    const char* field;
  } fields[] = {{"SQLTEXT", "is_sql"},
                {"ITEMTEXT", "is_returns[2]"},
                {"PARMTEXT", "istr_config.dbparm"},
                {"ARGTEXT", "istr_retrieve[2].as_strings[1]"}};
  const struct {
    const char* insert;
    const char* code;
  } forms[] = {{"&#27;", "U+001B"},    {"&#x1;", "U+0001"},        {"\x1b", "U+001B"}, {"\x08", "U+0008"},
               {"&#xFFFE;", "U+FFFE"}, {"\xEF\xBF\xBF", "U+FFFF"}, {"&#31;", "U+001F"}};
  for (const auto& f : fields) {
    for (const auto& form : forms) {
      std::string xml = good;
      // Inserts three characters into the marker, so SQLTEXT becomes SQL, then the bad form, then
      // TEXT. The character thus has valid text on both sides and is not found merely by looking
      // at the ends.
      xml.insert(xml.find(f.marker) + 3, form.insert);
      Request req;
      // Starts as Server so that finding Client afterwards proves decode_request set it. The
      // sender is to blame for such a text, not the service.
      FaultCode code = FaultCode::Server;
      const platform::Status st = decode_request(xml, req, &code);
      ASSERT_FALSE(st.ok()) << f.field << " " << form.code;
      EXPECT_EQ(code, FaultCode::Client);
      EXPECT_NE(st.message().find(std::string(f.field) + " holds " + form.code), std::string::npos) << st.message();
    }
  }
  // Written as references, the three allowed control characters and the upper edges of the
  // permitted ranges must pass: U+FFFD is the last one before the forbidden pair, and U+10FFFF is
  // the last code point.
  for (const char* allowed : {"&#9;", "&#10;", "&#13;", "&#x7F;", "&#xFFFD;", "&#x10FFFF;"}) {
    std::string xml = good;
    xml.insert(xml.find("SQLTEXT"), allowed);
    Request req;
    EXPECT_TRUE(decode_request(xml, req).ok()) << allowed;
  }
}

// Answers in the form other toolkits write: prefixes, formatting, omitted
// fields, nil marks, a header.
TEST(SoapCodecDecode, AcceptsOtherToolkitsForms) {
  const std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
      "  <S:Header/>\n"
      "  <S:Body>\n"
      "    <t:of_retrieveResponse xmlns:t=\"http://tempuri.org\" xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
      "      <t:of_retrieveResult> 7 </t:of_retrieveResult>\n"
      "      <t:strdw_1>\n"
      "        <t:istr_config><t:dbtype>X</t:dbtype><t:notcompress i:nil=\"true\"/></t:istr_config>\n"
      "        <t:is_syntax>   </t:is_syntax>\n"
      "        <t:is_return><![CDATA[a<b]]>&amp;c</t:is_return>\n"
      "        <t:ii_returns>\n          <t:int>+5</t:int>\n        </t:ii_returns>\n"
      "        <t:ib_returns><t:base64Binary>\n  YWJj\n  ZA==\n</t:base64Binary></t:ib_returns>\n"
      "        <t:ii_returns5 i:nil=\"1\"/>\n"
      "      </t:strdw_1>\n"
      "    </t:of_retrieveResponse>\n"
      "  </S:Body>\n"
      "</S:Envelope>\n";
  // Blanks around a number are dropped, so " 7 " reads as 7, but a string keeps its blanks and
  // is_syntax stays three spaces. A CDATA section and the text after it are joined into "a<b&c".
  // Line breaks inside base64 are skipped, so YWJj and ZA== together give "abcd".
  const RecordResponse r = decode_response(Operation::of_retrieve, xml);
  EXPECT_EQ(r.result, 7);
  EXPECT_EQ(r.record.istr_config.dbtype, "X");
  // A nil mark gives null, while leaving the element out would keep the default false.
  // plain_mode() must answer true for this null.
  EXPECT_EQ(r.record.istr_config.notcompress, std::nullopt);
  EXPECT_TRUE(r.record.istr_config.plain_mode());
  EXPECT_EQ(r.record.is_syntax, "   ");
  EXPECT_EQ(r.record.is_return, "a<b&c");
  EXPECT_EQ(r.record.ii_returns, std::vector<std::int32_t>{5});
  ASSERT_EQ(r.record.ib_returns.size(), 1u);
  EXPECT_EQ(std::string(r.record.ib_returns[0].begin(), r.record.ib_returns[0].end()), "abcd");
  // il_syntaxlen does not occur in the answer, so it keeps its default of 0. Missing fields are no
  // error, in contrast to unknown or misplaced ones.
  EXPECT_EQ(r.record.il_syntaxlen, 0);
}

// Puts raw XML inside the record of an otherwise valid of_retrieve answer. The result element can
// be replaced through the second argument and has to come before the record, since the opposite
// order is refused.
std::string answer(std::string_view record_inside,
                   std::string_view result = "<of_retrieveResult>1</of_retrieveResult>") {
  return envelope("<of_retrieveResponse xmlns=\"http://tempuri.org\">" + std::string(result) + "<strdw_1>" +
                  std::string(record_inside) + "</strdw_1></of_retrieveResponse>");
}

std::string update_answer(std::string_view record_inside) {
  return envelope("<of_updateResponse xmlns=\"http://tempuri.org\"><of_updateResult>1</of_updateResult><strdw_1>" +
                  std::string(record_inside) + "</strdw_1></of_updateResponse>");
}

TEST(SoapCodecDecode, MalformedAnswersRaiseBadAnswer) {
  // A few cases guard against number parsers that are too lenient. Code that drops a leading plus
  // and hands the rest on would read "+-5" as -5, so this must be refused while "+5" is accepted.
  // 2147483648 is one above the 32-bit maximum. YWJ has three characters where base64 needs groups
  // of four. An empty notcompress is an error and does not mean false.
  const std::string cases[] = {
      "",
      "not xml",
      "<a><b></a>",
      // envelope in another namespace
      "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
      "<of_retrieveResponse xmlns=\"http://tempuri.org\"/></soap:Body></soap:Envelope>",
      // no body, empty body, two elements
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"/>",
      envelope(""),
      envelope("<a xmlns=\"http://tempuri.org\"/><b xmlns=\"http://tempuri.org\"/>"),
      // the answer of another operation
      envelope("<of_updateResponse xmlns=\"http://tempuri.org\"><of_updateResult>1</of_updateResult>"
               "<strdw_1/></of_updateResponse>"),
      // wrapper in the wrong namespace
      envelope("<of_retrieveResponse xmlns=\"http://other.org\"><of_retrieveResult>1</of_retrieveResult>"
               "<strdw_1/></of_retrieveResponse>"),
      // result or record missing, or in the wrong order
      envelope("<of_retrieveResponse xmlns=\"http://tempuri.org\"><strdw_1/></of_retrieveResponse>"),
      envelope("<of_retrieveResponse xmlns=\"http://tempuri.org\"><of_retrieveResult>1</of_retrieveResult>"
               "</of_retrieveResponse>"),
      envelope("<of_retrieveResponse xmlns=\"http://tempuri.org\"><strdw_1/><of_retrieveResult>1</of_retrieveResult>"
               "</of_retrieveResponse>"),
      answer("", "<of_retrieveResult>x</of_retrieveResult>"),
      answer("", "<of_retrieveResult/>"),
      answer("", "<of_retrieveResult>2147483648</of_retrieveResult>"),
      answer("", "<of_retrieveResult>+-5</of_retrieveResult>"),
      answer("", "<of_retrieveResult>+</of_retrieveResult>"),
      // fields: unknown, out of order, repeated, wrong namespace, undeclared prefix
      answer("<is_nothing/>"),
      answer("<is_sql/><is_syntax/>"),
      answer("<is_sql/><is_sql/>"),
      answer("<is_sql xmlns=\"http://other.org\"/>"),
      answer("<q:is_sql/>"),
      // values
      answer("<ii_return>1.5</ii_return>"),
      answer("<ii_return>0x10</ii_return>"),
      answer("<ii_return>+-1</ii_return>"),
      answer("<ii_return>++1</ii_return>"),
      answer("<ib_return>YWJj!</ib_return>"),
      answer("<ib_return>YWJ</ib_return>"),
      answer("<istr_config><notcompress>yes</notcompress></istr_config>"),
      answer("<istr_config><notcompress/></istr_config>"),
      answer("<istr_retrieve><str_retrieve><ai_kind>40000</ai_kind></str_retrieve></istr_retrieve>"),
      answer("<istr_retrieve><str_retrieve><ad_date>2024-13-01T00:00:00</ad_date></str_retrieve></istr_retrieve>"),
      answer("<istr_retrieve><str_retrieve><adb_num>1e999</adb_num></str_retrieve></istr_retrieve>"),
      answer("<istr_retrieve><str_retrieve><adb_num>one</adb_num></str_retrieve></istr_retrieve>"),
      answer("<istr_retrieve><str_retrieve><adb_num>+-1.5</adb_num></str_retrieve></istr_retrieve>"),
      // arrays with the wrong items, text in records, elements in strings
      answer("<ii_returns><string>1</string></ii_returns>"),
      answer("<ib_returns><int>1</int></ib_returns>"),
      answer("<istr_retrieve><str_config/></istr_retrieve>"),
      answer("text<is_sql/>"),
      answer("<is_sql>a<b/>c</is_sql>"),
      answer("<ii_returns>5</ii_returns>"),
      answer("<is_sql xsi:nil=\"maybe\"/>"),
  };
  for (const std::string& xml : cases) {
    try {
      decode_response(Operation::of_retrieve, xml);
      ADD_FAILURE() << "accepted: " << xml;
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::BadAnswer) << xml;
      // The message must name the operation that was called, even when the input is empty or is
      // the answer of another operation. The name therefore has to come from the caller's argument
      // and not from the XML.
      EXPECT_NE(std::string(e.what()).find("of_retrieve"), std::string::npos) << e.what();
    }
  }
}

// A result the server wrote nil is null, never 0 (0 would count as success).
TEST(SoapCodecDecode, NilResultIsNullNotZero) {
  // xsi:nil="false" does not make an element null; its content is read as usual and gives 3. The
  // forms "true" and "1" mean the same.
  const struct {
    std::string result;
    std::optional<std::int32_t> expected;
  } cases[] = {
      {"<of_retrieveResult xsi:nil=\"true\"/>", std::nullopt},
      {"<of_retrieveResult xsi:nil=\"1\"/>", std::nullopt},
      {"<of_retrieveResult xsi:nil=\"false\">3</of_retrieveResult>", 3},
      {"<of_retrieveResult>0</of_retrieveResult>", 0},
      {"<of_retrieveResult>+5</of_retrieveResult>", 5},
      {"<of_retrieveResult>-1</of_retrieveResult>", -1},
  };
  for (const auto& k : cases)
    EXPECT_EQ(decode_response(Operation::of_retrieve, answer("", k.result)).result, k.expected) << k.result;
}

// A status the server wrote nil is null, never 0; an omitted one keeps the
// fresh value 0.
TEST(SoapCodecDecode, NilStatusIsNull) {
  // The last row passes no field at all and expects 0, next to the nil rows that expect null. This
  // keeps "left out" and "explicitly null" apart.
  const struct {
    std::string field;
    std::optional<std::int32_t> expected;
  } cases[] = {
      {"<ii_return xsi:nil=\"true\"/>", std::nullopt},
      {"<ii_return xsi:nil=\"1\"/>", std::nullopt},
      {"<ii_return xsi:nil=\"false\">-1</ii_return>", -1},
      {"<ii_return>1</ii_return>", 1},
      {"", 0},
  };
  for (const auto& k : cases)
    EXPECT_EQ(decode_response(Operation::of_update, update_answer(k.field)).record.ii_return, k.expected) << k.field;
}

TEST(SoapCodecRoundTrip, NullStatusTravelsAsNil) {
  tns__str_dw d;
  d.ii_return = std::nullopt;
  const std::string xml = encode_response(Operation::of_update, 1, d);
  // Null has to be written as a nil mark. If the encoder left the field out instead, the reader
  // would fall back to the fresh value 0 and the null would be lost.
  EXPECT_NE(xml.find("<ii_return xsi:nil=\"true\"/>"), std::string::npos);
  EXPECT_EQ(decode_response(Operation::of_update, xml).record.ii_return, std::nullopt);
  Request req;
  const platform::Status st = decode_request(encode_request(Operation::of_update, d), req);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(req.record.ii_return, std::nullopt);
}

TEST(SoapCodecDecode, ServerDateAnswerIsChecked) {
  // The date comes back as a plain value, so a nil result is refused here, although a nil record
  // result is read as null. A missing result and the answer of another operation are refused as
  // well.
  const std::string bad[] = {
      envelope("<of_getserverdateResponse xmlns=\"http://tempuri.org\"/>"),
      envelope("<of_getserverdateResponse xmlns=\"http://tempuri.org\"><of_getserverdateResult>yesterday"
               "</of_getserverdateResult></of_getserverdateResponse>"),
      envelope("<of_getserverdateResponse xmlns=\"http://tempuri.org\"><of_getserverdateResult xsi:nil=\"true\"/>"
               "</of_getserverdateResponse>"),
      envelope("<of_retrieveResponse xmlns=\"http://tempuri.org\"/>"),
  };
  for (const std::string& xml : bad) {
    try {
      decode_getserverdate_response(xml);
      ADD_FAILURE() << "accepted: " << xml;
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::BadAnswer) << xml;
    }
  }
  // The expected date stands in an extra pair of parentheses because the preprocessor would
  // otherwise split the macro's arguments at the commas inside the braces.
  EXPECT_EQ(decode_getserverdate_response(
                envelope("<of_getserverdateResponse xmlns=\"http://tempuri.org\"><of_getserverdateResult>"
                         "2026-12-31T10:00:00</of_getserverdateResult></of_getserverdateResponse>")),
            (DateTime{{2026, 12, 31}, {10, 0, 0, 0}}));
}

// Sets the process's time zone for one test and puts the old one back.
class ScopedTimeZone {
 public:
  // Copies the old value into a string before changing it, since the pointer from getenv may
  // become invalid once setenv runs. tzset then makes the C library take up the new zone.
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // Runs on early exits too, such as a failed ASSERT, so a later test does not inherit the zone.
  // If TZ was not set before, it is removed, because an empty TZ is not the same as an unset one.
  ~ScopedTimeZone() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty when TZ was not set at construction; a TZ set to an empty text is held as an empty
  // string.
  std::optional<std::string> old_;
};

std::string server_date_answer(const std::string& text) {
  return envelope("<of_getserverdateResponse xmlns=\"http://tempuri.org\"><of_getserverdateResult>" + text +
                  "</of_getserverdateResult></of_getserverdateResponse>");
}

TEST(SoapCodecDecode, DateTimesWithAZoneAreReadAsLocalTime) {
  struct Case {
    const char* tz;
    const char* text;
    std::optional<DateTime> expected;  // nothing: the answer is refused
  };
  // POSIX zone texts count the offset westwards, so CST-8 is eight hours ahead of UTC. 20:00 at
  // -05:00 is 01:00 UTC on the next day and thus 09:00 local time on May 7. EST5EDT is five hours
  // behind UTC, four in summer, so 12:00Z gives 08:00 in July and 07:00 in January. Rounding can
  // carry through to the year: 23:59:59.9999996 on December 31 becomes midnight on January 1,
  // 2025.
  const Case cases[] = {
      // No zone: local time as written.
      {"CST-8", "2024-05-06T10:20:30", DateTime{{2024, 5, 6}, {10, 20, 30, 0}}},
      {"CST-8", "2024-05-06", DateTime{{2024, 5, 6}, {0, 0, 0, 0}}},
      {"CST-8", "2024-05-06T10:20", DateTime{{2024, 5, 6}, {10, 20, 0, 0}}},
      // The local zone's own offset, UTC and other offsets.
      {"CST-8", "2024-05-06T10:20:30+08:00", DateTime{{2024, 5, 6}, {10, 20, 30, 0}}},
      {"CST-8", "2024-05-06T10:20:30Z", DateTime{{2024, 5, 6}, {18, 20, 30, 0}}},
      {"CST-8", "2024-05-06T10:20:30+00:00", DateTime{{2024, 5, 6}, {18, 20, 30, 0}}},
      {"CST-8", "2024-05-06T10:20:30-05:00", DateTime{{2024, 5, 6}, {23, 20, 30, 0}}},
      {"CST-8", "2024-05-06T20:00:00-05:00", DateTime{{2024, 5, 7}, {9, 0, 0, 0}}},
      {"CST-8", "2024-05-06T03:00:00+09:30", DateTime{{2024, 5, 6}, {1, 30, 0, 0}}},
      {"CST-8", "2024-02-28T16:00:00Z", DateTime{{2024, 2, 29}, {0, 0, 0, 0}}},
      {"CST-8", "2024-05-06T10:20:30.5+05:30", DateTime{{2024, 5, 6}, {12, 50, 30, 500000}}},
      // Seven fraction digits (.NET's ticks): rounded to the microsecond.
      {"CST-8", "2024-05-06T10:20:30.1234567", DateTime{{2024, 5, 6}, {10, 20, 30, 123457}}},
      {"CST-8", "2024-05-06T10:20:30.1234564", DateTime{{2024, 5, 6}, {10, 20, 30, 123456}}},
      {"CST-8", "2024-05-06T10:20:30.1234565Z", DateTime{{2024, 5, 6}, {18, 20, 30, 123457}}},
      {"CST-8", "2024-12-31T23:59:59.9999996", DateTime{{2025, 1, 1}, {0, 0, 0, 0}}},
      {"CST-8", "2024-12-31T15:59:59.9999999Z", DateTime{{2025, 1, 1}, {0, 0, 0, 0}}},
      {"CST-8", "2024-05-06T10:20:30.1", DateTime{{2024, 5, 6}, {10, 20, 30, 100000}}},
      // A zone with summer time: the offset in force at that instant.
      {"EST5EDT,M3.2.0,M11.1.0", "2024-07-01T12:00:00Z", DateTime{{2024, 7, 1}, {8, 0, 0, 0}}},
      {"EST5EDT,M3.2.0,M11.1.0", "2024-01-01T12:00:00Z", DateTime{{2024, 1, 1}, {7, 0, 0, 0}}},
      {"EST5EDT,M3.2.0,M11.1.0", "2024-07-01T12:00:00", DateTime{{2024, 7, 1}, {12, 0, 0, 0}}},
      // Refused: offsets beyond 14 hours, a zone on a date alone, results
      // outside the years 1..9999, a bad fraction.
      {"CST-8", "2024-05-06T10:20:30+15:00", std::nullopt},
      {"CST-8", "2024-05-06T10:20:30+08:60", std::nullopt},
      {"CST-8", "2024-05-06Z", std::nullopt},
      {"CST-8", "9999-12-31T23:00:00-05:00", std::nullopt},
      {"CST-8", "2024-05-06T10:20:30.", std::nullopt},
      {"CST-8", "2024-05-06T10:20:30Zjunk", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.text);
    // Lives for one pass of the loop, so the old zone is back before the next row sets its own. It
    // has to be created before decoding, because the conversion uses the zone in force at that
    // moment.
    const ScopedTimeZone zone(c.tz);
    if (c.expected) {
      EXPECT_EQ(decode_getserverdate_response(server_date_answer(c.text)), *c.expected);
      // The same reading for a dateTime inside a record.
      const std::string answer = envelope(
          "<of_retrieveResponse xmlns=\"http://tempuri.org\"><of_retrieveResult>1</of_retrieveResult>"
          "<strdw_1><istr_retrieve><str_retrieve><adt_datetime>" +
          std::string(c.text) + "</adt_datetime></str_retrieve></istr_retrieve></strdw_1></of_retrieveResponse>");
      const auto decoded = decode_response(Operation::of_retrieve, answer);
      ASSERT_EQ(decoded.record.istr_retrieve.size(), 1u);
      EXPECT_EQ(decoded.record.istr_retrieve[0].adt_datetime, c.expected);
    } else {
      // 9999-12-31T23:00:00-05:00 is refused for its result, not its form: converted to UTC it
      // already falls in the year 10000. Minutes of 60 in an offset and text after the Z are
      // refused as malformed.
      EXPECT_THROW(decode_getserverdate_response(server_date_answer(c.text)), RuntimeError);
    }
  }
}

TEST(SoapCodecDecode, FaultRaisesSoapFaultWithServerText) {
  // Both client decoders must look for a fault before they look for their own response element.
  // Otherwise the server's text would be lost behind a BadAnswer error. The text is passed on
  // unchanged, with nothing added before or after it.
  const std::string fault = encode_fault(FaultCode::Server, "数据库连接失败: login failed");
  for (Operation op : {Operation::of_retrieve, Operation::of_getserverdate}) {
    try {
      if (op == Operation::of_getserverdate)
        decode_getserverdate_response(fault);
      else
        decode_response(op, fault);
      ADD_FAILURE() << "no fault raised";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::SoapFault);
      EXPECT_EQ(std::string(e.what()), "数据库连接失败: login failed");
    }
  }
  const auto f = find_fault(fault);
  ASSERT_TRUE(f);
  // The code keeps its prefix as written in the fault, so a comparison has to use soap:Server and
  // not just Server.
  EXPECT_EQ(f->code, "soap:Server");
  EXPECT_FALSE(find_fault(encode_getserverdate_request()));
  // Input that is not a SOAP message gives an empty value and no exception, so find_fault can be
  // called on whatever a server or proxy sent back.
  EXPECT_FALSE(find_fault("<html>502 Bad Gateway</html>"));
}

TEST(SoapCodecDecode, BadAnswerTextsNeverEchoValues) {
  try {
    // The bad value is secret2 in notcompress, while the password before it is valid. Both contain
    // the word secret, so one search covers the value that caused the error and its neighbour.
    decode_response(Operation::of_retrieve, answer("<istr_config><logpass>secret</logpass><notcompress>secret2"
                                                   "</notcompress></istr_config>"));
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
  }
}

TEST(SoapCodecServer, MalformedRequestsFailCleanly) {
  tns__str_dw d;
  const std::string good = encode_request(Operation::of_retrieve, d);
  std::string wrong_ns = good;
  // The first match is the wrapper's own namespace, because the envelope's declarations use other
  // addresses. Old and new text are both 18 characters long, so nothing else in the request moves.
  wrong_ns.replace(wrong_ns.find("http://tempuri.org"), 18, "http://tempuri.com");
  std::string bad_b64 = encode_request(Operation::of_update, d);
  // Replaces the empty ib_return element, 12 characters long, with one holding characters outside
  // the base64 alphabet. The search text ends in "/>", so it does not hit ib_returns.
  bad_b64.replace(bad_b64.find("<ib_return/>"), 12, "<ib_return>@@@@</ib_return>");
  std::string many_attributes;
  // Builds 65 attributes with different names, a0 to a64, so the refusal cannot be put down to a
  // repeated attribute name.
  for (int i = 0; i < 65; ++i) many_attributes += " a" + std::to_string(i) + "=\"x\"";
  const std::string cases[] = {
      "",
      "<<<",
      wrong_ns,
      bad_b64,
      envelope("<of_nothing xmlns=\"http://tempuri.org\"/>"),
      envelope("<of_getserverdate xmlns=\"http://tempuri.org\"><strdw_1/></of_getserverdate>"),
      envelope("<of_retrieve xmlns=\"http://tempuri.org\"/>"),
      envelope("<of_select xmlns=\"http://tempuri.org\"><strdw_1/></of_select>"),
      envelope("<of_retrieve xmlns=\"http://tempuri.org\"><strdw_1/><strdw_1/></of_retrieve>"),
      envelope("<of_retrieve xmlns=\"http://tempuri.org\"><strdw_1><ii_return>-</ii_return></strdw_1></of_retrieve>"),
      envelope("<of_retrieve><strdw_1/></of_retrieve>"),
      envelope("<of_retrieve xmlns=\"http://tempuri.org\"" + many_attributes + "><strdw_1/></of_retrieve>"),
  };
  for (const std::string& xml : cases) {
    Request req;
    const platform::Status st = decode_request(xml, req);
    EXPECT_FALSE(st.ok()) << xml;
    // A refused request must come with a text, since a failed Status with an empty message would
    // tell the client nothing. Unlike decode_response, decode_request is expected to return here
    // and not to throw.
    EXPECT_FALSE(st.message().empty()) << xml;
  }
  Request req;
  const platform::Status st = decode_request(good, req);
  // Decodes the unchanged request last. This shows that the altered copy above was refused because
  // of its change and not because the base request was already bad.
  EXPECT_TRUE(st.ok()) << st.message();
}

}  // namespace
}  // namespace wire

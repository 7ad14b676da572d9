// The codec's messages follow the proxy's descriptors: field order, item
// element names, operation names, SOAPAction values and parameter elements.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <string>
#include <vector>

#include "client/n_quillserversoap.h"
#include "wire/soap_codec.h"

using client::n_quillserversoap;
using wire::tns__str_dw;
using wire::tns__str_retrieve;

namespace wire {
namespace {

struct Field {
  std::string type;  // "s:int", "tns:str_config"
  std::string item;  // item element of an array ("int"), "" for a scalar
  std::string name;
};

// "type(t1 n1,t2[ElementName=tns:i] n2,...)@tns#YES_QUALIFIED"
std::vector<Field> parse_type(std::string_view d, std::string_view expected_name) {
  const auto open = d.find('(');
  const auto close = d.rfind(')');
  EXPECT_EQ(d.substr(0, open), expected_name);
  EXPECT_EQ(d.substr(close + 1), "@tns#YES_QUALIFIED");
  std::vector<Field> out;
  std::string_view body = d.substr(open + 1, close - open - 1);
  while (!body.empty()) {
    const auto comma = body.find(',');
    std::string_view f = body.substr(0, comma);
    body = comma == std::string_view::npos ? std::string_view{} : body.substr(comma + 1);
    const auto blank = f.rfind(' ');
    Field field{std::string(f.substr(0, blank)), "", std::string(f.substr(blank + 1))};
    const auto bracket = field.type.find("[ElementName=tns:");
    if (bracket != std::string::npos) {
      field.item = field.type.substr(bracket + 17, field.type.size() - bracket - 18);
      field.type.resize(bracket);
    }
    out.push_back(field);
  }
  return out;
}

std::string local(const char* qname) {
  const std::string n = qname;
  const auto c = n.find(':');
  return c == std::string::npos ? n : n.substr(c + 1);
}

// Checks the children of `node` against the descriptor's fields, recursing
// into nested records and array items.
void check_record(pugi::xml_node node, const std::vector<Field>& fields) {
  std::vector<std::string> names;
  for (pugi::xml_node c : node.children()) names.push_back(local(c.name()));
  std::vector<std::string> expected;
  for (const Field& f : fields) expected.push_back(f.name);
  ASSERT_EQ(names, expected) << node.name();
  for (const Field& f : fields) {
    const pugi::xml_node c = node.child(f.name.c_str());
    if (!f.item.empty()) {
      const pugi::xml_node item = c.first_child();
      ASSERT_TRUE(item) << f.name << " has no item";
      EXPECT_EQ(local(item.name()), f.item) << f.name;
      if (f.item == "str_retrieve")
        check_record(item, parse_type(n_quillserversoap::descriptor_str_retrieve, "str_retrieve"));
    } else if (f.type == "tns:str_config") {
      check_record(c, parse_type(n_quillserversoap::descriptor_str_config, "str_config"));
    }
  }
}

// A record with one item in every array, so that every item element shows.
tns__str_dw one_of_each() {
  tns__str_dw d;
  tns__str_retrieve r;
  r.ad_dates = {{}};
  r.adt_datetimes = {{}};
  r.as_strings = {"x"};
  r.adb_nums = {1};
  r.at_times = {{}};
  d.istr_retrieve = {r};
  d.ii_returns = d.il_syntaxlens = d.ii_returns1 = d.ii_returns2 = d.ii_returns3 = d.ii_returns4 = d.ii_returns5 = {1};
  d.is_returns = d.is_syntaxs = {"x"};
  d.ib_returns = d.ib_syntaxs = d.ib_returns1 = d.ib_returns2 = d.ib_returns3 = d.ib_returns4 = d.ib_saveds = {{1}};
  return d;
}

TEST(Descriptors, RequestRecordFollowsTheTypeDescriptors) {
  pugi::xml_document doc;
  const std::string xml = encode_request(Operation::of_retrieve, one_of_each());
  ASSERT_TRUE(doc.load_string(xml.c_str()));
  const pugi::xml_node record = doc.document_element().first_child().first_child().first_child();
  EXPECT_STREQ(record.name(), "strdw_1");
  check_record(record, parse_type(n_quillserversoap::descriptor_str_dw, "str_dw"));
  EXPECT_EQ(parse_type(n_quillserversoap::descriptor_str_dw, "str_dw").size(), 28u);
  EXPECT_EQ(parse_type(n_quillserversoap::descriptor_str_retrieve, "str_retrieve").size(), 12u);
  EXPECT_EQ(parse_type(n_quillserversoap::descriptor_str_config, "str_config").size(), 9u);
}

TEST(Descriptors, OperationsAndAnswerWrappers) {
  const std::string_view ops[] = {
      n_quillserversoap::descriptor_of_excuteproc,       n_quillserversoap::descriptor_of_executesql,
      n_quillserversoap::descriptor_of_getserverdate,    n_quillserversoap::descriptor_of_getsqlselect,
      n_quillserversoap::descriptor_of_getsyntaxfromsql, n_quillserversoap::descriptor_of_retrieve,
      n_quillserversoap::descriptor_of_select,           n_quillserversoap::descriptor_of_selectblob,
      n_quillserversoap::descriptor_of_update,           n_quillserversoap::descriptor_of_updateblob,
      n_quillserversoap::descriptor_of_updatendw};
  const std::string_view wrappers[] = {n_quillserversoap::descriptor_of_excuteprocresponse,
                                       n_quillserversoap::descriptor_of_executesqlresponse,
                                       {},
                                       n_quillserversoap::descriptor_of_getsqlselectresponse,
                                       n_quillserversoap::descriptor_of_getsyntaxfromsqlresponse,
                                       n_quillserversoap::descriptor_of_retrieveresponse,
                                       n_quillserversoap::descriptor_of_selectresponse,
                                       n_quillserversoap::descriptor_of_selectblobresponse,
                                       n_quillserversoap::descriptor_of_updateresponse,
                                       n_quillserversoap::descriptor_of_updateblobresponse,
                                       n_quillserversoap::descriptor_of_updatendwresponse};
  for (std::size_t i = 0; i < kOperations.size(); ++i) {
    const Operation op = kOperations[i];
    const std::string name(operation_name(op));
    const std::string_view d = ops[i];
    // signature@tns@SOAPAction*element*namespace
    const auto at1 = d.find('@');
    const auto at2 = d.find('@', at1 + 1);
    const auto star1 = d.find('*', at2 + 1);
    const auto star2 = d.find('*', star1 + 1);
    const std::string_view signature = d.substr(0, at1);
    EXPECT_EQ(signature.substr(0, name.size() + 1), name + "(") << name;
    EXPECT_EQ(d.substr(at1 + 1, at2 - at1 - 1), kTargetNamespace);
    EXPECT_EQ(d.substr(at2 + 1, star1 - at2 - 1), soap_action(op));
    EXPECT_EQ(d.substr(star1 + 1, star2 - star1 - 1), name);
    EXPECT_EQ(d.substr(star2 + 1), kTargetNamespace);
    if (!is_record_operation(op)) {
      EXPECT_EQ(signature, "of_getserverdate() return s:dateTime of_getserverdateResult");
      continue;
    }
    EXPECT_EQ(signature,
              name + "([in, out] tns:str_dw " + std::string(parameter_name(op)) + ") return s:int " + name + "Result");
    // The answer holds the wrapper's two fields in order.
    const auto fields = parse_type(wrappers[i], name + "Response");
    ASSERT_EQ(fields.size(), 2u);
    pugi::xml_document doc;
    const std::string xml = encode_response(op, 1, {});
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    const pugi::xml_node wrapper = doc.document_element().first_child().first_child();
    EXPECT_EQ(local(wrapper.name()), name + "Response");
    EXPECT_EQ(local(wrapper.first_child().name()), fields[0].name);
    EXPECT_EQ(local(wrapper.last_child().name()), fields[1].name);
  }
}

}  // namespace
}  // namespace wire

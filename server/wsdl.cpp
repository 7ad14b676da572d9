/*
 * Builds an XML service description as one string, appended from top to bottom. Fixed tables give
 * the fields of the record and array types, while the operations, their names and the namespaces
 * come from the wire codec. Four passes over the same operation list write the schema wrappers,
 * messages, port type and binding, so an operation added there appears in all four. The sections
 * refer to each other by name (service port to binding, to port type, to message, to wrapper
 * element), so a name changed in one must be changed wherever it is referred to.
 */
#include "wsdl.h"

#include <tuple>
#include <utility>
#include <vector>

#include "wire/soap_codec.h"

namespace server {
namespace {

using Field = std::pair<const char*, const char*>;  // name, type

// The order of entries matters here and in the tables below: add_record writes them into an
// s:sequence, which fixes the order of the elements in a message. The prefixes "s:" and "tns:" are
// bound in service_wsdl.
const std::vector<Field> kConfig = {
    {"dbtype", "s:string"},  {"dbms", "s:string"},     {"pbver", "s:string"},
    {"server", "s:string"},  {"database", "s:string"}, {"logid", "s:string"},
    {"logpass", "s:string"}, {"dbparm", "s:string"},   {"notcompress", "s:boolean"},
};
// Dates, datetimes and times all travel as s:dateTime, so the three lists of them share
// ArrayOfDateTime.
const std::vector<Field> kRetrieve = {
    {"ai_kind", "s:short"},
    {"as_type", "s:string"},
    {"ad_date", "s:dateTime"},
    {"adt_datetime", "s:dateTime"},
    {"as_string", "s:string"},
    {"adb_num", "s:double"},
    {"at_time", "s:dateTime"},
    {"ad_dates", "tns:ArrayOfDateTime"},
    {"adt_datetimes", "tns:ArrayOfDateTime"},
    {"as_strings", "tns:ArrayOfString"},
    {"adb_nums", "tns:ArrayOfDouble"},
    {"at_times", "tns:ArrayOfDateTime"},
};
// Each "tns:" type needs a definition in the same schema, either a row in kArrays or an add_record
// call. For example, istr_retrieve names ArrayOfStr_retrieve, whose items are the str_retrieve
// record.
const std::vector<Field> kDw = {
    {"istr_config", "tns:str_config"},
    {"is_syntax", "s:string"},
    {"is_sql", "s:string"},
    {"is_filter", "s:string"},
    {"istr_retrieve", "tns:ArrayOfStr_retrieve"},
    {"ii_return", "s:int"},
    {"ii_sqlca_code", "s:int"},
    {"is_sqlca_err", "s:string"},
    {"is_return", "s:string"},
    {"ib_return", "s:base64Binary"},
    {"ii_returns", "tns:ArrayOfInt"},
    {"is_returns", "tns:ArrayOfString"},
    {"ib_returns", "tns:ArrayOfBase64Binary"},
    {"ib_syntax", "s:base64Binary"},
    {"il_syntaxlen", "s:int"},
    {"is_syntaxs", "tns:ArrayOfString"},
    {"ib_syntaxs", "tns:ArrayOfBase64Binary"},
    {"il_syntaxlens", "tns:ArrayOfInt"},
    {"ib_returns1", "tns:ArrayOfBase64Binary"},
    {"ib_returns2", "tns:ArrayOfBase64Binary"},
    {"ib_returns3", "tns:ArrayOfBase64Binary"},
    {"ib_returns4", "tns:ArrayOfBase64Binary"},
    {"ii_returns1", "tns:ArrayOfInt"},
    {"ii_returns2", "tns:ArrayOfInt"},
    {"ii_returns3", "tns:ArrayOfInt"},
    {"ii_returns4", "tns:ArrayOfInt"},
    {"ii_returns5", "tns:ArrayOfInt"},
    {"ib_saveds", "tns:ArrayOfBase64Binary"},
};
// Array types: name, item element, item type.
const std::vector<std::tuple<const char*, const char*, const char*>> kArrays = {
    {"ArrayOfInt", "int", "s:int"},
    {"ArrayOfString", "string", "s:string"},
    {"ArrayOfBase64Binary", "base64Binary", "s:base64Binary"},
    {"ArrayOfDateTime", "dateTime", "s:dateTime"},
    {"ArrayOfDouble", "double", "s:double"},
    {"ArrayOfStr_retrieve", "str_retrieve", "tns:str_retrieve"},
};

// Appends one complexType to `out`. Every field is both optional and nillable, so a sender may
// leave it out or send it as nil. Names and types go in unescaped and must therefore be plain XML
// names.
void add_record(std::string& out, const char* name, const std::vector<Field>& fields) {
  out += "      <s:complexType name=\"";
  out += name;
  out += "\">\n        <s:sequence>\n";
  for (const auto& [field, type] : fields) {
    out += "          <s:element minOccurs=\"0\" maxOccurs=\"1\" name=\"";
    out += field;
    out += "\" nillable=\"true\" type=\"";
    out += type;
    out += "\"/>\n";
  }
  out += "        </s:sequence>\n      </s:complexType>\n";
}

// Makes text fit for a double-quoted attribute; apostrophes stay as they are. The input must be
// raw text: a&b becomes a&amp;b, but text that is already escaped gets escaped a second time.
std::string xml_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// Keeps no state between calls: the same `location` gives the same text. Only `location` and the
// SOAPAction values are escaped; the other names and namespaces are inserted as they stand.
std::string service_wsdl(std::string_view location) {
  const std::string tns(wire::kTargetNamespace);
  std::string out;
  // Only saves reallocations; a longer document still grows the string.
  out.reserve(24000);
  out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  // Starts with a space and leaves the tag open, so calls can follow one another until the
  // targetNamespace line closes the tag.
  const auto xmlns = [&out](std::string_view prefix, std::string_view ns) {
    out += " xmlns:";
    out += prefix;
    out += "=\"";
    out += ns;
    out += '"';
  };
  out += "<wsdl:definitions";
  xmlns("s", wire::kXsdNamespace);
  xmlns("soap", wire::kWsdlSoapNamespace);
  xmlns("soap12", wire::kWsdlSoap12Namespace);
  xmlns("soapenc", wire::kSoapEncodingNamespace);
  xmlns("http", wire::kWsdlHttpNamespace);
  xmlns("mime", wire::kWsdlMimeNamespace);
  xmlns("tm", wire::kTextMatchingNamespace);
  xmlns("wsdl", wire::kWsdlNamespace);
  xmlns("tns", tns);
  out += " targetNamespace=\"" + tns + "\">\n";
  // With "qualified", the fields inside the wrappers and records belong to the target namespace
  // too, not just the outermost element.
  out += "  <wsdl:types>\n    <s:schema elementFormDefault=\"qualified\" targetNamespace=\"" + tns + "\">\n";
  for (auto op : wire::kOperations) {
    std::string name(wire::operation_name(op));
    if (wire::is_record_operation(op)) {
      std::string param(wire::parameter_name(op));
      out += "      <s:element name=\"" + name + "\">\n        <s:complexType>\n          <s:sequence>\n";
      // str_dw is defined further down; schema types may be referred to before their definition.
      out += "            <s:element minOccurs=\"1\" maxOccurs=\"1\" name=\"" + param + "\" type=\"tns:str_dw\"/>\n";
      out += "          </s:sequence>\n        </s:complexType>\n      </s:element>\n";
      out += "      <s:element name=\"" + name + "Response\">\n        <s:complexType>\n          <s:sequence>\n";
      out += "            <s:element minOccurs=\"1\" maxOccurs=\"1\" name=\"" + name + "Result\" type=\"s:int\"/>\n";
      // The record comes back under the same parameter name it was sent with, next to the int
      // result, which makes it an in/out parameter.
      out += "            <s:element minOccurs=\"1\" maxOccurs=\"1\" name=\"" + param + "\" type=\"tns:str_dw\"/>\n";
      out += "          </s:sequence>\n        </s:complexType>\n      </s:element>\n";
    } else {
      // Takes no arguments, yet the empty element must exist because the SoapIn message refers to
      // it.
      out += "      <s:element name=\"" + name + "\">\n        <s:complexType/>\n      </s:element>\n";
      out += "      <s:element name=\"" + name + "Response\">\n        <s:complexType>\n          <s:sequence>\n";
      out +=
          "            <s:element minOccurs=\"1\" maxOccurs=\"1\" name=\"" + name + "Result\" type=\"s:dateTime\"/>\n";
      out += "          </s:sequence>\n        </s:complexType>\n      </s:element>\n";
    }
  }
  add_record(out, "str_config", kConfig);
  add_record(out, "str_retrieve", kRetrieve);
  add_record(out, "str_dw", kDw);
  for (const auto& [name, item, type] : kArrays) {
    out += std::string("      <s:complexType name=\"") + name + "\">\n        <s:sequence>\n";
    // An empty array is the element without items. Unlike record fields, the items are not
    // nillable.
    out += std::string("          <s:element minOccurs=\"0\" maxOccurs=\"unbounded\" name=\"") + item + "\" type=\"" +
           type + "\"/>\n";
    out += "        </s:sequence>\n      </s:complexType>\n";
  }
  out += "    </s:schema>\n  </wsdl:types>\n";
  for (auto op : wire::kOperations) {
    std::string name(wire::operation_name(op));
    // The part points to a schema element rather than a type, so "tns:" plus the name must match a
    // wrapper written above, with "Response" added for the answer.
    out += "  <wsdl:message name=\"" + name + "SoapIn\">\n    <wsdl:part name=\"parameters\" element=\"tns:" + name +
           "\"/>\n  </wsdl:message>\n";
    out += "  <wsdl:message name=\"" + name + "SoapOut\">\n    <wsdl:part name=\"parameters\" element=\"tns:" + name +
           "Response\"/>\n  </wsdl:message>\n";
  }
  out += "  <wsdl:portType name=\"n_quillserverSoap\">\n";
  for (auto op : wire::kOperations) {
    std::string name(wire::operation_name(op));
    out += "    <wsdl:operation name=\"" + name + "\">\n      <wsdl:input message=\"tns:" + name +
           "SoapIn\"/>\n      <wsdl:output message=\"tns:" + name + "SoapOut\"/>\n    </wsdl:operation>\n";
  }
  out += "  </wsdl:portType>\n";
  // The port type and the binding can share a name because WSDL keeps separate names for each kind
  // of definition; `type` here refers to the port type.
  out += "  <wsdl:binding name=\"n_quillserverSoap\" type=\"tns:n_quillserverSoap\">\n";
  out += "    <soap:binding transport=\"" + std::string(wire::kSoapHttpTransport) + "\"/>\n";
  for (auto op : wire::kOperations) {
    std::string name(wire::operation_name(op));
    // The operation name must equal the one in the port type, since that is how the binding finds
    // it.
    out += "    <wsdl:operation name=\"" + name + "\">\n      <soap:operation soapAction=\"" +
           xml_escape(wire::soap_action(op)) + "\" style=\"document\"/>\n";
    out += "      <wsdl:input>\n        <soap:body use=\"literal\"/>\n      </wsdl:input>\n";
    out += "      <wsdl:output>\n        <soap:body use=\"literal\"/>\n      </wsdl:output>\n    </wsdl:operation>\n";
  }
  out += "  </wsdl:binding>\n";
  out +=
      "  <wsdl:service name=\"n_quillserver\">\n    <wsdl:port name=\"n_quillserverSoap\" binding=\"tns:n_quillserverSoap\">\n";
  out += "      <soap:address location=\"" + xml_escape(location) + "\"/>\n    </wsdl:port>\n  </wsdl:service>\n";
  out += "</wsdl:definitions>\n";
  return out;
}

}  // namespace server

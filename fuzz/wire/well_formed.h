// True when `xml` is a well-formed XML 1.0 document with well-formed
// namespaces, as libxml2 (a conforming parser) reads it.
#pragma once

#include <libxml/parser.h>

#include <string_view>

inline bool well_formed_xml(std::string_view xml) {
  static const bool initialised = [] {
    xmlInitParser();
    return true;
  }();
  (void)initialised;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) return false;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, xml.data(), static_cast<int>(xml.size()), "message.xml", nullptr,
                                    XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  const bool ok = doc != nullptr && ctxt->wellFormed && ctxt->nsWellFormed;
  if (doc) xmlFreeDoc(doc);
  xmlFreeParserCtxt(ctxt);
  return ok;
}

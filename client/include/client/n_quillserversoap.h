// n_quillserversoap: the proxy of the data service, with its eleven operations.
//
// A default-constructed proxy is "not created": every operation then raises
// the runtime's null-object error (platform::throw_null_object), as a call
// through a proxy reference that was never set would. soapconnection's
// CreateInstance makes it a live proxy that posts to the service URL it was
// given (without its "?WSDL" query).
//
// Each record operation sends the whole record, and on return the caller's
// record holds the server's answer record; the result is the answer's result
// element, null when the server wrote it nil (a null result is never 0). A transport error, an HTTP error, a SOAP fault
// or a malformed answer raises platform::RuntimeError (the record is then unchanged); nothing is retried and no
// time-out is set.
//
// Move-only. Not thread-safe: one proxy serves one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/datetime.h"
#include "wire/records.h"
#include "wire/soap_codec.h"

namespace client {

class HttpTransport;

class soapconnection;

class n_quillserversoap {
 public:
  // ---- the proxy's constants ----
  // Namespaces, the default endpoint (never used: the client always passes the
  // service URL) and the descriptors of the wire types and operations, from
  // which the codec's messages follow (wire/soap_codec.h keeps to them).
  static constexpr std::string_view tns = wire::kTargetNamespace;
  static constexpr std::string_view pb__targetnamespace = tns;
  static constexpr std::string_view s = wire::kXsdNamespace;
  static constexpr std::string_view soapenc = wire::kSoapEncodingNamespace;
  static constexpr std::string_view wsdl = wire::kWsdlNamespace;
  static constexpr std::string_view http = wire::kWsdlHttpNamespace;
  static constexpr std::string_view mime = wire::kWsdlMimeNamespace;
  static constexpr std::string_view soap = wire::kWsdlSoapNamespace;
  static constexpr std::string_view soap12 = wire::kWsdlSoap12Namespace;
  static constexpr std::string_view tm = wire::kTextMatchingNamespace;
  static constexpr std::string_view xmlns = "";
  static constexpr std::string_view bindingstyle = "";
  static constexpr std::string_view endpoint_default = wire::kDefaultEndpoint;
  // Type descriptors: type(fields in order)@tns#YES_QUALIFIED.
  static constexpr std::string_view descriptor_str_config =
      "str_config(s:string dbtype,s:string dbms,s:string pbver,s:string server,s:string database,s:string logid,s:string logpass,s:string dbparm,s:boolean notcompress)@tns#YES_QUALIFIED";
  static constexpr std::string_view descriptor_str_dw =
      "str_dw(tns:str_config istr_config,s:string is_syntax,s:string is_sql,s:string is_filter,tns:str_retrieve[ElementName=tns:str_retrieve] istr_retrieve,s:int ii_return,s:int ii_sqlca_code,s:string is_sqlca_err,s:string is_return,s:base64Binary ib_return,s:int[ElementName=tns:int] ii_returns,s:string[ElementName=tns:string] is_returns,s:base64Binary[ElementName=tns:base64Binary] ib_returns,s:base64Binary ib_syntax,s:int il_syntaxlen,s:string[ElementName=tns:string] is_syntaxs,s:base64Binary[ElementName=tns:base64Binary] ib_syntaxs,s:int[ElementName=tns:int] il_syntaxlens,s:base64Binary[ElementName=tns:base64Binary] ib_returns1,s:base64Binary[ElementName=tns:base64Binary] ib_returns2,s:base64Binary[ElementName=tns:base64Binary] ib_returns3,s:base64Binary[ElementName=tns:base64Binary] ib_returns4,s:int[ElementName=tns:int] ii_returns1,s:int[ElementName=tns:int] ii_returns2,s:int[ElementName=tns:int] ii_returns3,s:int[ElementName=tns:int] ii_returns4,s:int[ElementName=tns:int] ii_returns5,s:base64Binary[ElementName=tns:base64Binary] ib_saveds)@tns#YES_QUALIFIED";
  static constexpr std::string_view descriptor_str_retrieve =
      "str_retrieve(s:short ai_kind,s:string as_type,s:dateTime ad_date,s:dateTime adt_datetime,s:string as_string,s:double adb_num,s:dateTime at_time,s:dateTime[ElementName=tns:dateTime] ad_dates,s:dateTime[ElementName=tns:dateTime] adt_datetimes,s:string[ElementName=tns:string] as_strings,s:double[ElementName=tns:double] adb_nums,s:dateTime[ElementName=tns:dateTime] at_times)@tns#YES_QUALIFIED";
  // Answer wrappers.
  static constexpr std::string_view descriptor_of_excuteprocresponse =
      "of_excuteprocResponse(s:int of_excuteprocResult,tns:str_dw strdw_1)@tns#YES_QUALIFIED";
  static constexpr std::string_view descriptor_of_executesqlresponse =
      "of_executesqlResponse(s:int of_executesqlResult,tns:str_dw strdw_1)@tns#YES_QUALIFIED";
  static constexpr std::string_view descriptor_of_getsqlselectresponse =
      "of_getsqlselectResponse(s:int of_getsqlselectResult,tns:str_dw strdw_1)@tns#YES_QUALIFIED";
  static constexpr std::string_view descriptor_of_getsyntaxfromsqlresponse =
      "of_getsyntaxfromsqlResponse(s:int of_getsyntaxfromsqlResult,tns:str_dw strdw_1)@tns#YES_QUALIFIED";
  static constexpr std::string_view descriptor_of_retrieveresponse =
      "of_retrieveResponse(s:int of_retrieveResult,tns:str_dw strdw_1)@tns#YES_QUALIFIED";
  static constexpr std::string_view descriptor_of_selectresponse =
      "of_selectResponse(s:int of_selectResult,tns:str_dw astr_dw)@tns#YES_QUALIFIED";
  static constexpr std::string_view descriptor_of_selectblobresponse =
      "of_selectblobResponse(s:int of_selectblobResult,tns:str_dw astr_dw)@tns#YES_QUALIFIED";
  static constexpr std::string_view descriptor_of_updateresponse =
      "of_updateResponse(s:int of_updateResult,tns:str_dw strdw_1)@tns#YES_QUALIFIED";
  static constexpr std::string_view descriptor_of_updateblobresponse =
      "of_updateblobResponse(s:int of_updateblobResult,tns:str_dw astr_dw)@tns#YES_QUALIFIED";
  static constexpr std::string_view descriptor_of_updatendwresponse =
      "of_updatendwResponse(s:int of_updatendwResult,tns:str_dw strdw_1)@tns#YES_QUALIFIED";
  // Operation descriptors: signature@namespace@SOAPAction*request element*its namespace.
  static constexpr std::string_view descriptor_of_excuteproc =
      "of_excuteproc([in, out] tns:str_dw strdw_1) return s:int of_excuteprocResult@http://tempuri.org@http://tempuri.org/of_excuteproc*of_excuteproc*http://tempuri.org";
  static constexpr std::string_view descriptor_of_executesql =
      "of_executesql([in, out] tns:str_dw strdw_1) return s:int of_executesqlResult@http://tempuri.org@http://tempuri.org/of_executesql*of_executesql*http://tempuri.org";
  static constexpr std::string_view descriptor_of_getserverdate =
      "of_getserverdate() return s:dateTime of_getserverdateResult@http://tempuri.org@http://tempuri.org/of_getserverdate*of_getserverdate*http://tempuri.org";
  static constexpr std::string_view descriptor_of_getsqlselect =
      "of_getsqlselect([in, out] tns:str_dw strdw_1) return s:int of_getsqlselectResult@http://tempuri.org@http://tempuri.org/of_getsqlselect*of_getsqlselect*http://tempuri.org";
  static constexpr std::string_view descriptor_of_getsyntaxfromsql =
      "of_getsyntaxfromsql([in, out] tns:str_dw strdw_1) return s:int of_getsyntaxfromsqlResult@http://tempuri.org@http://tempuri.org/of_getsyntaxfromsql*of_getsyntaxfromsql*http://tempuri.org";
  static constexpr std::string_view descriptor_of_retrieve =
      "of_retrieve([in, out] tns:str_dw strdw_1) return s:int of_retrieveResult@http://tempuri.org@http://tempuri.org/of_retrieve*of_retrieve*http://tempuri.org";
  static constexpr std::string_view descriptor_of_select =
      "of_select([in, out] tns:str_dw astr_dw) return s:int of_selectResult@http://tempuri.org@http://tempuri.org/of_select*of_select*http://tempuri.org";
  static constexpr std::string_view descriptor_of_selectblob =
      "of_selectblob([in, out] tns:str_dw astr_dw) return s:int of_selectblobResult@http://tempuri.org@http://tempuri.org/of_selectblob*of_selectblob*http://tempuri.org";
  static constexpr std::string_view descriptor_of_update =
      "of_update([in, out] tns:str_dw strdw_1) return s:int of_updateResult@http://tempuri.org@http://tempuri.org/of_update*of_update*http://tempuri.org";
  static constexpr std::string_view descriptor_of_updateblob =
      "of_updateblob([in, out] tns:str_dw astr_dw) return s:int of_updateblobResult@http://tempuri.org@http://tempuri.org/of_updateblob*of_updateblob*http://tempuri.org";
  static constexpr std::string_view descriptor_of_updatendw =
      "of_updatendw([in, out] tns:str_dw strdw_1) return s:int of_updatendwResult@http://tempuri.org@http://tempuri.org/of_updatendw*of_updatendw*http://tempuri.org";

  n_quillserversoap();
  ~n_quillserversoap();
  n_quillserversoap(n_quillserversoap&&) noexcept;
  n_quillserversoap& operator=(n_quillserversoap&&) noexcept;

  // True once CreateInstance made this a live proxy.
  bool is_created() const { return transport_ != nullptr; }
  // The service URL given to CreateInstance ("" when not created).
  const std::string& endpoint() const { return endpoint_; }
  // Makes the proxy "not created" again (the runtime's destroy).
  void destroy();

  // The operations, in declaration order.
  std::optional<std::int32_t> of_excuteproc(wire::tns__str_dw& strdw_1);
  std::optional<std::int32_t> of_executesql(wire::tns__str_dw& strdw_1);
  platform::DateTime of_getserverdate();
  std::optional<std::int32_t> of_getsqlselect(wire::tns__str_dw& strdw_1);
  std::optional<std::int32_t> of_getsyntaxfromsql(wire::tns__str_dw& strdw_1);
  std::optional<std::int32_t> of_retrieve(wire::tns__str_dw& strdw_1);
  std::optional<std::int32_t> of_select(wire::tns__str_dw& astr_dw);
  std::optional<std::int32_t> of_selectblob(wire::tns__str_dw& astr_dw);
  std::optional<std::int32_t> of_update(wire::tns__str_dw& strdw_1);
  std::optional<std::int32_t> of_updateblob(wire::tns__str_dw& astr_dw);
  std::optional<std::int32_t> of_updatendw(wire::tns__str_dw& strdw_1);

 private:
  friend class soapconnection;
  void create(std::string endpoint);
  std::optional<std::int32_t> call(wire::Operation op, wire::tns__str_dw& record);
  client::HttpTransport& transport();

  std::string endpoint_;
  std::unique_ptr<client::HttpTransport> transport_;
};

}  // namespace client

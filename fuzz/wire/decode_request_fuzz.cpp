// The server side of the codec on any input: decode_request either fails with
// a text or gives a request that encodes, as well-formed XML, and decodes to
// itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "well_formed.h"
#include "wire/soap_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wire;
  Request req;
  if (const platform::Status st = decode_request(std::string(reinterpret_cast<const char*>(data), size), req); !st) {
    if (st.message().empty()) std::abort();
    return 0;
  }
  const std::string again = req.operation == Operation::of_getserverdate ? encode_getserverdate_request()
                                                                         : encode_request(req.operation, req.record);
  if (!well_formed_xml(again)) std::abort();
  Request back;
  if (!decode_request(again, back)) std::abort();
  if (back.operation != req.operation) std::abort();
  // NaN never equals itself, so compare the encodings instead of the records.
  const std::string twice = back.operation == Operation::of_getserverdate ? encode_getserverdate_request()
                                                                          : encode_request(back.operation, back.record);
  if (twice != again) std::abort();
  return 0;
}

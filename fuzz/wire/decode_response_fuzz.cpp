// The client side of the codec on any input: an answer decodes or raises the
// runtime's error, nothing else; what decodes is written again as well-formed
// XML, or refused as a text XML cannot carry.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/runtime_error.h"
#include "well_formed.h"
#include "wire/soap_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wire;
  if (size == 0) return 0;
  const Operation op = kOperations[data[0] % kOperations.size()];
  std::string xml(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    if (op == Operation::of_getserverdate) {
      const std::string again = encode_getserverdate_response(decode_getserverdate_response(std::move(xml)));
      if (!well_formed_xml(again)) std::abort();
    } else {
      const RecordResponse r = decode_response(op, std::move(xml));
      std::string again;
      try {
        again = encode_response(op, r.result.value_or(0), r.record);
      } catch (const UnwritableText&) {
        return 0;
      }
      if (!well_formed_xml(again)) std::abort();
    }
  } catch (const platform::RuntimeError&) {
  }
  return 0;
}

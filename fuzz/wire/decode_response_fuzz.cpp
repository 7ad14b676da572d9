// The client side of the codec on any input: an answer decodes or raises the
// runtime's error, nothing else.
#include <cstdint>
#include <string>

#include "platform/runtime_error.h"
#include "wire/soap_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quill::wire;
  if (size == 0) return 0;
  const Operation op = kOperations[data[0] % kOperations.size()];
  std::string xml(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    if (op == Operation::of_getserverdate)
      decode_getserverdate_response(std::move(xml));
    else
      decode_response(op, std::move(xml));
  } catch (const platform::RuntimeError&) {
  }
  return 0;
}

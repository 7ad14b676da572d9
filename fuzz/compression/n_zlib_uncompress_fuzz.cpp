// of_uncompress on hostile streams and sizes: no crash, no unbounded
// allocation, and whatever succeeds is exactly what zlib's stream holds.
#include <cstdint>
#include <cstring>
#include <memory>

#include "compression/n_zlib.h"
#include "platform/messagebox.h"

using compression::n_zlib;

namespace {

class Silent : public platform::MessageBoxHandler {
 public:
  int show(const platform::MessageBoxCall&) override { return 1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto installed = platform::set_message_box_handler(std::make_shared<Silent>());
  (void)installed;
  if (size < 4) return 0;
  std::uint32_t length;
  std::memcpy(&length, data, 4);
  const platform::blob stream(data + 4, data + size);
  n_zlib z;
  std::optional<platform::blob> out;
  if (z.of_uncompress(stream, length, out)) {
    if (!out || out->size() > length) __builtin_trap();
    // Compressing and restoring again gives the same bytes.
    std::optional<platform::blob> again, back;
    if (!z.of_compress(*out, again) || !z.of_uncompress(*again, static_cast<std::uint32_t>(out->size()), back) ||
        *back != *out) {
      __builtin_trap();
    }
  } else if (out) {
    __builtin_trap();
  }
  std::string text = "x";
  if (!z.of_uncompress(stream, length, text) && !text.empty()) __builtin_trap();
  return 0;
}

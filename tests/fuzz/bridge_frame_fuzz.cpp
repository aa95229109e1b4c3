// Opening bridge codec frames: any text either opens or fails with a message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "httplib/client/bridge_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const corvel::BridgeCodec codec =
      corvel::BridgeCodec::fromSecret("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)codec.open(text);
  (void)corvel::base64Decode(text);
  (void)corvel::decodeHexManual(text);
  return 0;
}

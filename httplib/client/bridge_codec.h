#pragma once
// The bridge codec: authenticated encryption of the JSON texts that cross the C
// interface. A frame is standard base64 (with padding) of a 12-byte nonce, the
// AES-256-GCM ciphertext and the 16-byte tag, with no associated data. Texts from
// the application are sealed with the request key, texts back with the response
// key; both keys come from one shared secret through HKDF-SHA256 without salt.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "httplib/common/result.h"
#include "httplib/include/corvel/corvel.h"

namespace corvel {

// HKDF info labels of the two directions, from the public header that the
// application's codec reads them from too.
inline constexpr std::string_view kBridgeRequestLabel = CORVEL_BRIDGE_REQUEST_LABEL;
inline constexpr std::string_view kBridgeResponseLabel = CORVEL_BRIDGE_RESPONSE_LABEL;

using BridgeKey = std::array<uint8_t, 32>;
using NonceSource = std::function<bool(uint8_t* out, size_t n)>;

Result<std::vector<uint8_t>> decodeHexManual(std::string_view text);
Result<BridgeKey> deriveKey(const std::vector<uint8_t>& secret, std::string_view label);

std::string base64Encode(const uint8_t* data, size_t n);
// Standard alphabet with padding; line breaks are skipped.
Result<std::vector<uint8_t>> base64Decode(std::string_view text);

class BridgeCodec {
 public:
  // Which side of the bridge this codec serves: the library opens with the request
  // key and seals with the response key, the application the other way round.
  enum class Side { library, application };

  // Off when the secret is empty, not hexadecimal, or the keys cannot be made.
  static BridgeCodec fromSecret(std::string_view hexSecret, Side side = Side::library);
  static BridgeCodec off() { return BridgeCodec(); }

  bool enabled() const { return enabled_; }
  const BridgeKey& openKey() const { return openKey_; }
  const BridgeKey& sealKey() const { return sealKey_; }

  // Pass-through while off.
  Result<std::string> open(std::string_view frame) const;
  Result<std::string> seal(std::string_view text) const;

  // Replaces the secure random source of the nonces (test builds fix it to check
  // known vectors).
  void setNonceSource(NonceSource source) { nonceSource_ = std::move(source); }

 private:
  BridgeCodec() = default;
  bool enabled_ = false;
  BridgeKey openKey_{};
  BridgeKey sealKey_{};
  NonceSource nonceSource_;
  // The cipher set up once with each key; every frame starts from a copy, which
  // spares a lookup of the cipher and the key schedule per frame.
  struct KeyedCipher;
  std::shared_ptr<const KeyedCipher> openCipher_, sealCipher_;
};

}  // namespace corvel

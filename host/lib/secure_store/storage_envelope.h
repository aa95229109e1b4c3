#pragma once
// The on-disk form of the secure store: one compact JSON object
// {"version":1,"encryptedKey":<base64>,"payload":<base64>}, and the strict
// standard-alphabet base64 both members use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qirvo::host {

struct StorageEnvelope {
  int64_t version = 1;
  std::string encryptedKey;  // base64 of the RSA-OAEP-SHA256 wrapped AES key
  std::string payload;       // base64 of nonce || ciphertext || tag

  // Compact JSON with the members in the order version, encryptedKey, payload.
  std::string encode() const;
  // Members in any order, others ignored. A text that is not JSON, or a missing
  // or mistyped member, throws SecureStoragePlatformError (json).
  static StorageEnvelope decode(std::string_view json);
};

// Standard alphabet with "=" padding and no line breaks.
std::string base64Encode(std::string_view bytes);
// Rejects anything else: whitespace, line breaks, missing padding, stray characters.
std::optional<std::string> base64DecodeStrict(std::string_view text);

}  // namespace qirvo::host

#pragma once
// Where the store's RSA private key lives. On macOS that is the keychain; here a
// key store holds the key's PEM under an application tag. Every answer carries
// a keychain-style status, so a store that refuses (locked, access denied,
// unavailable) is never mistaken for one that simply has no key.
#include <cstdint>
#include <string>
#include <string_view>

namespace qirvo::host {

namespace key_status {
constexpr int32_t success = 0;
constexpr int32_t itemNotFound = -25300;
constexpr int32_t duplicateItem = -25299;
// The key store is locked and cannot ask the user now.
constexpr int32_t interactionNotAllowed = -25308;
// The user or the system refused access.
constexpr int32_t authFailed = -25293;
constexpr int32_t userCanceled = -128;
// No key store answered.
constexpr int32_t notAvailable = -25291;
// The key store's own storage failed to read or write.
constexpr int32_t ioError = -36;
}  // namespace key_status

struct KeyItemLookup {
  int32_t status = key_status::itemNotFound;
  // The item's data when status is success. It may not be a usable key.
  std::string keyPem;
};

class KeyStore {
 public:
  virtual ~KeyStore() = default;

  virtual KeyItemLookup findKey(std::string_view tag) = 0;
  // Stores a new key item; duplicateItem when one exists under the tag.
  virtual int32_t addKey(std::string_view tag, std::string_view label, std::string_view keyPem) = 0;
  // itemNotFound when there was nothing under the tag.
  virtual int32_t deleteKey(std::string_view tag) = 0;
};

}  // namespace qirvo::host

#pragma once
// The store's cryptography over OpenSSL 3: AES-256-GCM in the combined form
// nonce || ciphertext || tag, and an RSA private key used with OAEP-SHA256
// (SHA-256 for digest and MGF1, empty label).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace qirvo::host {

constexpr size_t kAesKeyBytes = 32;
constexpr size_t kGcmNonceBytes = 12;
constexpr size_t kGcmTagBytes = 16;

// Cryptographically secure random bytes; throws SecureStoragePlatformError when
// the generator fails.
std::string secureRandomBytes(size_t count);

// Seals under a fresh random nonce; the result is nonce || ciphertext || tag.
std::string aesGcmSealCombined(std::string_view key, std::string_view plaintext);
// Throws SecureStoragePlatformError (cryptography) when the combined form is too
// short or does not authenticate.
std::string aesGcmOpenCombined(std::string_view key, std::string_view combined);

class RsaPrivateKey {
 public:
  // A PEM private key (PKCS#8 or traditional). Nothing when it does not parse.
  static std::optional<RsaPrivateKey> fromPem(std::string_view pem);
  // A fresh RSA key of `bits` bits as PKCS#8 PEM; throws on failure.
  static std::string generatePem(int bits);

  // Whether the key can do RSA-OAEP at all (an item under the tag may hold any
  // kind of key).
  bool supportsOaepSha256() const;
  // Encrypts with the public half; nothing when the operation fails.
  std::optional<std::string> encryptOaepSha256(std::string_view plaintext) const;
  // Nothing when the ciphertext does not decrypt under this key.
  std::optional<std::string> decryptOaepSha256(std::string_view ciphertext) const;

 private:
  struct Free {
    void operator()(EVP_PKEY* key) const;
  };
  explicit RsaPrivateKey(EVP_PKEY* key) : key_(key, Free{}) {}
  std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace qirvo::host

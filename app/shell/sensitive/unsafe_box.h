#pragma once
// The sealed-box format "wrapped_key.iv.ciphertext": an AES-GCM key wrapped with
// RSA-OAEP-256, a 12-byte nonce and the ciphertext with its tag, each part
// base64url without padding. Sealing is for the peer (who reads sealed log
// values); opening uses the app's own private key (encrypted assets).
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

typedef struct evp_pkey_st EVP_PKEY;

namespace qirvo::shell {

// Malformed input: not UTF-8, too few parts, bad base64url, bad JWK text.
class UnsafeBoxFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A primitive refused: wrong key, failed authentication, unusable key material.
class UnsafeBoxCryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class UnsafeBox {
 public:
  // Imports both keys (private first); throws UnsafeBoxFormatError naming the
  // parameter ("myPrivateKeyJwk", "peerPublicKeyJwk") that failed.
  static std::shared_ptr<const UnsafeBox> fromJwk(const QString& myPrivateKeyJwk, const QString& peerPublicKeyJwk);

  // Replaces the process-wide box: a new one when both texts are non-empty after
  // trimming and both import, none otherwise. Never throws; a failure is logged.
  // A configured box switches sealing of sensitive values on.
  static void configure(std::optional<QString> myPrivateKeyJwk = std::nullopt,
                        std::optional<QString> peerPublicKeyJwk = std::nullopt);
  static std::shared_ptr<const UnsafeBox> current();

  ~UnsafeBox();
  UnsafeBox(const UnsafeBox&) = delete;
  UnsafeBox& operator=(const UnsafeBox&) = delete;

  QString sealText(const QString& text) const;
  // The UTF-8 bytes of the sealed text.
  QByteArray seal(const QByteArray& plaintext) const;
  // The plaintext of a sealed text; throws UnsafeBoxFormatError or UnsafeBoxCryptoError.
  QByteArray open(const QByteArray& sealed) const;

 private:
  UnsafeBox(EVP_PKEY* myPrivateKey, EVP_PKEY* peerPublicKey);
  EVP_PKEY* myPrivateKey_;
  EVP_PKEY* peerPublicKey_;
};

// Installs the built-in key pair of this build. Never throws.
void configureUnsafeBox();

}  // namespace qirvo::shell

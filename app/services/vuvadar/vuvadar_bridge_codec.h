#pragma once
// The application's side of the bridge codec: seals what goes to the native
// library with the request key and opens its answers with the response key.
// Frame: base64 of nonce (12) || ciphertext || tag (16), no associated data.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qirvo::services {

// A frame that cannot be opened, or a secret that cannot be used.
class CodecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The secret the codec is built from: the build's, unless tests replaced it.
std::string bridgeSecretText();
// Tests only: replaces the build's secret (the empty text included); none restores it.
void setBridgeSecretForTesting(std::optional<std::string> secret);

class VuvaDarBridgeCodec {
 public:
  using Key = std::array<std::uint8_t, 32>;
  using NonceSource = std::function<void(std::uint8_t* out, std::size_t n)>;

  // None for the empty secret; throws CodecError unless it is 64 hex digits.
  static std::optional<VuvaDarBridgeCodec> create();
  static std::optional<VuvaDarBridgeCodec> fromSecret(std::string_view hexSecret);

  // Thread-safe: a codec and its copies may seal and open on any threads at once.
  QString seal(const QString& json) const;
  // Throws CodecError: not base64, too short, not authentic, not UTF-8.
  QString open(const QString& frame) const;
  // The same on UTF-8 texts as the library takes and gives them, without a
  // round through UTF-16: the frame's base64 in, the checked UTF-8 out.
  QByteArray sealUtf8(QByteArrayView json) const;
  QByteArray openUtf8(QByteArray frame) const;

  const Key& requestKey() const { return requestKey_; }
  const Key& responseKey() const { return responseKey_; }
  // Tests only: fixed nonces for known frames.
  void setNonceSource(NonceSource source) { nonce_ = std::move(source); }

 private:
  // The two ciphers with their keys set up, shared by copies; each thread keeps
  // its own copy of them, so a frame pays for neither the key schedule nor a copy.
  struct KeyedCiphers;
  VuvaDarBridgeCodec(const Key& request, const Key& response);
  Key requestKey_{};
  Key responseKey_{};
  NonceSource nonce_;
  std::shared_ptr<const KeyedCiphers> ciphers_;
};

}  // namespace qirvo::services

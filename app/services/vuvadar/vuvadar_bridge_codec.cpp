#include "app/services/vuvadar/vuvadar_bridge_codec.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/random.h>
#endif

#include <QByteArray>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "cmake/include/qirvo/build_secrets.h"
#include "httplib/include/corvel/corvel.h"

namespace qirvo::services {
namespace {

constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;

std::mutex secretMutex;
std::optional<std::string> secretOverride;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

VuvaDarBridgeCodec::Key deriveKey(const std::array<std::uint8_t, 32>& secret, const char* label) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                   EVP_PKEY_CTX_free);
  const std::array<std::uint8_t, 32> salt{};
  VuvaDarBridgeCodec::Key out{};
  std::size_t len = out.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt.data(), static_cast<int>(salt.size())) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), secret.data(), static_cast<int>(secret.size())) <= 0 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(label),
                                  static_cast<int>(std::string_view(label).size())) <= 0 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &len) <= 0 || len != out.size())
    throw CodecError("codec: key derivation failed");
  return out;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx newCipherCtx() { return CipherCtx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free); }

// A context keyed for one direction, without a nonce yet; null when OpenSSL fails.
CipherCtx keyedContext(const VuvaDarBridgeCodec::Key& key, bool encrypt) {
  std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> aes(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr),
                                                              EVP_CIPHER_free);
  CipherCtx ctx = newCipherCtx();
  if (!aes || !ctx || EVP_CipherInit_ex(ctx.get(), aes.get(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1)
    return CipherCtx(nullptr, EVP_CIPHER_CTX_free);
  return ctx;
}

// A thread's own keyed copy of one of a codec's ciphers, ready for a frame's
// nonce: frames pay neither for the key schedule nor for a copy of the context.
// A frame that does not call done() leaves the copy to be made afresh next time.
class FrameContext {
 public:
  FrameContext(const EVP_CIPHER_CTX* keyed, std::uint64_t serial, const unsigned char* nonce) {
    struct Slot {
      std::uint64_t serial = 0;  // of the cipher copied, 0 for none
      CipherCtx ctx = newCipherCtx();
    };
    thread_local std::array<Slot, 4> kept;
    thread_local std::size_t next = 0;
    for (Slot& s : kept)
      if (s.serial == serial) slot_ = &s.serial, ctx_ = s.ctx.get();
    if (!ctx_) {
      Slot& s = kept[next++ % kept.size()];
      s.serial = 0;
      if (!keyed || !s.ctx || EVP_CIPHER_CTX_copy(s.ctx.get(), keyed) != 1) return;
      s.serial = serial;
      slot_ = &s.serial;
      ctx_ = s.ctx.get();
    }
    if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce, -1) != 1) ctx_ = nullptr;
  }
  ~FrameContext() {
    if (slot_ && !done_) *slot_ = 0;
  }
  FrameContext(const FrameContext&) = delete;
  FrameContext& operator=(const FrameContext&) = delete;

  EVP_CIPHER_CTX* get() const { return ctx_; }
  void done() { done_ = ctx_ != nullptr; }

 private:
  std::uint64_t* slot_ = nullptr;
  EVP_CIPHER_CTX* ctx_ = nullptr;
  bool done_ = false;
};

std::uint64_t nextCipherSerial() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

// The kernel's random source: a nonce per frame costs one call instead of a
// round through OpenSSL's generators.
bool systemRandom(unsigned char* out, std::size_t n) { return getentropy(out, n) == 0; }

bool isAscii(const QString& text) {
  for (const QChar c : text)
    if (c.unicode() > 0x7f) return false;
  return true;
}

}  // namespace

struct VuvaDarBridgeCodec::KeyedCiphers {
  CipherCtx seal;  // request key, encrypting
  CipherCtx open;  // response key, decrypting
  // Tell these ciphers' copies in the threads' slots from those of ciphers that
  // lived at the same address before.
  std::uint64_t sealSerial = nextCipherSerial();
  std::uint64_t openSerial = nextCipherSerial();
};

VuvaDarBridgeCodec::VuvaDarBridgeCodec(const Key& request, const Key& response)
    : requestKey_(request),
      responseKey_(response),
      ciphers_(std::make_shared<const KeyedCiphers>(
          KeyedCiphers{keyedContext(request, true), keyedContext(response, false)})) {}

std::string bridgeSecretText() {
  std::lock_guard lock(secretMutex);
  if (secretOverride) return *secretOverride;
  return std::string(build::bridgeSecret());
}

void setBridgeSecretForTesting(std::optional<std::string> secret) {
  std::lock_guard lock(secretMutex);
  secretOverride = std::move(secret);
}

std::optional<VuvaDarBridgeCodec> VuvaDarBridgeCodec::create() { return fromSecret(bridgeSecretText()); }

std::optional<VuvaDarBridgeCodec> VuvaDarBridgeCodec::fromSecret(std::string_view hex) {
  if (hex.empty()) return std::nullopt;
  if (hex.size() != 64) throw CodecError("codec: the bridge secret must be 64 hex digits");
  std::array<std::uint8_t, 32> secret{};
  for (std::size_t i = 0; i < secret.size(); ++i) {
    const int hi = hexDigit(hex[2 * i]);
    const int lo = hexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) throw CodecError("codec: the bridge secret must be 64 hex digits");
    secret[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return VuvaDarBridgeCodec(deriveKey(secret, CORVEL_BRIDGE_REQUEST_LABEL),
                            deriveKey(secret, CORVEL_BRIDGE_RESPONSE_LABEL));
}

QString VuvaDarBridgeCodec::seal(const QString& json) const { return QString::fromLatin1(sealUtf8(json.toUtf8())); }

QByteArray VuvaDarBridgeCodec::sealUtf8(QByteArrayView plain) const {
  QByteArray frame(static_cast<qsizetype>(kNonce + plain.size() + kTag), Qt::Uninitialized);
  auto* out = reinterpret_cast<unsigned char*>(frame.data());
  if (nonce_) {
    nonce_(out, kNonce);
  } else if (!systemRandom(out, kNonce) && RAND_bytes(out, kNonce) != 1) {
    throw CodecError("codec: no random nonce");
  }
  FrameContext ctx(ciphers_->seal.get(), ciphers_->sealSerial, out);
  int len = 0;
  int tail = 0;
  if (!ctx.get() ||
      EVP_EncryptUpdate(ctx.get(), out + kNonce, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + kNonce + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, out + kNonce + plain.size()) != 1)
    throw CodecError("codec: encryption failed");
  ctx.done();
  return frame.toBase64();
}

QString VuvaDarBridgeCodec::open(const QString& text) const {
  if (!isAscii(text)) throw CodecError("codec: invalid base64");
  return QString::fromUtf8(openUtf8(text.toLatin1()));
}

QByteArray VuvaDarBridgeCodec::openUtf8(QByteArray text) const {
  // Any byte beyond ASCII is outside the base64 alphabet: the decoder refuses it.
  auto decoded = QByteArray::fromBase64Encoding(std::move(text), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) throw CodecError("codec: invalid base64");
  const QByteArray& frame = *decoded;
  if (static_cast<std::size_t>(frame.size()) < kNonce + kTag)
    throw CodecError("codec: ciphertext too short (" + std::to_string(frame.size()) + " bytes)");
  const auto* in = reinterpret_cast<const unsigned char*>(frame.constData());
  const int cipherLen = static_cast<int>(frame.size() - kNonce - kTag);
  QByteArray plain(cipherLen, Qt::Uninitialized);
  int len = 0;
  int tail = 0;
  std::array<unsigned char, kTag> tag{};
  std::copy(in + kNonce + cipherLen, in + frame.size(), tag.begin());
  FrameContext ctx(ciphers_->open.get(), ciphers_->openSerial, in);
  if (!ctx.get() ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, in + kNonce, cipherLen) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) != 1)
    throw CodecError("codec: authentication failed");
  ctx.done();
  if (!QByteArrayView(plain).isValidUtf8()) throw CodecError("codec: response is not UTF-8");
  return plain;
}

}  // namespace qirvo::services

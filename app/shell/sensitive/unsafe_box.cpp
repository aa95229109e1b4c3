#include "app/shell/sensitive/unsafe_box.h"

#include <QStringDecoder>
#include <mutex>
#include <nlohmann/json.hpp>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "qirvo/build_secrets.h"

namespace qirvo::shell {

namespace {

constexpr int kAesKeyBytes = 32;
constexpr int kIvBytes = 12;
constexpr int kTagBytes = 16;

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, Deleter<BN_CTX, BN_CTX_free>>;

std::mutex gBoxMutex;
std::shared_ptr<const UnsafeBox> gBox;

QByteArray base64UrlNoPad(const QByteArray& bytes) {
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Accepts the part with or without its trailing "=".
QByteArray decodeBase64Url(const QByteArray& text, const char* name) {
  QByteArray body = text;
  while (body.endsWith('=')) body.chop(1);
  const char* problem = nullptr;
  for (char c : body) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) {
      problem = "invalid character";
      break;
    }
  }
  if (!problem && body.size() % 4 == 1) problem = "invalid length";
  if (problem) throw UnsafeBoxFormatError(std::string("Invalid base64url ") + name + ": " + problem);
  return QByteArray::fromBase64(body, QByteArray::Base64UrlEncoding);
}

void setOaepSha256(EVP_PKEY_CTX* ctx) {
  if (EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) <= 0 || EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) <= 0)
    throw UnsafeBoxCryptoError("RSA-OAEP set-up failed");
}

QByteArray rsaOaepEncrypt(EVP_PKEY* key, const QByteArray& in) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0) throw UnsafeBoxCryptoError("RSA-OAEP set-up failed");
  setOaepSha256(ctx.get());
  const auto* src = reinterpret_cast<const unsigned char*>(in.constData());
  size_t outLen = 0;
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &outLen, src, size_t(in.size())) <= 0)
    throw UnsafeBoxCryptoError("RSA-OAEP encryption failed");
  QByteArray out(qsizetype(outLen), Qt::Uninitialized);
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLen, src, size_t(in.size())) <= 0)
    throw UnsafeBoxCryptoError("RSA-OAEP encryption failed");
  out.truncate(qsizetype(outLen));
  return out;
}

QByteArray rsaOaepDecrypt(EVP_PKEY* key, const QByteArray& in) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0) throw UnsafeBoxCryptoError("RSA-OAEP set-up failed");
  setOaepSha256(ctx.get());
  const auto* src = reinterpret_cast<const unsigned char*>(in.constData());
  size_t outLen = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &outLen, src, size_t(in.size())) <= 0)
    throw UnsafeBoxCryptoError("RSA-OAEP decryption failed");
  QByteArray out(qsizetype(outLen), Qt::Uninitialized);
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLen, src, size_t(in.size())) <= 0)
    throw UnsafeBoxCryptoError("RSA-OAEP decryption failed");
  out.truncate(qsizetype(outLen));
  return out;
}

const EVP_CIPHER* gcmFor(qsizetype keyBytes) {
  if (keyBytes == 16) return EVP_aes_128_gcm();
  if (keyBytes == 32) return EVP_aes_256_gcm();
  throw UnsafeBoxCryptoError("AES key must be 16 or 32 bytes, got " + std::to_string(keyBytes));
}

QByteArray aesGcmEncrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& plaintext) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  auto* k = reinterpret_cast<const unsigned char*>(key.constData());
  auto* n = reinterpret_cast<const unsigned char*>(iv.constData());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), gcmFor(key.size()), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, k, n) != 1)
    throw UnsafeBoxCryptoError("AES-GCM set-up failed");
  QByteArray out(plaintext.size() + kTagBytes, Qt::Uninitialized);
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0, total = 0;
  if (EVP_EncryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(plaintext.constData()),
                        int(plaintext.size())) != 1)
    throw UnsafeBoxCryptoError("AES-GCM encryption failed");
  total = len;
  if (EVP_EncryptFinal_ex(ctx.get(), o + total, &len) != 1) throw UnsafeBoxCryptoError("AES-GCM encryption failed");
  total += len;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, o + total) != 1)
    throw UnsafeBoxCryptoError("AES-GCM encryption failed");
  out.truncate(total + kTagBytes);
  return out;
}

QByteArray aesGcmDecrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& sealed) {
  const EVP_CIPHER* cipher = gcmFor(key.size());
  if (sealed.size() < kTagBytes) throw UnsafeBoxCryptoError("AES-GCM ciphertext shorter than its tag");
  if (iv.isEmpty()) throw UnsafeBoxCryptoError("AES-GCM nonce is empty");
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  auto* k = reinterpret_cast<const unsigned char*>(key.constData());
  auto* n = reinterpret_cast<const unsigned char*>(iv.constData());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, k, n) != 1)
    throw UnsafeBoxCryptoError("AES-GCM set-up failed");
  const int bodyLen = int(sealed.size()) - kTagBytes;
  QByteArray out(bodyLen, Qt::Uninitialized);
  int len = 0;
  if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                        reinterpret_cast<const unsigned char*>(sealed.constData()), bodyLen) != 1)
    throw UnsafeBoxCryptoError("AES-GCM decryption failed");
  QByteArray tag = sealed.right(kTagBytes);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1)
    throw UnsafeBoxCryptoError("AES-GCM decryption failed");
  int finalLen = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &finalLen) != 1)
    throw UnsafeBoxCryptoError("AES-GCM authentication failed");
  out.truncate(len + finalLen);
  return out;
}

QByteArray randomBytes(int n) {
  QByteArray out(n, Qt::Uninitialized);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n) != 1)
    throw UnsafeBoxCryptoError("secure random source failed");
  return out;
}

// Parses a JWK text into its JSON object; the parameter name goes into the error.
nlohmann::json parseJwk(const QString& text, const char* name) {
  try {
    nlohmann::json obj = nlohmann::json::parse(text.toStdString());
    if (!obj.is_object()) throw UnsafeBoxFormatError("JWK must be a JSON object");
    return obj;
  } catch (const nlohmann::json::parse_error& e) {
    // Never the library's message: it quotes key material.
    throw UnsafeBoxFormatError(std::string("Invalid JWK for ") + name + ": " +
                               describeJsonParseError(e).toStdString());
  } catch (const UnsafeBoxFormatError& e) {
    throw UnsafeBoxFormatError(std::string("Invalid JWK for ") + name + ": " + e.what());
  }
}

// Whether the private parameters belong together: n = p·q, the CRT exponents
// are d reduced mod p−1 and q−1 and invert e there, and qi inverts q mod p.
// That is what decryption relies on; a primality test of p and q (what
// EVP_PKEY_pairwise_check adds, ~55 ms for 2048 bits on the start's path)
// would only refuse keys that were never generated as such.
bool consistentRsaPrivate(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d, const BIGNUM* p, const BIGNUM* q,
                          const BIGNUM* dp, const BIGNUM* dq, const BIGNUM* qi) {
  BnCtxPtr ctx(BN_CTX_new());
  if (!ctx) throw UnsafeBoxCryptoError("out of memory");
  BN_CTX_start(ctx.get());
  BIGNUM* t = BN_CTX_get(ctx.get());
  BIGNUM* p1 = BN_CTX_get(ctx.get());
  BIGNUM* q1 = BN_CTX_get(ctx.get());
  if (!BN_CTX_get(ctx.get())) {
    BN_CTX_end(ctx.get());
    throw UnsafeBoxCryptoError("out of memory");
  }
  const auto check = [&]() -> bool {
    if (BN_cmp(p, BN_value_one()) <= 0 || BN_cmp(q, BN_value_one()) <= 0) return false;
    if (!BN_mul(t, p, q, ctx.get()) || BN_cmp(t, n) != 0) return false;
    if (!BN_sub(p1, p, BN_value_one()) || !BN_sub(q1, q, BN_value_one())) return false;
    // dp = d mod (p−1), e·dp ≡ 1 (mod p−1); the same for q.
    for (const auto& [m, crt] : {std::pair{p1, dp}, std::pair{q1, dq}}) {
      if (!BN_nnmod(t, d, m, ctx.get()) || BN_cmp(t, crt) != 0) return false;
      if (!BN_mod_mul(t, e, crt, m, ctx.get()) || !BN_is_one(t)) return false;
    }
    return BN_mod_mul(t, q, qi, p, ctx.get()) && BN_is_one(t);
  };
  const bool ok = check();
  BN_CTX_end(ctx.get());
  return ok;
}

BnPtr jwkBigNum(const nlohmann::json& jwk, const char* member) {
  const auto it = jwk.find(member);
  if (it == jwk.end() || !it->is_string()) throw UnsafeBoxCryptoError(std::string("missing member ") + member);
  const std::string& text = it->get_ref<const std::string&>();
  const QByteArray bytes = decodeBase64Url(QByteArray::fromStdString(text), member);
  if (bytes.isEmpty()) throw UnsafeBoxCryptoError(std::string("empty member ") + member);
  BnPtr bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()), nullptr));
  if (!bn) throw UnsafeBoxCryptoError("out of memory");
  return bn;
}

// Builds an RSA key from the JWK's parameters, as a web-crypto import of an
// RSA-OAEP-256 key would.
PkeyPtr importRsaJwk(const nlohmann::json& jwk, bool withPrivate) {
  const auto kty = jwk.find("kty");
  if (kty == jwk.end() || *kty != "RSA") throw UnsafeBoxCryptoError("kty must be RSA");
  if (const auto alg = jwk.find("alg"); alg != jwk.end() && *alg != "RSA-OAEP-256")
    throw UnsafeBoxCryptoError("alg must be RSA-OAEP-256");
  if (const auto use = jwk.find("use"); use != jwk.end() && *use != "enc")
    throw UnsafeBoxCryptoError("use must be enc");

  std::vector<std::pair<const char*, BnPtr>> params;
  params.emplace_back(OSSL_PKEY_PARAM_RSA_N, jwkBigNum(jwk, "n"));
  params.emplace_back(OSSL_PKEY_PARAM_RSA_E, jwkBigNum(jwk, "e"));
  if (withPrivate) {
    params.emplace_back(OSSL_PKEY_PARAM_RSA_D, jwkBigNum(jwk, "d"));
    params.emplace_back(OSSL_PKEY_PARAM_RSA_FACTOR1, jwkBigNum(jwk, "p"));
    params.emplace_back(OSSL_PKEY_PARAM_RSA_FACTOR2, jwkBigNum(jwk, "q"));
    params.emplace_back(OSSL_PKEY_PARAM_RSA_EXPONENT1, jwkBigNum(jwk, "dp"));
    params.emplace_back(OSSL_PKEY_PARAM_RSA_EXPONENT2, jwkBigNum(jwk, "dq"));
    params.emplace_back(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, jwkBigNum(jwk, "qi"));
  }
  // Inconsistent private parameters would only fail later, at the first open.
  if (withPrivate && !consistentRsaPrivate(params[0].second.get(), params[1].second.get(), params[2].second.get(),
                                           params[3].second.get(), params[4].second.get(), params[5].second.get(),
                                           params[6].second.get(), params[7].second.get()))
    throw UnsafeBoxCryptoError("inconsistent RSA private key");
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  if (!bld) throw UnsafeBoxCryptoError("out of memory");
  for (const auto& [key, bn] : params) {
    if (OSSL_PARAM_BLD_push_BN(bld.get(), key, bn.get()) != 1) throw UnsafeBoxCryptoError("out of memory");
  }
  ParamsPtr ossl(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ossl || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, withPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, ossl.get()) <= 0)
    throw UnsafeBoxCryptoError("RSA key import failed");
  return PkeyPtr(raw);
}

}  // namespace

UnsafeBox::UnsafeBox(EVP_PKEY* myPrivateKey, EVP_PKEY* peerPublicKey)
    : myPrivateKey_(myPrivateKey), peerPublicKey_(peerPublicKey) {}

UnsafeBox::~UnsafeBox() {
  EVP_PKEY_free(myPrivateKey_);
  EVP_PKEY_free(peerPublicKey_);
}

std::shared_ptr<const UnsafeBox> UnsafeBox::fromJwk(const QString& myPrivateKeyJwk, const QString& peerPublicKeyJwk) {
  constexpr const char* kPrivateName = "myPrivateKeyJwk";
  constexpr const char* kPublicName = "peerPublicKeyJwk";
  const nlohmann::json privateJwk = parseJwk(myPrivateKeyJwk, kPrivateName);
  PkeyPtr priv;
  try {
    priv = importRsaJwk(privateJwk, true);
  } catch (const std::exception& e) {
    throw UnsafeBoxFormatError(std::string("Invalid private JWK for ") + kPrivateName + ": " + e.what());
  }
  const nlohmann::json publicJwk = parseJwk(peerPublicKeyJwk, kPublicName);
  PkeyPtr pub;
  try {
    pub = importRsaJwk(publicJwk, false);
  } catch (const std::exception& e) {
    throw UnsafeBoxFormatError(std::string("Invalid public JWK for ") + kPublicName + ": " + e.what());
  }
  return std::shared_ptr<const UnsafeBox>(new UnsafeBox(priv.release(), pub.release()));
}

void UnsafeBox::configure(std::optional<QString> myPrivateKeyJwk, std::optional<QString> peerPublicKeyJwk) {
  std::shared_ptr<const UnsafeBox> box;
  const QString priv = myPrivateKeyJwk.value_or(QString()).trimmed();
  const QString pub = peerPublicKeyJwk.value_or(QString()).trimmed();
  if (!priv.isEmpty() && !pub.isEmpty()) {
    try {
      box = fromJwk(priv, pub);
    } catch (const std::exception& e) {
      appLogger().tagError(QStringLiteral("UNSAFE_BOX"),
                           QStringLiteral("JWK parse/init failed: ") + QString::fromUtf8(e.what()));
    }
  }
  {
    std::lock_guard lock(gBoxMutex);
    gBox = box;
  }
  if (box) setSensitiveEncryptEnabled(true);
}

std::shared_ptr<const UnsafeBox> UnsafeBox::current() {
  std::lock_guard lock(gBoxMutex);
  return gBox;
}

QByteArray UnsafeBox::seal(const QByteArray& plaintext) const {
  const QByteArray key = randomBytes(kAesKeyBytes);
  const QByteArray iv = randomBytes(kIvBytes);
  const QByteArray ciphertext = aesGcmEncrypt(key, iv, plaintext);
  const QByteArray wrapped = rsaOaepEncrypt(peerPublicKey_, key);
  return base64UrlNoPad(wrapped) + '.' + base64UrlNoPad(iv) + '.' + base64UrlNoPad(ciphertext);
}

QString UnsafeBox::sealText(const QString& text) const { return QString::fromLatin1(seal(text.toUtf8())); }

QByteArray UnsafeBox::open(const QByteArray& sealed) const {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder(sealed);
  if (decoder.hasError()) throw UnsafeBoxFormatError("UnsafeBox payload is not valid UTF-8");
  const QStringList parts = text.trimmed().split(QLatin1Char('.'));
  if (parts.size() < 3) throw UnsafeBoxFormatError("UnsafeBox payload must start with wrapped_key.iv.ciphertext");
  const QByteArray wrappedKey = decodeBase64Url(parts[0].toLatin1(), "wrappedKey");
  const QByteArray iv = decodeBase64Url(parts[1].toLatin1(), "iv");
  const QByteArray ciphertext = decodeBase64Url(parts[2].toLatin1(), "ciphertext");
  const QByteArray key = rsaOaepDecrypt(myPrivateKey_, wrappedKey);
  return aesGcmDecrypt(key, iv, ciphertext);
}

void configureUnsafeBox() {
  const QString tag = QStringLiteral("UNSAFE_BOX");
  try {
    const auto priv = QString::fromUtf8(build::appPrivateKeyJwk()).trimmed();
    const auto pub = QString::fromUtf8(build::peerPublicKeyJwk()).trimmed();
    appLogger().tagInfo(tag, QStringLiteral("privateKey length=%1, publicKey length=%2").arg(priv.size()).arg(pub.size()));
    if (!priv.isEmpty() && !pub.isEmpty()) {
      UnsafeBox::configure(priv, pub);
    } else {
      appLogger().tagWarn(tag, QStringLiteral("keys empty, skipping configuration"));
      UnsafeBox::configure();
    }
  } catch (const std::exception& e) {
    appLogger().tagError(tag, QStringLiteral("configureUnsafeBox failed: ") + QString::fromUtf8(e.what()));
    UnsafeBox::configure();
  }
}

}  // namespace qirvo::shell

#include "host/lib/secure_store/storage_crypto.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "host/lib/secure_store/secure_storage_error.h"

namespace qirvo::host {

namespace {

[[noreturn]] void cryptoError(const std::string& what) {
  throw SecureStoragePlatformError(SecureStoragePlatformError::Domain::cryptography, what);
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

bool setOaepSha256(EVP_PKEY_CTX* ctx) {
  return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) > 0 &&
         EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) > 0 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) > 0;
}

}  // namespace

std::string secureRandomBytes(size_t count) {
  std::string out(count, '\0');
  if (RAND_bytes(bytes(out), static_cast<int>(count)) != 1) cryptoError("The secure random generator failed.");
  return out;
}

std::string aesGcmSealCombined(std::string_view key, std::string_view plaintext) {
  if (key.size() != kAesKeyBytes) cryptoError("AES-GCM key has the wrong size.");
  const std::string nonce = secureRandomBytes(kGcmNonceBytes);
  std::string out(nonce.size() + plaintext.size() + kGcmTagBytes, '\0');
  out.replace(0, nonce.size(), nonce);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), bytes(key), bytes(nonce), nullptr) != 1 ||
      EVP_EncryptUpdate(ctx.get(), bytes(out) + nonce.size(), &len, bytes(plaintext),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), bytes(out) + nonce.size() + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagBytes,
                          bytes(out) + nonce.size() + plaintext.size()) != 1)
    cryptoError("AES-GCM encryption failed.");
  return out;
}

std::string aesGcmOpenCombined(std::string_view key, std::string_view combined) {
  if (combined.size() < kGcmNonceBytes + kGcmTagBytes) cryptoError("AES-GCM payload is too short.");
  if (key.size() != kAesKeyBytes) cryptoError("AES-GCM authentication failed.");
  const auto nonce = combined.substr(0, kGcmNonceBytes);
  const auto ciphertext = combined.substr(kGcmNonceBytes, combined.size() - kGcmNonceBytes - kGcmTagBytes);
  std::string tag(combined.substr(combined.size() - kGcmTagBytes));
  std::string out(ciphertext.size(), '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), bytes(key), bytes(nonce), nullptr) != 1 ||
      EVP_DecryptUpdate(ctx.get(), bytes(out), &len, bytes(ciphertext), static_cast<int>(ciphertext.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagBytes, bytes(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytes(out) + len, &len) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    cryptoError("AES-GCM authentication failed.");
  }
  return out;
}

void RsaPrivateKey::Free::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

std::optional<RsaPrivateKey> RsaPrivateKey::fromPem(std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::nullopt;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (!key) return std::nullopt;
  return RsaPrivateKey(key);
}

std::string RsaPrivateKey::generatePem(int bits) {
  std::unique_ptr<EVP_PKEY, Free> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
  if (!key) cryptoError("RSA key generation failed.");
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_secmem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    cryptoError("RSA key encoding failed.");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

bool RsaPrivateKey::supportsOaepSha256() const { return EVP_PKEY_is_a(key_.get(), "RSA") == 1; }

std::optional<std::string> RsaPrivateKey::encryptOaepSha256(std::string_view plaintext) const {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
  size_t size = 0;
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 || !setOaepSha256(ctx.get()) ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &size, bytes(plaintext), plaintext.size()) != 1)
    return std::nullopt;
  std::string out(size, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), bytes(out), &size, bytes(plaintext), plaintext.size()) != 1) return std::nullopt;
  out.resize(size);
  return out;
}

std::optional<std::string> RsaPrivateKey::decryptOaepSha256(std::string_view ciphertext) const {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
  size_t size = 0;
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 || !setOaepSha256(ctx.get()) ||
      EVP_PKEY_decrypt(ctx.get(), nullptr, &size, bytes(ciphertext), ciphertext.size()) != 1)
    return std::nullopt;
  std::string out(size, '\0');
  if (EVP_PKEY_decrypt(ctx.get(), bytes(out), &size, bytes(ciphertext), ciphertext.size()) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

}  // namespace qirvo::host

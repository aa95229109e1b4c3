#include "httplib/vostrel/transport/des_ecb.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

namespace corvel::vostrel::transport {

struct DesEcb::Impl {
  OSSL_LIB_CTX* libctx = nullptr;
  OSSL_PROVIDER* legacy = nullptr;
  OSSL_PROVIDER* base = nullptr;
  EVP_CIPHER* cipher = nullptr;
  ~Impl() {
    EVP_CIPHER_free(cipher);
    if (legacy) OSSL_PROVIDER_unload(legacy);
    if (base) OSSL_PROVIDER_unload(base);
    OSSL_LIB_CTX_free(libctx);
  }
};

Result<std::shared_ptr<DesEcb>> DesEcb::create() {
  std::shared_ptr<DesEcb> d(new DesEcb());
  d->impl_ = std::make_unique<Impl>();
  auto& i = *d->impl_;
  i.libctx = OSSL_LIB_CTX_new();
  if (i.libctx) i.legacy = OSSL_PROVIDER_load(i.libctx, "legacy");
  if (i.legacy) i.base = OSSL_PROVIDER_load(i.libctx, "default");
  if (i.base) i.cipher = EVP_CIPHER_fetch(i.libctx, "DES-ECB", nullptr);
  if (!i.cipher) {
    ERR_clear_error();
    return Error::make("des: the legacy provider is not available");
  }
  return d;
}

DesEcb::~DesEcb() = default;

Result<std::string> DesEcb::cryptECB(std::string_view key, std::string_view data, bool encrypt) const {
  if (key.size() != 8) return errorf("crypto/des: invalid key size %d", key.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return Error::make("des: out of memory");
  std::string out(data.size() + 8, '\0');
  int n = 0, m = 0;
  const bool ok =
      EVP_CipherInit_ex2(ctx, impl_->cipher, reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                         encrypt ? 1 : 0, nullptr) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                       reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) == 1 &&
      EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) {
    ERR_clear_error();
    return Error::make("des: cipher failed");
  }
  out.resize(static_cast<size_t>(n + m));
  return out;
}

Result<std::string> pkcs5Unpad(std::string_view data, size_t blockSize) {
  if (data.empty() || data.size() % blockSize != 0) return errorf("invalid padded payload length %d", data.size());
  const auto n = static_cast<unsigned char>(data.back());
  if (n == 0 || n > blockSize) return errorf("invalid padding length %d", static_cast<int>(n));
  for (size_t i = data.size() - n; i < data.size(); ++i)
    if (static_cast<unsigned char>(data[i]) != n) return Error::make("invalid padding");
  return std::string(data.substr(0, data.size() - n));
}

Result<std::string> tencentDESEncryptHex(const DesEcb& des, std::string_view plain, std::string_view key) {
  std::string padded(plain);
  const size_t n = 8 - plain.size() % 8;
  padded.append(n, static_cast<char>(n));
  auto enc = des.cryptECB(key, padded, true);
  if (!enc) return enc.error();
  static const char* const kHex = "0123456789abcdef";
  std::string hex;
  for (const char c : *enc) {
    hex += kHex[static_cast<unsigned char>(c) >> 4];
    hex += kHex[static_cast<unsigned char>(c) & 0xF];
  }
  return hex;
}

Result<std::string> tencentDESDecryptHex(const DesEcb& des, std::string_view hex, std::string_view key) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]);
    if (hi < 0) return errorf("encoding/hex: invalid byte: %q", std::string(1, hex[i]));
    if (i + 1 >= hex.size()) return Error::make("encoding/hex: odd length hex string");
    const int lo = nibble(hex[i + 1]);
    if (lo < 0) return errorf("encoding/hex: invalid byte: %q", std::string(1, hex[i + 1]));
    bytes += static_cast<char>(hi * 16 + lo);
  }
  if (key.size() != 8) return errorf("crypto/des: invalid key size %d", key.size());
  if (bytes.size() % 8 != 0) return errorf("ciphertext length %d is not a multiple of block size", bytes.size());
  auto dec = des.cryptECB(key, bytes, false);
  if (!dec) return dec.error();
  return pkcs5Unpad(*dec, 8);
}

}  // namespace corvel::vostrel::transport

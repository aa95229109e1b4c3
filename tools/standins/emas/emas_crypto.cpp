#include "tools/standins/emas/emas_crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>

namespace qirvo::standins::emas {
namespace {

using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
CtxPtr newCtx() { return CtxPtr(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }
const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::string toHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool fromHex(const std::string& hex, std::string& out) {
  out.clear();
  if (hex.empty() || hex.size() % 2) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      out.clear();
      return false;
    }
    out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), u(bytes), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string canonicalForm(const std::map<std::string, std::string>& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    if (k == "s" || k.empty() || v.empty()) continue;
    out += (out.empty() ? "" : "&") + k + "=" + v;
  }
  return out;
}

std::string hmacSha256Hex(const std::string& keyText, const std::string& message) {
  std::string key;
  if (!fromHex(keyText, key)) key = keyText;
  unsigned char md[32];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), u(message), message.size(), md, &n);
  return toHex(std::string(reinterpret_cast<char*>(md), n));
}

std::string cbcEncryptHex(const std::string& key, const std::string& iv, const std::string& plain) {
  auto c = newCtx();
  std::string out(plain.size() + 32, '\0');
  int n = 0, m = 0;
  EVP_EncryptInit_ex(c.get(), EVP_aes_128_cbc(), nullptr, u(key), u(iv));  // OpenSSL pads with PKCS#7
  EVP_EncryptUpdate(c.get(), reinterpret_cast<unsigned char*>(out.data()), &n, u(plain), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &m);
  out.resize(static_cast<size_t>(n + m));
  return toHex(iv + out);
}

std::string gcmEncryptHex(const std::string& key, const std::string& nonce, const std::string& plain) {
  auto c = newCtx();
  std::string out(plain.size(), '\0');
  unsigned char tag[16];
  int n = 0, m = 0;
  EVP_EncryptInit_ex(c.get(), EVP_aes_128_gcm(), nullptr, u(key), u(nonce));
  EVP_EncryptUpdate(c.get(), reinterpret_cast<unsigned char*>(out.data()), &n, u(plain), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(c.get(), nullptr, &m);
  EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, 16, tag);
  return toHex(nonce + out + std::string(reinterpret_cast<char*>(tag), 16));
}

bool cbcDecrypt(const std::string& key, const std::string& data, std::string& plain) {
  if (data.size() < 32 || data.size() % 16) return false;
  auto c = newCtx();
  plain.assign(data.size(), '\0');
  int n = 0, m = 0;
  if (!EVP_DecryptInit_ex(c.get(), EVP_aes_128_cbc(), nullptr, u(key), u(data)) ||
      !EVP_DecryptUpdate(c.get(), reinterpret_cast<unsigned char*>(plain.data()), &n, u(data) + 16,
                         static_cast<int>(data.size() - 16)) ||
      !EVP_DecryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(plain.data()) + n, &m))
    return false;
  plain.resize(static_cast<size_t>(n + m));
  return true;
}

bool gcmOpen(const std::string& key, const std::string& data, std::string& plain) {
  if (data.size() < 28) return false;
  auto c = newCtx();
  const size_t len = data.size() - 28;
  plain.assign(len, '\0');
  std::string tag = data.substr(data.size() - 16);
  int n = 0, m = 0;
  if (!EVP_DecryptInit_ex(c.get(), EVP_aes_128_gcm(), nullptr, u(key), u(data)) ||
      !EVP_DecryptUpdate(c.get(), reinterpret_cast<unsigned char*>(plain.data()), &n, u(data) + 12, static_cast<int>(len)) ||
      !EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) ||
      EVP_DecryptFinal_ex(c.get(), nullptr, &m) <= 0)
    return false;
  return true;
}

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n));
  return out;
}

}  // namespace qirvo::standins::emas

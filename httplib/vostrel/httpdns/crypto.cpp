#include "httplib/vostrel/httpdns/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>

#include "httplib/common/json.h"

namespace corvel::httpdns {
namespace {

constexpr size_t kBlock = 16;
constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct CipherCtx {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(c); }
};

const Error& cipherError() {
  static const Error& e = *new Error(Error::make("cipher: message authentication failed"));  // never destroyed
  return e;
}

}  // namespace

RandomSource secureRandom() {
  return [](uint8_t* p, size_t n) {
    if (RAND_bytes(p, static_cast<int>(n)) != 1) std::abort();  // no secure randomness: nothing is safe to send
  };
}

std::string hexEncode(const uint8_t* p, size_t n) {
  static const char* const digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

Result<Bytes> hexDecode(std::string_view text) {
  // The offending byte is not named: the text is a key.
  for (size_t i = 0; i < text.size(); ++i) {
    if (hexValue(text[i]) < 0) return errorf("encoding/hex: invalid byte at offset %d", static_cast<int64_t>(i));
  }
  if (text.size() % 2) return Error::make("encoding/hex: odd length hex string");
  Bytes out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<uint8_t>(hexValue(text[2 * i]) << 4 | hexValue(text[2 * i + 1]));
  return out;
}

Result<Bytes> base64Decode(std::string_view text) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4) return Error::make("illegal base64 data: length is not a multiple of 4");
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        if (i + 4 != text.size() || k < 2) return errorf("illegal base64 data at input byte %d", static_cast<int64_t>(i + k));
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad) return errorf("illegal base64 data at input byte %d", static_cast<int64_t>(i + k));
      const size_t pos = alphabet.find(c);
      if (pos == std::string_view::npos) return errorf("illegal base64 data at input byte %d", static_cast<int64_t>(i + k));
      v[k] = static_cast<int>(pos);
    }
    const uint32_t n = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(n >> 8 & 0xff));
    if (pad < 1) out.push_back(static_cast<uint8_t>(n & 0xff));
  }
  return out;
}

std::string base64Encode(const Bytes& b) {
  static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < b.size(); i += 3) {
    const uint32_t n = static_cast<uint32_t>(b[i]) << 16 | (i + 1 < b.size() ? b[i + 1] << 8 : 0) |
                       (i + 2 < b.size() ? b[i + 2] : 0);
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += i + 1 < b.size() ? alphabet[n >> 6 & 63] : '=';
    out += i + 2 < b.size() ? alphabet[n & 63] : '=';
  }
  return out;
}

std::string canonicalSignString(const Params& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    if (name.empty() || value.empty() || name == "s") continue;
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

Result<Bytes> decodeSecretKey(std::string_view key) {
  const std::string k = trimSpace(key);
  if (k.empty()) return Error::make("empty secret key");
  if (auto hex = hexDecode(k)) return *hex;
  return Bytes(k.begin(), k.end());
}

Result<std::string> generateSignature(std::string_view key, const Params& params) {
  auto k = decodeSecretKey(key);
  if (!k) return k.error();
  const std::string text = canonicalSignString(params);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!HMAC(EVP_sha256(), k->data(), static_cast<int>(k->size()), reinterpret_cast<const unsigned char*>(text.data()),
            text.size(), md, &n))
    return Error::make("hmac: signing failed");
  return hexEncode(md, n);
}

namespace {
std::string queryEscape(std::string_view s) {
  static const char* const digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}
}  // namespace

std::string encodeQuery(const Params& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    if (name.empty() || value.empty()) continue;
    if (!out.empty()) out += '&';
    out += queryEscape(name);
    out += '=';
    out += queryEscape(value);
  }
  std::string result;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out.compare(i, 3, "%2C") == 0) {
      result += ',';
      i += 2;
    } else {
      result += out[i];
    }
  }
  return result;
}

Result<Bytes> decodeDataSecretKey(std::string_view key) {
  const std::string k = trimSpace(key);
  if (k.empty()) return Error::make("empty data secret key");
  auto bytes = hexDecode(k);
  if (!bytes) return bytes.error();
  if (bytes->size() != 16) return Error::make("data secret key must be 16 bytes after decoding");
  return bytes;
}

Result<std::string> encryptRequestPayload(ResolveDataMode mode, std::string_view dataKey, const Params& inner,
                                          const RandomSource& random) {
  if (mode == ResolveDataMode::plain) return std::string();
  if (mode != ResolveDataMode::aesCbc128 && mode != ResolveDataMode::aesGcm128)
    return errorf("unsupported resolve data mode %d", static_cast<int>(mode));
  auto key = decodeDataSecretKey(dataKey);
  if (!key) return key.error();
  Json obj = Json::object();
  for (const auto& [name, value] : inner) obj[name] = value;
  const std::string plain = writeJson(obj);

  CipherCtx ctx;
  if (mode == ResolveDataMode::aesCbc128) {
    Bytes iv(kBlock);
    random(iv.data(), iv.size());
    const size_t pad = kBlock - plain.size() % kBlock;
    Bytes padded(plain.begin(), plain.end());
    padded.insert(padded.end(), pad, static_cast<uint8_t>(pad));
    Bytes out(iv);
    out.resize(kBlock + padded.size());
    int n = 0;
    if (!EVP_EncryptInit_ex(ctx.c, EVP_aes_128_cbc(), nullptr, key->data(), iv.data()) ||
        !EVP_CIPHER_CTX_set_padding(ctx.c, 0) ||
        !EVP_EncryptUpdate(ctx.c, out.data() + kBlock, &n, padded.data(), static_cast<int>(padded.size())))
      return Error::make("aes: encryption failed");
    return hexEncode(out);
  }
  Bytes nonce(kNonce);
  random(nonce.data(), nonce.size());
  Bytes out(nonce);
  out.resize(kNonce + plain.size() + kTag);
  int n = 0, m = 0;
  if (!EVP_EncryptInit_ex(ctx.c, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) ||
      !EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonce), nullptr) ||
      !EVP_EncryptInit_ex(ctx.c, nullptr, nullptr, key->data(), nonce.data()) ||
      !EVP_EncryptUpdate(ctx.c, out.data() + kNonce, &n, reinterpret_cast<const uint8_t*>(plain.data()),
                         static_cast<int>(plain.size())) ||
      !EVP_EncryptFinal_ex(ctx.c, out.data() + kNonce + n, &m) ||
      !EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag), out.data() + kNonce + plain.size()))
    return Error::make("aes: encryption failed");
  return hexEncode(out);
}

Result<Bytes> pkcs7Unpad(const Bytes& data, size_t blockSize) {
  if (data.empty() || data.size() % blockSize) return Error::make("invalid padded payload length");
  const size_t n = data.back();
  if (n == 0 || n > blockSize || n > data.size()) return Error::make("invalid padding size");
  for (size_t i = data.size() - n; i < data.size(); ++i)
    if (data[i] != n) return Error::make("invalid padding bytes");
  return Bytes(data.begin(), data.end() - static_cast<std::ptrdiff_t>(n));
}

Result<Bytes> decryptResponsePayload(uint8_t mode, std::string_view dataKey, std::string_view text) {
  auto key = decodeDataSecretKey(dataKey);
  if (!key) return key.error();
  if (mode != 1 && mode != 2) return errorf("unsupported resolve data mode %d", static_cast<int>(mode));
  auto raw = base64Decode(text);
  if (!raw) return raw.error();
  CipherCtx ctx;
  if (mode == 1) {
    if (raw->size() < kBlock || raw->size() % kBlock) return Error::make("invalid AES-CBC payload length");
    Bytes plain(raw->size() - kBlock);
    int n = 0;
    if (!EVP_DecryptInit_ex(ctx.c, EVP_aes_128_cbc(), nullptr, key->data(), raw->data()) ||
        !EVP_CIPHER_CTX_set_padding(ctx.c, 0) ||
        !EVP_DecryptUpdate(ctx.c, plain.data(), &n, raw->data() + kBlock, static_cast<int>(plain.size())))
      return Error::make("aes: decryption failed");
    return pkcs7Unpad(plain, kBlock);
  }
  if (raw->size() < kNonce) return Error::make("invalid AES-GCM payload length");
  const size_t sealed = raw->size() - kNonce;
  if (sealed < kTag) return cipherError();
  Bytes plain(sealed - kTag);
  Bytes tag(raw->end() - kTag, raw->end());
  int n = 0, m = 0;
  if (!EVP_DecryptInit_ex(ctx.c, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) ||
      !EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonce), nullptr) ||
      !EVP_DecryptInit_ex(ctx.c, nullptr, nullptr, key->data(), raw->data()) ||
      !EVP_DecryptUpdate(ctx.c, plain.data(), &n, raw->data() + kNonce, static_cast<int>(plain.size())) ||
      !EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag), tag.data()) ||
      EVP_DecryptFinal_ex(ctx.c, plain.data() + n, &m) <= 0)
    return cipherError();
  return plain;
}

}  // namespace corvel::httpdns

#include "httplib/client/bridge_codec.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <sys/random.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace corvel {
namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// The system's secure random source.
bool systemRandom(uint8_t* out, size_t n) {
  while (n > 0) {
    const ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return RAND_bytes(out, static_cast<int>(n)) == 1;
    }
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// Counts forks: a child must not hand out the nonces its parent had drawn but
// not yet used, or both would seal with the same nonce under the same key.
std::atomic<uint64_t> gForks{0};

// Nonces drawn from the system a batch at a time, one system call for many
// frames; every byte is handed out once.
bool drawNonce(uint8_t* out) {
  static const bool registered = [] {
    pthread_atfork(nullptr, nullptr, [] { gForks.fetch_add(1, std::memory_order_relaxed); });
    return true;
  }();
  (void)registered;
  struct Batch {
    std::array<uint8_t, 32 * kNonceSize> bytes;
    size_t used = 32 * kNonceSize;
    uint64_t forks = 0;
  };
  thread_local Batch batch;
  const uint64_t forks = gForks.load(std::memory_order_relaxed);
  if (batch.used == batch.bytes.size() || batch.forks != forks) {
    if (!systemRandom(batch.bytes.data(), batch.bytes.size())) return false;
    batch.used = 0;
    batch.forks = forks;
  }
  std::memcpy(out, batch.bytes.data() + batch.used, kNonceSize);
  std::memset(batch.bytes.data() + batch.used, 0, kNonceSize);
  batch.used += kNonceSize;
  return true;
}

constexpr int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

struct BridgeCodec::KeyedCipher {
  CipherCtx keyed;
  bool ok = false;
  // Tells this cipher's contexts in the threads' caches from those of a cipher
  // that lived at the same address before.
  const uint64_t serial = nextSerial();
  KeyedCipher(const BridgeKey& key, bool encrypt) {
    EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    ok = aes && keyed.ctx && EVP_CipherInit_ex(keyed.ctx, aes, nullptr, key.data(), nullptr, encrypt ? 1 : 0) == 1;
    EVP_CIPHER_free(aes);
  }
  // A context with the key, ready for a frame's nonce. Each thread keeps the
  // contexts of the ciphers it used last, so a frame costs a new nonce rather
  // than a copy of the keyed context (the key schedule stays).
  EVP_CIPHER_CTX* start(const uint8_t* nonce) const {
    if (!ok) return nullptr;
    struct Slot {
      uint64_t serial = 0;
      CipherCtx c;
    };
    thread_local std::array<Slot, 4> slots;
    thread_local size_t nextSlot = 0;
    Slot* slot = nullptr;
    for (auto& s : slots)
      if (s.serial == serial) slot = &s;
    if (!slot) {
      slot = &slots[nextSlot++ % slots.size()];
      slot->serial = 0;
      if (!slot->c.ctx || EVP_CIPHER_CTX_copy(slot->c.ctx, keyed.ctx) != 1) return nullptr;
      slot->serial = serial;
    }
    if (EVP_CipherInit_ex(slot->c.ctx, nullptr, nullptr, nullptr, nonce, -1) != 1) {
      slot->serial = 0;  // copied afresh next time
      return nullptr;
    }
    return slot->c.ctx;
  }

 private:
  static uint64_t nextSerial() {
    static std::atomic<uint64_t> counter{0};
    return ++counter;
  }
};

Result<std::vector<uint8_t>> decodeHexManual(std::string_view text) {
  if (text.size() % 2 != 0) return Error::make("codec: odd hex length");
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return Error::make("codec: invalid hex");
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

Result<BridgeKey> deriveKey(const std::vector<uint8_t>& secret, std::string_view label) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) return Error::make("codec: HKDF unavailable");
  EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (!kctx) return Error::make("codec: HKDF unavailable");
  char digest[] = "SHA256";
  // No salt: HKDF then uses a string of zero bytes of the hash length.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(secret.data()), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(label.data()), label.size()),
      OSSL_PARAM_construct_end(),
  };
  BridgeKey key{};
  const int ok = EVP_KDF_derive(kctx, key.data(), key.size(), params);
  EVP_KDF_CTX_free(kctx);
  if (ok != 1) return Error::make("codec: key derivation failed");
  return key;
}

std::string base64Encode(const uint8_t* data, size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Two characters per twelve bits: a group of three bytes takes two look-ups.
  static constexpr auto kPairs = [] {
    std::array<std::array<char, 2>, 4096> t{};
    for (size_t v = 0; v < t.size(); ++v) t[v] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
    return t;
  }();
  std::string out(4 * ((n + 2) / 3), '\0');
  char* o = out.data();
  size_t i = 0;
  for (; i + 3 <= n; i += 3, o += 4) {
    const uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
    std::memcpy(o, kPairs[v >> 12].data(), 2);
    std::memcpy(o + 2, kPairs[v & 4095].data(), 2);
  }
  if (const size_t rest = n - i; rest > 0) {
    const uint32_t v = uint32_t{data[i]} << 16 | (rest == 2 ? uint32_t{data[i + 1]} << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
  return out;
}

Result<std::vector<uint8_t>> base64Decode(std::string_view text) {
  // 0..63: the sextet; 64: a line break, skipped; 65: padding; 255: not base64.
  static constexpr auto kTable = [] {
    std::array<uint8_t, 256> t{};
    t.fill(255);
    for (int c = 0; c < 256; ++c)
      if (const int v = base64Value(static_cast<char>(c)); v >= 0) t[c] = static_cast<uint8_t>(v);
    t['\r'] = t['\n'] = 64;
    t['='] = 65;
    return t;
  }();
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t n = 0;
  uint32_t acc = 0;
  int have = 0;    // sextets in acc
  int padding = 0;
  // Whole groups of four plain sextets go at once; the loop below takes the
  // rest (the last group, padding, line breaks, errors) a character at a time.
  size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  while (i + 8 <= text.size()) {
    const uint32_t a = kTable[p[i]], b = kTable[p[i + 1]], c = kTable[p[i + 2]], d = kTable[p[i + 3]];
    if ((a | b | c | d) >= 64) break;
    const uint32_t v = a << 18 | b << 12 | c << 6 | d;
    out[n++] = static_cast<uint8_t>(v >> 16);
    out[n++] = static_cast<uint8_t>(v >> 8);
    out[n++] = static_cast<uint8_t>(v);
    i += 4;
  }
  for (const char c : text.substr(i)) {
    const uint8_t v = kTable[static_cast<unsigned char>(c)];
    if (v < 64) {
      if (padding > 0) return Error::make("codec: invalid base64");
      acc = acc << 6 | v;
      if (++have == 4) {
        out[n++] = static_cast<uint8_t>(acc >> 16);
        out[n++] = static_cast<uint8_t>(acc >> 8);
        out[n++] = static_cast<uint8_t>(acc);
        acc = 0;
        have = 0;
      }
    } else if (v == 65) {
      if (++padding > 2) return Error::make("codec: invalid base64");
    } else if (v != 64) {
      return Error::make("codec: invalid base64");
    }
  }
  // What is left must be a group closed by exactly the padding it needs.
  if (have == 2 && padding == 2) {
    out[n++] = static_cast<uint8_t>(acc >> 4);
  } else if (have == 3 && padding == 1) {
    out[n++] = static_cast<uint8_t>(acc >> 10);
    out[n++] = static_cast<uint8_t>(acc >> 2);
  } else if (have != 0 || padding != 0) {
    return Error::make("codec: invalid base64");
  }
  out.resize(n);
  return out;
}

BridgeCodec BridgeCodec::fromSecret(std::string_view hexSecret, Side side) {
  BridgeCodec codec;
  if (hexSecret.empty()) return codec;
  auto secret = decodeHexManual(hexSecret);
  if (!secret || secret->empty()) return codec;
  auto requestKey = deriveKey(*secret, kBridgeRequestLabel);
  auto responseKey = deriveKey(*secret, kBridgeResponseLabel);
  if (!requestKey || !responseKey) return codec;
  const bool library = side == Side::library;
  codec.openKey_ = library ? *requestKey : *responseKey;
  codec.sealKey_ = library ? *responseKey : *requestKey;
  // The cipher must be set up before the codec goes on.
  codec.openCipher_ = std::make_shared<const KeyedCipher>(codec.openKey_, false);
  codec.sealCipher_ = std::make_shared<const KeyedCipher>(codec.sealKey_, true);
  if (!codec.openCipher_->ok || !codec.sealCipher_->ok) return BridgeCodec();
  codec.enabled_ = true;
  return codec;
}

Result<std::string> BridgeCodec::open(std::string_view frame) const {
  if (!enabled_) return std::string(frame);
  auto bytes = base64Decode(frame);
  if (!bytes) return Error::make("codec: invalid base64");
  if (bytes->size() < kNonceSize + kTagSize) return Error::make("codec: ciphertext too short");
  const uint8_t* nonce = bytes->data();
  const uint8_t* cipher = nonce + kNonceSize;
  const size_t cipherLen = bytes->size() - kNonceSize - kTagSize;
  const uint8_t* tag = cipher + cipherLen;
  std::string plain(cipherLen, '\0');
  int len = 0;
  const auto failed = [] { return Error::make("codec: authentication failed"); };
  EVP_CIPHER_CTX* ctx = openCipher_->start(nonce);
  if (!ctx) return failed();
  if (cipherLen > 0 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, cipher,
                        static_cast<int>(cipherLen)) != 1)
    return failed();
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, const_cast<uint8_t*>(tag)) != 1) return failed();
  int finalLen = 0;
  if (EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &finalLen) != 1)
    return failed();
  return plain;
}

Result<std::string> BridgeCodec::seal(std::string_view text) const {
  if (!enabled_) return std::string(text);
  std::vector<uint8_t> out(kNonceSize + text.size() + kTagSize);
  const bool drawn = nonceSource_ ? nonceSource_(out.data(), kNonceSize) : drawNonce(out.data());
  if (!drawn) return Error::make("codec: random source failed");
  int len = 0, finalLen = 0;
  const auto failed = [] { return Error::make("codec: sealing failed"); };
  EVP_CIPHER_CTX* ctx = sealCipher_->start(out.data());
  if (!ctx) return failed();
  if (!text.empty() && EVP_EncryptUpdate(ctx, out.data() + kNonceSize, &len,
                                         reinterpret_cast<const unsigned char*>(text.data()),
                                         static_cast<int>(text.size())) != 1)
    return failed();
  if (EVP_EncryptFinal_ex(ctx, out.data() + kNonceSize + len, &finalLen) != 1) return failed();
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + kNonceSize + text.size()) != 1)
    return failed();
  return base64Encode(out.data(), out.size());
}

}  // namespace corvel

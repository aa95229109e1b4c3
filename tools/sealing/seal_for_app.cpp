/*
 * Seals a text for the holder of an RSA private key with OpenSSL, and makes and trims the JWK keys
 * this needs. sealForApp imports the public key, draws a fresh AES key and nonce, wraps that key
 * with RSA-OAEP, encrypts the text with AES-GCM and joins the parts. makeKeyPair goes the other
 * way, from an OpenSSL key to JWK text. No state is kept between calls, and a step that fails
 * throws through fail().
 */
#include "tools/sealing/seal_for_app.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

namespace qirvo::sealing {

namespace {

using Bytes = std::vector<unsigned char>;

// These deleters let unique_ptr own the OpenSSL handles, so a throw from fail() halfway through a
// function still frees them.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("sealForApp: " + what); }

// One or two bytes left over become two or three characters, with no "=" added. The single byte
// 0xFF gives v = 0xFF0000, whose top two 6-bit groups are 63 and 48: "_w".
std::string base64Url(const Bytes& in) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    for (int s : {18, 12, 6, 0}) out += alphabet[(v >> s) & 63];
  }
  if (i + 1 == in.size()) {
    const unsigned v = in[i] << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
  } else if (i + 2 == in.size()) {
    const unsigned v = (in[i] << 16) | (in[i + 1] << 8);
    for (int s : {18, 12, 6}) out += alphabet[(v >> s) & 63];
  }
  return out;
}

// Collects six bits per character and emits a byte once eight are there. "AQAB" has the values 0,
// 16, 0, 1 and comes out as 01 00 01, which is 65537. Bits left at the end are dropped, and "+" or
// "/" of plain base64 is refused.
Bytes fromBase64Url(const std::string& text) {
  Bytes out;
  unsigned v = 0;
  int bits = 0;
  for (char c : text) {
    int d;
    if (c >= 'A' && c <= 'Z') d = c - 'A';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
    else if (c >= '0' && c <= '9') d = c - '0' + 52;
    else if (c == '-') d = 62;
    else if (c == '_') d = 63;
    else if (c == '=') break;
    else fail("bad base64url in the key");
    v = (v << 6) | unsigned(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((v >> bits) & 0xff));
    }
  }
  return out;
}

Bytes bnBytes(const EVP_PKEY* key, const char* name) {
  BIGNUM* raw = nullptr;
  // With raw null, OpenSSL allocates the BIGNUM and the caller must free it, hence the Bn around
  // it.
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) fail(std::string("no key parameter ") + name);
  Bn bn(raw);
  Bytes out(size_t(BN_num_bytes(bn.get())));
  BN_bn2bin(bn.get(), out.data());
  return out;
}

nlohmann::json parseRsaJwk(const std::string& jwkText) {
  nlohmann::json jwk;
  try {
    jwk = nlohmann::json::parse(jwkText);
  } catch (const nlohmann::json::exception&) {
    fail("the public key is not JSON");
  }
  // is_object comes first because value() throws on other JSON types. Callers index n and e of a
  // const object, which is only valid because both are known to exist after this check.
  if (!jwk.is_object() || jwk.value("kty", "") != "RSA" || !jwk.contains("n") || !jwk["n"].is_string() ||
      !jwk.contains("e") || !jwk["e"].is_string())
    fail("the public key is no RSA JWK");
  return jwk;
}

Pkey importPublic(const std::string& jwkText) {
  const nlohmann::json jwk = parseRsaJwk(jwkText);
  const Bytes n = fromBase64Url(jwk["n"].get<std::string>());
  const Bytes e = fromBase64Url(jwk["e"].get<std::string>());
  // The builder keeps pointers to bn and be until OSSL_PARAM_BLD_to_param copies them, so both
  // must live past that call.
  Bn bn(BN_bin2bn(n.data(), int(n.size()), nullptr)), be(BN_bin2bn(e.data(), int(e.size()), nullptr));
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  if (!bn || !be || !bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, be.get()) != 1)
    fail("key parameters");
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()), OSSL_PARAM_free);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
    fail("the public key does not import");
  return Pkey(raw);
}

Bytes random(size_t n) {
  Bytes out(n);
  if (RAND_bytes(out.data(), int(n)) != 1) fail("no random bytes");
  return out;
}

}  // namespace

KeyPair makeKeyPair(int bits) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0 ||
      EVP_PKEY_generate(ctx.get(), &raw) <= 0)
    fail("no key pair");
  Pkey key(raw);
  nlohmann::ordered_json pub = {{"kty", "RSA"}, {"alg", "RSA-OAEP-256"}, {"use", "enc"},
                                {"n", base64Url(bnBytes(key.get(), OSSL_PKEY_PARAM_RSA_N))},
                                {"e", base64Url(bnBytes(key.get(), OSSL_PKEY_PARAM_RSA_E))}};
  nlohmann::ordered_json priv = pub;
  const std::pair<const char*, const char*> members[] = {
      {"d", OSSL_PKEY_PARAM_RSA_D},          {"p", OSSL_PKEY_PARAM_RSA_FACTOR1},
      {"q", OSSL_PKEY_PARAM_RSA_FACTOR2},    {"dp", OSSL_PKEY_PARAM_RSA_EXPONENT1},
      {"dq", OSSL_PKEY_PARAM_RSA_EXPONENT2}, {"qi", OSSL_PKEY_PARAM_RSA_COEFFICIENT1}};
  for (const auto& [member, param] : members) priv[member] = base64Url(bnBytes(key.get(), param));
  return {priv.dump(), pub.dump()};
}

std::string sealForApp(const std::string& appPublicJwk, const std::string& plaintext) {
  const Pkey pub = importPublic(appPublicJwk);
  // GCM must not see the same key and nonce twice, so both are drawn anew on each call; sealing
  // one text twice gives different results.
  const Bytes aesKey = random(32);
  const Bytes nonce = random(12);

  // Only the 32-byte key goes through RSA, as OAEP with SHA-256 under a 2048-bit key takes at most
  // 256 - 2*32 - 2 = 190 bytes. The reader must use SHA-256 for both the OAEP hash and MGF1.
  PkeyCtx wrap(EVP_PKEY_CTX_new_from_pkey(nullptr, pub.get(), nullptr));
  if (!wrap || EVP_PKEY_encrypt_init(wrap.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(wrap.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(wrap.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(wrap.get(), EVP_sha256()) <= 0)
    fail("RSA-OAEP set-up");
  size_t wrappedLen = 0;
  if (EVP_PKEY_encrypt(wrap.get(), nullptr, &wrappedLen, aesKey.data(), aesKey.size()) <= 0) fail("RSA-OAEP");
  Bytes wrapped(wrappedLen);
  if (EVP_PKEY_encrypt(wrap.get(), wrapped.data(), &wrappedLen, aesKey.data(), aesKey.size()) <= 0) fail("RSA-OAEP");
  wrapped.resize(wrappedLen);

  Cipher c(EVP_CIPHER_CTX_new());
  Bytes body(plaintext.size() + 16);
  int n = 0, tail = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(plaintext.data());
  // The cipher is chosen first without a key so that the nonce length is set before key and nonce
  // go in. The tag exists only after EncryptFinal and is put straight behind the ciphertext: 5
  // bytes of text give n = 5, tail = 0 and a 21-byte body.
  if (!c || EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(c.get(), nullptr, nullptr, aesKey.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(c.get(), body.data(), &n, in, int(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(c.get(), body.data() + n, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, 16, body.data() + n + tail) != 1)
    fail("AES-GCM");
  body.resize(size_t(n + tail) + 16);
  return base64Url(wrapped) + "." + base64Url(nonce) + "." + base64Url(body);
}

std::string publicJwkOf(const std::string& rsaJwk) {
  const nlohmann::json jwk = parseRsaJwk(rsaJwk);
  // Members are picked by name instead of deleting the private ones, so an unexpected member of
  // the input is left out too.
  nlohmann::ordered_json out = {{"kty", "RSA"}};
  for (const char* member : {"alg", "use"})
    if (jwk.contains(member) && jwk[member].is_string()) out[member] = jwk[member];
  out["n"] = jwk["n"];
  out["e"] = jwk["e"];
  return out.dump();
}

}  // namespace qirvo::sealing

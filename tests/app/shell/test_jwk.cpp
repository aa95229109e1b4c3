#include "tests/app/shell/test_jwk.h"

#include <QByteArray>
#include <memory>
#include <nlohmann/json.hpp>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <stdexcept>

namespace qirvo::test {

namespace {

std::string b64u(EVP_PKEY* key, const char* param) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, param, &bn) != 1) throw std::runtime_error("missing RSA parameter");
  QByteArray bytes(BN_num_bytes(bn), Qt::Uninitialized);
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
  BN_clear_free(bn);
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

}  // namespace

JwkPair generateJwkPair() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
  if (!key) throw std::runtime_error("RSA key generation failed");
  nlohmann::ordered_json pub = {{"kty", "RSA"}, {"use", "enc"}, {"alg", "RSA-OAEP-256"},
                                {"n", b64u(key.get(), OSSL_PKEY_PARAM_RSA_N)},
                                {"e", b64u(key.get(), OSSL_PKEY_PARAM_RSA_E)}};
  nlohmann::ordered_json priv = {{"kty", "RSA"},
                                 {"use", "enc"},
                                 {"alg", "RSA-OAEP-256"},
                                 {"d", b64u(key.get(), OSSL_PKEY_PARAM_RSA_D)},
                                 {"n", pub["n"]},
                                 {"e", pub["e"]},
                                 {"p", b64u(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1)},
                                 {"q", b64u(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2)},
                                 {"dp", b64u(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1)},
                                 {"dq", b64u(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2)},
                                 {"qi", b64u(key.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1)}};
  return {QString::fromStdString(priv.dump()), QString::fromStdString(pub.dump())};
}

}  // namespace qirvo::test

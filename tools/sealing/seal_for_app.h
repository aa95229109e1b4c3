#pragma once
// Sealed values as the backend and the release build make them for the app
// (domain-discovery answers, the built-in asset manifest, sealed fixtures): a
// fresh AES-256-GCM key wraps the text, the app's RSA-OAEP-256 public key (a
// JWK) wraps that key, and the three parts travel as base64url without
// padding, joined by ".": wrapped key, nonce, ciphertext with its tag. Written
// apart from the app's own code, so tests check one against the other; the
// build tools and the stand-ins share this one implementation.
//
//   KeyPair pair = makeKeyPair();                          // tests make their own
//   std::string sealed = sealForApp(pair.publicJwk, "{\"h\":\"https://x\"}");
#include <stdexcept>
#include <string>

namespace qirvo::sealing {

struct KeyPair {
  std::string privateJwk;  // kty RSA with n, e, d, p, q, dp, dq, qi
  std::string publicJwk;   // kty RSA with n, e
};

// A new 2048-bit RSA key pair as JWK texts (alg RSA-OAEP-256, use enc).
KeyPair makeKeyPair(int bits = 2048);

// Throws std::runtime_error for a key that does not import or a failed primitive.
// A private JWK serves as well: only its public members are read.
std::string sealForApp(const std::string& appPublicJwk, const std::string& plaintext);

// The public members (kty, alg, use, n, e) of an RSA JWK, public or private, as
// compact JSON; throws std::runtime_error for a text that is no RSA JWK.
std::string publicJwkOf(const std::string& rsaJwk);

}  // namespace qirvo::sealing

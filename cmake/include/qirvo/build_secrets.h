#pragma once
// Build-time constants. The secret values come from files outside the repository
// (QIRVO_SECRETS_DIR); development builds generate their own.
#include <string_view>

namespace qirvo::build {

std::string_view appPrivateKeyJwk();  // the app's RSA-OAEP-256 private key, JWK text
std::string_view peerPublicKeyJwk();  // public key of whoever reads sealed log values, JWK text
std::string_view bridgeSecret();      // shared secret of the bridge codec with the HTTP library
std::string_view appVersion();        // "0.17.5"

}  // namespace qirvo::build

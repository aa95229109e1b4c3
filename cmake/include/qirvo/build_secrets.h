#pragma once
// Build-time constants. The secret values come from files outside the repository
// (QIRVO_SECRETS_DIR); development builds generate their own. The build's
// identity (commit, target, channel, build time) comes from CMake settings.
#include <cstdint>
#include <string>
#include <string_view>

namespace qirvo::build {

std::string_view appPrivateKeyJwk();  // the app's RSA-OAEP-256 private key, JWK text
std::string_view peerPublicKeyJwk();  // public key of whoever reads sealed log values, JWK text
std::string_view bridgeSecret();      // shared secret of the bridge codec with the HTTP library
std::string_view crashReportKey();     // the crash-reporting project's public key, hexadecimal
std::string_view crashReportDomain();  // the crash-reporting service's domain (the host after its first label)
std::string_view appVersion();        // "0.17.5"

std::string_view gitCommitHash();        // "22a756ce"
std::string_view artifactTarget();       // "macos-amd64"
std::string_view distributionChannel();  // "" for the ordinary release
std::int64_t distBuildTimeMs();          // the build time, milliseconds since the epoch

// "qirvo_vpn@<version>+<commit>", the crash reports' release.
std::string release();
// "macos-<build time>", the crash reports' dist.
std::string dist();

}  // namespace qirvo::build

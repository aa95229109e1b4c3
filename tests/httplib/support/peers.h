#pragma once
// Loopback peers the Corvel tests share.
#include <memory>
#include <string>

#include "tests/support/peer_server.h"

namespace qirvo::test {

// nginx over TLS (test CA certificate for localhost and 127.0.0.1) with HTTP/1.1
// and HTTP/2: /proto answers the protocol, /multi a repeated header, /missing 404,
// /files/ serves peer->dir()/files (gzip on).
std::unique_ptr<PeerServer> tlsNginx();
std::string tlsUrl(const PeerServer& nginx, const std::string& path);

}  // namespace qirvo::test

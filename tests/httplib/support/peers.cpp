#include "tests/httplib/support/peers.h"

#include <filesystem>

#include "tests/support/test_ca.h"

namespace qirvo::test {

std::unique_ptr<PeerServer> tlsNginx() {
  auto cert = TestCa::instance().issue({"localhost", "127.0.0.1"});
  auto peer = PeerServer::nginx(
      "server {\n"
      "  listen 127.0.0.1:{PORT0} ssl http2;\n"
      "  ssl_certificate " + cert.certPem.string() + ";\n"
      "  ssl_certificate_key " + cert.keyPem.string() + ";\n"
      "  gzip on; gzip_min_length 1; gzip_types application/octet-stream;\n"
      "  location = /proto { return 200 \"$server_protocol\"; }\n"
      "  location = /multi { add_header X-Multi a; add_header X-Multi b; return 200 \"multi\"; }\n"
      "  location = /missing { return 404 \"nothing here\"; }\n"
      "  location /files/ { alias {DIR}/files/; }\n"
      "}\n");
  std::filesystem::create_directories(peer->dir() / "files");
  return peer;
}

std::string tlsUrl(const PeerServer& nginx, const std::string& path) {
  return "https://localhost:" + std::to_string(nginx.port()) + path;
}

}  // namespace qirvo::test

#include "httplib/vostrel/core/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace corvel::vostrel {

bool isIpLiteral(std::string_view host) {
  const std::string h(host);
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

TrustStoreProvider trustStoreFromPem(std::string pem) {
  return [pem = std::move(pem)]() -> X509_STORE* {
    X509_STORE* store = X509_STORE_new();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, cert);
      X509_free(cert);
    }
    ERR_clear_error();
    BIO_free(bio);
    return store;
  };
}

Error configureClientTlsContext(SSL_CTX* raw, const TrustStoreProvider& trust, bool insecureSkipVerify) {
  if (!raw) return Error::make("tls: cannot create context");
  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(raw, TLS1_3_VERSION);
  // Never the system's store: the provider's, or an empty one.
  X509_STORE* store = trust ? trust() : nullptr;
  SSL_CTX_set_cert_store(raw, store ? store : X509_STORE_new());
  SSL_CTX_set_verify(raw, insecureSkipVerify ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);
  return Error();
}

Error prepareTlsSession(SSL* ssl, const TlsClientSettings& settings) {
  const std::string& name = settings.serverName;
  const bool ip = isIpLiteral(name);
  if (!name.empty() && !ip && SSL_set_tlsext_host_name(ssl, name.c_str()) != 1)
    return Error::make("tls: cannot set server name");
  if (settings.insecureSkipVerify || name.empty()) return Error();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (ip) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) return Error::make("tls: invalid server address");
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) != 1)
      return Error::make("tls: invalid server name");
  }
  return Error();
}

Error tlsHandshakeError(const std::error_code& ec, SSL* ssl) {
  const long verify = ssl ? SSL_get_verify_result(ssl) : X509_V_OK;
  if (verify != X509_V_OK)
    return Error::make(std::string("tls: failed to verify certificate: ") + X509_verify_cert_error_string(verify));
  return Error::make("tls: handshake failed: " + ec.message());
}

}  // namespace corvel::vostrel

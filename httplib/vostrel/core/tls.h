#pragma once
// TLS client settings of the DNS transports. Certificates are checked against the
// trust store the library hands in (its built-in roots), never the system's.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <openssl/ssl.h>

#include "httplib/common/result.h"

namespace corvel::vostrel {

// Returns a store for one TLS context; the receiver owns the reference.
using TrustStoreProvider = std::function<X509_STORE*()>;

// A provider over the certificates of a PEM text (an empty store when none parse).
TrustStoreProvider trustStoreFromPem(std::string pem);

struct TlsClientSettings {
  bool insecureSkipVerify = false;
  std::string serverName;  // the name the certificate must be valid for (a name or an IP literal)
};

// Makes a client context speak TLS 1.2 to 1.3 and verify peers against the
// provider's store unless skipped.
Error configureClientTlsContext(SSL_CTX* ctx, const TrustStoreProvider& trust, bool insecureSkipVerify);

// Sets SNI (for names, not for IP literals) and the identity the certificate must show.
Error prepareTlsSession(SSL* ssl, const TlsClientSettings& settings);

bool isIpLiteral(std::string_view host);

// The text of a failed handshake, naming a certificate that did not verify.
Error tlsHandshakeError(const std::error_code& ec, SSL* ssl);

}  // namespace corvel::vostrel

#pragma once
// The library's only trust store: the root certificates built into it (taken from
// Debian's ca-certificates at build time). The system's store is never consulted.
#include <memory>
#include <string>
#include <string_view>

#include <openssl/x509.h>

namespace corvel {

std::string_view builtinRootsPem();

class TrustRoots {
 public:
  // The certificates of the PEM text; none when not one certificate is accepted.
  static std::shared_ptr<const TrustRoots> fromPem(std::string_view pem);
  ~TrustRoots();

  size_t count() const { return count_; }
  // A store for one TLS context; the caller owns the reference it is given.
  X509_STORE* store() const { return store_; }

 private:
  TrustRoots() = default;
  X509_STORE* store_ = nullptr;
  size_t count_ = 0;
};

}  // namespace corvel

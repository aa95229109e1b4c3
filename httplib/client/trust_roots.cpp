#include "httplib/client/trust_roots.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace corvel {

std::shared_ptr<const TrustRoots> TrustRoots::fromPem(std::string_view pem) {
  std::shared_ptr<TrustRoots> roots(new TrustRoots());
  roots->store_ = X509_STORE_new();
  if (!roots->store_) return nullptr;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return nullptr;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(roots->store_, cert) == 1) ++roots->count_;
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the text reads as an error
  if (roots->count_ == 0) return nullptr;
  return roots;
}

TrustRoots::~TrustRoots() { X509_STORE_free(store_); }

}  // namespace corvel

#include "httplib/client/trust_roots.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

namespace corvel {

void TrustRoots::read(std::string_view pem) {
  store_ = X509_STORE_new();
  if (!store_) return;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store_, cert) == 1) ++count_;
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the text reads as an error
}

std::shared_ptr<const TrustRoots> TrustRoots::fromPem(std::string_view pem) {
  std::shared_ptr<TrustRoots> roots(new TrustRoots());
  roots->read(pem);
  if (roots->count_ == 0) return nullptr;
  return roots;
}

std::shared_ptr<const TrustRoots> TrustRoots::fromPemInBackground(std::string pem, std::function<void()> onNone) {
  std::shared_ptr<TrustRoots> roots(new TrustRoots());
  roots->read_ = false;
  // The reader keeps the object alive until it is done, so it needs no join:
  // the library's runtime that owns these roots lives until the process ends.
  std::thread([self = roots, pem = std::move(pem), onNone = std::move(onNone)] {
    self->read(pem);
    if (self->count_ == 0 && onNone) onNone();
    // This thread's OpenSSL state goes before anyone learns the roots are
    // read: an exit that waited for them finds nothing of this thread left.
    OPENSSL_thread_stop();
    {
      std::lock_guard lock(self->mutex_);
      self->read_ = true;
    }
    self->readDone_.notify_all();
  }).detach();
  return roots;
}

void TrustRoots::wait() const {
  std::unique_lock lock(mutex_);
  readDone_.wait(lock, [&] { return read_; });
}

size_t TrustRoots::count() const {
  wait();
  return count_;
}

X509_STORE* TrustRoots::store() const {
  wait();
  return store_;
}

TrustRoots::~TrustRoots() { X509_STORE_free(store_); }

}  // namespace corvel

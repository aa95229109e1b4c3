#pragma once
// The library's only trust store: the root certificates built into it (taken from
// Debian's ca-certificates at build time). The system's store is never consulted.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <openssl/x509.h>

namespace corvel {

std::string_view builtinRootsPem();

class TrustRoots {
 public:
  // The certificates of the PEM text; none when not one certificate is accepted.
  static std::shared_ptr<const TrustRoots> fromPem(std::string_view pem);
  // The same, read on a thread of its own: reading the built-in bundle takes
  // tens of milliseconds, which the library's load need not wait for. count()
  // and store() wait until it is read; `onNone` runs on that thread when not one
  // certificate is accepted.
  static std::shared_ptr<const TrustRoots> fromPemInBackground(std::string pem, std::function<void()> onNone);
  ~TrustRoots();
  TrustRoots(const TrustRoots&) = delete;
  TrustRoots& operator=(const TrustRoots&) = delete;

  size_t count() const;
  // A store for one TLS context; the caller owns the reference it is given.
  X509_STORE* store() const;
  // Returns once the certificates are read.
  void wait() const;

 private:
  TrustRoots() = default;
  void read(std::string_view pem);
  X509_STORE* store_ = nullptr;
  size_t count_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable readDone_;
  bool read_ = true;  // guarded by mutex_ while a reader runs
};

}  // namespace corvel

#include "httplib/capi/log_callback.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace corvel {
namespace {
// Deliveries running on this thread, so that a callback that changes the
// registration does not wait for itself.
thread_local int tDeliveries = 0;
}  // namespace

char* allocText(const std::string& text) {
  char* p = static_cast<char*>(std::malloc(text.size() + 1));
  if (!p) {
    std::fputs("corvel: out of memory\n", stderr);
    std::abort();
  }
  std::memcpy(p, text.data(), text.size());
  p[text.size()] = '\0';
  return p;
}

void LogCallback::set(vuvadar_callback cb) {
  std::unique_lock lock(mutex_);
  cb_ = cb;
  idle_.wait(lock, [&] { return inFlight_ <= tDeliveries; });
}

void LogCallback::deliver(const std::string& json) {
  vuvadar_callback cb;
  {
    std::lock_guard lock(mutex_);
    cb = cb_;
    if (!cb) return;
    ++inFlight_;
  }
  ++tDeliveries;
  cb(allocText(json));
  --tDeliveries;
  {
    std::lock_guard lock(mutex_);
    --inFlight_;
  }
  idle_.notify_all();
}

}  // namespace corvel

#pragma once
// The C log callback the application registers. Replacing or clearing it waits
// until every delivery to the previous callback that is in flight has returned:
// the application closes its callback right after clearing it.
#include <condition_variable>
#include <mutex>
#include <string>

#include "httplib/include/corvel/corvel.h"

namespace corvel {

class LogCallback {
 public:
  // Must not be called by two callbacks that are being delivered at the same time
  // on different threads: each would wait for the other.
  void set(vuvadar_callback cb);
  // Hands a copy of the text to the callback, if one is registered.
  void deliver(const std::string& json);

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  vuvadar_callback cb_ = nullptr;
  int inFlight_ = 0;
};

// A copy of the text from the C allocator, never NULL; allocation failure ends the process.
char* allocText(const std::string& text);

}  // namespace corvel

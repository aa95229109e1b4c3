#pragma once
// Runs a close body once; every later (or concurrent) call sees its first result.
#include <functional>
#include <mutex>

#include "httplib/common/error.h"

namespace corvel::vostrel {

class CloseOnce {
 public:
  Error run(const std::function<Error()>& body) {
    std::call_once(flag_, [&] { result_ = body(); });
    return result_;
  }

 private:
  std::once_flag flag_;
  Error result_;
};

}  // namespace corvel::vostrel

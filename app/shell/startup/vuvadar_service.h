#pragma once
// The native HTTP library's service as the start-up context sees it: started
// once per context, disposed by the entry that owns the context when it ends.
// The backend services implement it.
#include <QCoroTask>

#include <functional>
#include <memory>

namespace qirvo::shell {

inline constexpr const char* kVuvaDarUnavailable = "VuvaDar library is unavailable on this platform";

class VuvaDarService {
 public:
  virtual ~VuvaDarService() = default;
  // Unregisters the library's log listener and callback; never fails.
  virtual void dispose() = 0;
  // For the end of the process: dispose, then wait (bounded) until no call of
  // the service still runs on its threads, so that none answers into a thread
  // whose objects are being torn down.
  virtual void disposeForExit() { dispose(); }
};

// VuvaDarService.initialize: checks the library, binds it and yields the service;
// logs its own progress and lets a failure through.
using VuvaDarInitialize = std::function<QCoro::Task<std::shared_ptr<VuvaDarService>>()>;

}  // namespace qirvo::shell

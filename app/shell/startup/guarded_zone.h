#pragma once
// The guarded zone of the interactive process. The start-up body runs inside it,
// and so does everything started from it: an error that escapes the body, or any
// work started with spawnGuarded while the zone exists, is recorded by the crash
// manager with the source "Zone" and the process goes on.
#include <QCoroTask>
#include <QObject>
#include <functional>

#include "app/state/async/error_sink.h"

namespace qirvo::shell {

class CrashManager;

inline constexpr const char* kZoneErrorSource = "Zone";

class GuardedZone {
 public:
  // Installs the zone's handler for the process; records are made on the thread
  // that creates the zone.
  explicit GuardedZone(CrashManager& crashManager);
  // Puts the previous handler back, unless another zone has replaced this one.
  ~GuardedZone();
  GuardedZone(const GuardedZone&) = delete;
  GuardedZone& operator=(const GuardedZone&) = delete;

  // Starts body inside the zone; an error it throws, at once or after a
  // suspension, is recorded.
  void run(std::function<QCoro::Task<>()> body);

 private:
  struct Handler;
  void record(std::exception_ptr error, const std::string& workName);

  CrashManager& crashManager_;
  QObject context_;  // lives on the zone's thread
  async::ErrorSink previous_;
};

}  // namespace qirvo::shell

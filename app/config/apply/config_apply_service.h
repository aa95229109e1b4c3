// The apply run as its callers see it: a request with its flags, answered true
// when the core has the configuration (or already had it), false when the run
// stopped early; a silent run lets its failure propagate.
//
//   co_await service.applyConfig({.forceUpdate = true, .silence = true});
#pragma once

#include <QCoroTask>

namespace qirvo::config {

struct ApplyConfigFlags {
  bool forceUpdate = false;            // fetch from the backend even with a stored copy
  bool keepPorts = false;              // no port re-resolution
  bool silence = false;                // no guard: no loading flag, no message, errors propagate
  bool skipIfConfigUnchanged = false;  // no push when the same text is still in force
};

struct ApplyRunOptions {
  bool keepPorts = false;
  bool silence = false;
  bool forceUpdate = false;
  bool reuseAppliedConfig = false;  // done at once when the core is set up in its current epoch
  bool skipIfConfigUnchanged = false;
};

class ConfigApplyService {
 public:
  virtual ~ConfigApplyService() = default;
  // The public entry: a run without reuse.
  virtual QCoro::Task<bool> applyConfig(ApplyConfigFlags flags = {}) = 0;
  // Numbers the run and runs it after every run requested before it.
  virtual QCoro::Task<bool> run(ApplyRunOptions options) = 0;
};

struct ConfigApplyUseCase {
  // The run before a VPN start: silent, reusing a configuration set up in the
  // core's current epoch.
  static QCoro::Task<bool> applyForStart(ConfigApplyService& service);
};

}  // namespace qirvo::config

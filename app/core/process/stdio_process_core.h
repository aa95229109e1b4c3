#pragma once
// The core transport of this build: the core is started directly (mode
// "stdio-direct") and is ready once it answers one of up to three getIsInit
// probes.
#include "app/core/process/stdio_process_core_base.h"

namespace qirvo::core {

class StdioProcessCore final : public StdioProcessCoreBase {
 public:
  explicit StdioProcessCore(StdioCoreDeps deps) : StdioProcessCoreBase(std::move(deps)) {}

 protected:
  QCoro::Task<> startDirect(std::int64_t s) override;

 private:
  QCoro::Task<bool> probeIpc(std::int64_t s);
  QCoro::Task<> awaitIpcReady(std::int64_t s);
};

}  // namespace qirvo::core

#include "app/plugins/engine/script_worker.h"

namespace qirvo::plugins::engine {

QThreadPool& scriptWorker() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool();  // lives for the process, like the engine state
    p->setMaxThreadCount(1);
    p->setStackSize(kScriptWorkerStackBytes);
    p->setExpiryTimeout(-1);
    return p;
  }();
  return *pool;
}

}  // namespace qirvo::plugins::engine

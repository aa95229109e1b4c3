#include "app/state/async/call_soon.h"

#include <QCoreApplication>
#include <QObject>
#include <memory>

namespace qirvo::async {

namespace {

struct ThreadQueue {
  std::unique_ptr<QObject> receiver = std::make_unique<QObject>();  // lives on this thread
  std::size_t pending = 0;
};

ThreadQueue& threadQueue() {
  thread_local ThreadQueue q;
  return q;
}

}  // namespace

void callSoon(std::function<void()> fn) {
  auto& q = threadQueue();
  ++q.pending;
  QMetaObject::invokeMethod(
      q.receiver.get(),
      [fn = std::move(fn)] {
        --threadQueue().pending;
        fn();
      },
      Qt::QueuedConnection);
}

std::size_t pendingSoonCalls() { return threadQueue().pending; }

void drainPostedCalls() {
  // Bounded, so a continuation that keeps re-posting itself cannot hang a test.
  for (int round = 0; round < 100000; ++round) {
    QCoreApplication::sendPostedEvents();
    if (threadQueue().pending == 0) return;
  }
}

}  // namespace qirvo::async

#pragma once
// A blocking call on a thread pool, awaited by a coroutine that resumes on its
// own thread's event loop with the call's result (or exception). It costs one
// task on the pool and one call posted back; awaiting a QFuture costs a watcher
// object, a connection and several events per call.
//
//   PoolCall<QString> call(workers, [args] { return blockingWork(args); });
//   const QString answer = co_await std::move(call);
//
// The awaiting thread must run a Qt event loop. The awaiter awaited holds the
// call's state (the compiler moves a named one into the frame's own temporary,
// which lives until the coroutine resumes); it is awaited once.
#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace qirvo::services {

// A receiver that lives on the calling thread, for calls posted to it from others.
QObject* threadReceiver();

template <class T>
class PoolCall {
 public:
  PoolCall(QThreadPool& pool, std::function<T()> work) : pool_(pool), work_(std::move(work)) {}
  PoolCall(PoolCall&&) = default;
  PoolCall& operator=(PoolCall&&) = delete;

  bool await_ready() const noexcept { return false; }

  void await_suspend(std::coroutine_handle<> awaiting) {
    QObject* const receiver = threadReceiver();
    pool_.start([this, receiver, awaiting] {
      try {
        value_.emplace(work_());
      } catch (...) {
        error_ = std::current_exception();
      }
      // The posted call orders these writes before the awaiting thread reads them;
      // this awaiter may be gone once it is posted.
      QMetaObject::invokeMethod(receiver, [awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
    });
  }

  T await_resume() {
    if (error_) std::rethrow_exception(error_);
    return std::move(*value_);
  }

 private:
  QThreadPool& pool_;
  std::function<T()> work_;
  std::optional<T> value_;
  std::exception_ptr error_;
};

}  // namespace qirvo::services

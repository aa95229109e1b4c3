#pragma once
// One connection pool: a libcurl multi handle. Transfers of any number of caller
// threads run on it side by side, so they share connections (and HTTP/2 streams)
// safely; libcurl's connection cache must not be used from several threads at once.
//
// Exactly one thread drives the multi handle at a time: it holds the right to
// drive. A caller that finds nobody driving drives the handle itself, so a lone
// request needs no thread switch; transfers that arrive meanwhile are picked up by
// that driver. When a driving caller's own transfer ends while others still run,
// it hands the right over to the loop's own thread, which drives until no transfer
// is left and then gives the right up again.
//
// Dropping the last reference to a loop closes its idle connections: a transport
// that must connect afresh swaps in a new loop, and transfers still running keep
// the old one alive until they end.
//
// Transfers may also be started without a waiting caller (start()): their
// completions run on the loop's own thread only, never on a caller's that happens
// to drive, so a caller never runs another caller's continuation. The loop's
// thread starts with the first transfer that needs it.
//
// The loop also keeps the easy handles of ended transfers, reset to libcurl's
// defaults, for the next ones: creating and destroying a handle per transfer
// costs more than the transfer's own work on a kept-alive connection. A handle
// keeps its TLS session cache, so it stays with the loop (one trust setting) it
// was made for.
#include <curl/curl.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "httplib/common/context.h"

namespace corvel {

class CurlLoop : public std::enable_shared_from_this<CurlLoop> {
 public:
  explicit CurlLoop(long maxIdleConnections);
  // Callers of perform() hold a reference, so none is running when the loop goes;
  // transfers of start() still running end cancelled. The last reference must not
  // go on the loop's own thread (from a continuation).
  ~CurlLoop();
  CurlLoop(const CurlLoop&) = delete;
  CurlLoop& operator=(const CurlLoop&) = delete;

  // An easy handle of this loop with every option at its default; back to the
  // loop when it goes. Empty when libcurl could not make one.
  class Easy {
   public:
    Easy() = default;
    Easy(Easy&& o) noexcept : loop_(o.loop_), h_(o.h_), keep_(o.keep_) { o.h_ = nullptr; }
    Easy& operator=(Easy&&) = delete;
    ~Easy();
    CURL* get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    // The holder has put the handle's per-transfer options back to their
    // defaults itself: it goes back to the spares without a full reset, keeping
    // the options every transfer of the pool shares.
    void keepSettings() { keep_ = true; }

   private:
    friend class CurlLoop;
    Easy(CurlLoop* loop, CURL* h) : loop_(loop), h_(h) {}
    CurlLoop* loop_ = nullptr;
    CURL* h_ = nullptr;
    bool keep_ = false;
  };
  // The caller keeps the loop alive while it holds the handle.
  Easy takeEasy();

  // Runs the prepared easy handle to its end and blocks the caller meanwhile. When
  // ctx is done first, the transfer is dropped and CURLE_ABORTED_BY_CALLBACK is
  // returned. The handle's callbacks run on whichever thread drives the loop at
  // the time: the caller's own, another caller's or the loop's thread, one at a
  // time and never after perform() returned.
  CURLcode perform(CURL* easy, const Context& ctx);

  // Ends the loop's thread (transfers of start() end cancelled) and makes every
  // later transfer fail at once. Not from the loop's own thread.
  void stop();

  // Starts the prepared easy handle and returns at once. `done` runs once, on the
  // loop's thread, with what perform() would have answered; the handle's callbacks
  // run as they do for perform(). A continuation may call perform() or start()
  // on this loop again.
  void start(CURL* easy, const Context& ctx, std::function<void(CURLcode)> done);

 private:
  struct Job;
  // Drives the multi handle; the calling thread holds the right to drive. With
  // `own`, returns once that transfer has ended, still holding the right. Without
  // (the loop's thread), returns when no transfer is left, having given the right
  // up, or when the loop stops, still holding it.
  void drive(Job* own);
  // A driving caller gives up the right, handing it to the loop's thread when
  // transfers remain.
  void stopDriving();
  void run();
  void ensureThread();  // with mutex_ held
  // Wakes whoever drives (or the loop's thread, when nobody does) for new work.
  void wakeDriver(bool driving);
  void finish(std::shared_ptr<Job> job, CURLcode code);
  // Ends every transfer in the multi handle with `code` (the handle failed).
  void failAll(CURLcode code, std::vector<std::pair<std::shared_ptr<Job>, CURLcode>>& ended);
  void giveBack(CURL* easy, bool keepSettings);

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::condition_variable handOver_;             // wakes the loop's thread
  std::vector<std::shared_ptr<Job>> incoming_;  // guarded by mutex_
  bool driving_ = false;                         // guarded by mutex_: the right to drive is taken
  bool wanted_ = false;                          // guarded by mutex_: transfers wait for the loop's thread
  bool stopping_ = false;                        // guarded by mutex_
  std::vector<std::shared_ptr<Job>> active_;     // the driving thread only
  // The driving thread only: the transfers taken from incoming_, empty between
  // its rounds, and the ended ones of a caller that drives (see drive()).
  std::vector<std::shared_ptr<Job>> added_;
  std::vector<std::pair<std::shared_ptr<Job>, CURLcode>> ended_;
  // guarded by mutex_: ended transfers of start() whose continuation the loop's
  // thread is to run
  std::vector<std::pair<std::shared_ptr<Job>, CURLcode>> completions_;
  std::thread thread_;  // started under mutex_
  std::mutex spareMutex_;
  std::vector<CURL*> spare_;  // guarded by spareMutex_: reset, in no multi handle
};

}  // namespace corvel

#include "httplib/client/curl_loop.h"

#include <openssl/err.h>

#include <algorithm>

namespace corvel {
namespace {
// Enough for the transfers a pool runs side by side in practice; more are made
// and destroyed as needed.
constexpr size_t kMaxSpareHandles = 32;
}  // namespace

struct CurlLoop::Job {
  Job(CURL* e, Context c) : easy(e), ctx(std::move(c)) {}
  CURL* easy;
  Context ctx;
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;  // guarded by m
  CURLcode code = CURLE_OK;
  // start(): the continuation, and the cancellation hook that lives as long as the transfer.
  std::function<void(CURLcode)> done;
  Context::Registration registration;
};

namespace {
// The loop whose right to drive this thread holds, so that a continuation that
// calls perform() drives it on rather than waiting for itself.
thread_local CurlLoop* tDriving = nullptr;
// The loop whose own thread this is.
thread_local const CurlLoop* tLoopThread = nullptr;

CURLcode transferCodeFor(CURLMcode code) {
  return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
}
}  // namespace

CurlLoop::CurlLoop(long maxIdleConnections) {
  multi_ = curl_multi_init();
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, maxIdleConnections);
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 0L);
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
  // As many streams on one HTTP/2 connection as the server allows (libcurl's own
  // cap is 100), so that a burst of transfers does not open a connection each.
  curl_multi_setopt(multi_, CURLMOPT_MAX_CONCURRENT_STREAMS, 1000L);
}

CurlLoop::~CurlLoop() {
  stop();
  curl_multi_cleanup(multi_);
  for (CURL* h : spare_) curl_easy_cleanup(h);
}

void CurlLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  handOver_.notify_all();
  curl_multi_wakeup(multi_);
  // stopping_ keeps anyone from starting the thread now.
  if (tLoopThread != this && thread_.joinable()) thread_.join();
}

CurlLoop::Easy::~Easy() {
  if (h_) loop_->giveBack(h_, keep_);
}

CurlLoop::Easy CurlLoop::takeEasy() {
  {
    std::lock_guard lock(spareMutex_);
    if (!spare_.empty()) {
      CURL* h = spare_.back();
      spare_.pop_back();
      return Easy(this, h);
    }
  }
  return Easy(this, curl_easy_init());
}

void CurlLoop::giveBack(CURL* easy, bool keepSettings) {
  // Reset here, so that a kept handle points at nothing of the transfer that
  // ended, unless its holder has already seen to that.
  if (!keepSettings) curl_easy_reset(easy);
  {
    std::lock_guard lock(spareMutex_);
    if (spare_.size() < kMaxSpareHandles) {
      spare_.push_back(easy);
      return;
    }
  }
  curl_easy_cleanup(easy);
}

void CurlLoop::ensureThread() {
  if (!thread_.joinable() && !stopping_) thread_ = std::thread([this] { run(); });
}

void CurlLoop::finish(std::shared_ptr<Job> job, CURLcode code) {
  if (job->done) {
    if (tLoopThread == this) {
      auto done = std::move(job->done);
      job->registration = {};
      done(code);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        completions_.emplace_back(std::move(job), code);
        ensureThread();
      }
    }
    if (job) {  // the loop is going: nobody else will run it
      auto done = std::move(job->done);
      job->registration = {};
      done(code);
      return;
    }
    handOver_.notify_all();
    return;
  }
  {
    std::lock_guard lock(job->m);
    job->finished = true;
    job->code = code;
  }
  job->cv.notify_all();
}

void CurlLoop::wakeDriver(bool driving) {
  if (driving) curl_multi_wakeup(multi_);
  else handOver_.notify_all();
}

void CurlLoop::start(CURL* easy, const Context& ctx, std::function<void(CURLcode)> done) {
  auto job = std::make_shared<Job>(easy, ctx);
  job->done = std::move(done);
  if (ctx.done()) return finish(std::move(job), CURLE_ABORTED_BY_CALLBACK);
  std::weak_ptr<CurlLoop> weak = weak_from_this();
  CURLM* multi = multi_;
  job->registration = ctx.onCancel([weak, multi] {
    if (auto self = weak.lock()) curl_multi_wakeup(multi);
  });
  bool driving = false;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      incoming_.push_back(job);
      driving = driving_;
      if (!driving_) {
        wanted_ = true;
        ensureThread();
      }
      job.reset();
    }
  }
  if (job) return finish(std::move(job), CURLE_ABORTED_BY_CALLBACK);
  wakeDriver(driving);
}

CURLcode CurlLoop::perform(CURL* easy, const Context& ctx) {
  if (ctx.done()) return CURLE_ABORTED_BY_CALLBACK;
  auto job = std::make_shared<Job>(easy, ctx);
  const bool nested = tDriving == this;
  bool drives = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return CURLE_ABORTED_BY_CALLBACK;
    incoming_.push_back(job);
    if (!nested && !driving_) {
      driving_ = drives = true;
      wanted_ = false;  // this caller drives whatever was left for the loop's thread
    }
  }
  std::weak_ptr<CurlLoop> weak = weak_from_this();
  CURLM* multi = multi_;
  // A cancellation wakes the driver at once; deadlines bound the driver's waits.
  auto registration = ctx.onCancel([weak, multi] {
    if (auto self = weak.lock()) curl_multi_wakeup(multi);
  });
  const auto result = [&] {
    std::lock_guard lock(job->m);
    return job->finished ? job->code : CURLE_ABORTED_BY_CALLBACK;  // the loop stopped under it
  };
  if (nested) {  // a continuation on the thread that drives: drive on for it
    drive(job.get());
    return result();
  }
  if (drives) {
    drive(job.get());
    stopDriving();
    return result();
  }
  curl_multi_wakeup(multi_);
  std::unique_lock lock(job->m);
  job->cv.wait(lock, [&] { return job->finished; });
  return job->code;
}

void CurlLoop::stopDriving() {
  // Failures of other transfers must not linger in this caller's OpenSSL error queue.
  if (ERR_peek_error() != 0) ERR_clear_error();
  {
    std::lock_guard lock(mutex_);
    driving_ = false;
    if (incoming_.empty() && active_.empty()) return;
    wanted_ = true;
    ensureThread();
  }
  handOver_.notify_all();
}

void CurlLoop::failAll(CURLcode code, std::vector<std::pair<std::shared_ptr<Job>, CURLcode>>& ended) {
  for (auto& job : active_) {
    curl_multi_remove_handle(multi_, job->easy);
    ended.emplace_back(std::move(job), code);
  }
  active_.clear();
}

void CurlLoop::drive(Job* own) {
  using namespace std::chrono;
  CurlLoop* const outer = tDriving;
  tDriving = this;
  struct Restore {
    CurlLoop* outer;
    ~Restore() { tDriving = outer; }
  } restore{outer};
  // A caller that drives for its own transfer keeps the right to the end, so the
  // loop's list of ended transfers is free for it; a nested call (from a
  // continuation inside the outer one's list) and the loop's thread, which gives
  // the right up before it ends its transfers, keep their own.
  std::vector<std::pair<std::shared_ptr<Job>, CURLcode>> ownEnded;
  auto& ended = own && outer != this ? ended_ : ownEnded;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ended.clear();  // the transfers that failed with the handle go with it
        return;
      }
      added_.swap(incoming_);  // the callers' next ones go into the emptied room
      if (!own && added_.empty() && active_.empty()) {
        driving_ = false;
        return;
      }
    }
    for (auto& job : added_) {
      if (curl_multi_add_handle(multi_, job->easy) != CURLM_OK) {
        ended.emplace_back(std::move(job), CURLE_FAILED_INIT);
        continue;
      }
      active_.push_back(std::move(job));
    }
    added_.clear();

    int running = 0;
    // A multi handle that fails here cannot tell which transfer broke it: all end.
    if (const CURLMcode mc = curl_multi_perform(multi_, &running); mc != CURLM_OK)
      failAll(transferCodeFor(mc), ended);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode code = msg->data.result;
      auto it = std::find_if(active_.begin(), active_.end(), [&](const auto& j) { return j->easy == easy; });
      curl_multi_remove_handle(multi_, easy);
      if (it != active_.end()) {
        ended.emplace_back(std::move(*it), code);
        active_.erase(it);
      }
    }

    long waitMs = -1;
    curl_multi_timeout(multi_, &waitMs);
    // Bounded while transfers run: a transfer that waits for a connection to
    // multiplex on is not always woken by the connection's progress.
    if (waitMs < 0 || waitMs > 100) waitMs = 100;
    const auto now = SteadyClock::now();
    for (auto it = active_.begin(); it != active_.end();) {
      auto& job = *it;
      if (job->ctx.done()) {
        curl_multi_remove_handle(multi_, job->easy);
        ended.emplace_back(std::move(job), CURLE_ABORTED_BY_CALLBACK);
        it = active_.erase(it);
        continue;
      }
      if (auto d = job->ctx.deadline()) {
        const auto left = duration_cast<milliseconds>(*d - now).count() + 1;
        waitMs = std::min<long>(waitMs, std::max<long>(left, 0));
      }
      ++it;
    }

    // The loop's thread gives the right up before it wakes the last callers, so
    // that their next requests find the handle free to drive themselves.
    bool released = false;
    if (!own && active_.empty()) {
      std::lock_guard lock(mutex_);
      if (incoming_.empty()) {
        driving_ = false;
        released = true;
        tDriving = outer;
      }
    }
    for (auto& [job, code] : ended) finish(std::move(job), code);
    ended.clear();
    if (released) return;
    if (own) {
      std::lock_guard lock(own->m);
      if (own->finished) return;
    }
    if (const CURLMcode mc = curl_multi_poll(multi_, nullptr, 0, static_cast<int>(waitMs), nullptr); mc != CURLM_OK)
      failAll(transferCodeFor(mc), ended);
  }
}

void CurlLoop::run() {
  tLoopThread = this;
  std::unique_lock lock(mutex_);
  while (true) {
    handOver_.wait(lock, [&] { return stopping_ || (wanted_ && !driving_) || !completions_.empty(); });
    if (stopping_) break;
    if (!completions_.empty()) {
      auto batch = std::move(completions_);
      completions_.clear();
      lock.unlock();
      for (auto& [job, code] : batch) finish(std::move(job), code);
      lock.lock();
      continue;
    }
    wanted_ = false;
    driving_ = true;
    lock.unlock();
    drive(nullptr);
    lock.lock();
  }
  // Only start()'s transfers can be left (each caller of perform() holds a
  // reference): they end here, cancelled.
  auto left = std::move(completions_);
  completions_.clear();
  lock.unlock();
  for (auto& job : active_) {
    curl_multi_remove_handle(multi_, job->easy);
    left.emplace_back(std::move(job), CURLE_ABORTED_BY_CALLBACK);
  }
  active_.clear();
  lock.lock();
  for (auto& job : incoming_) left.emplace_back(std::move(job), CURLE_ABORTED_BY_CALLBACK);
  incoming_.clear();
  lock.unlock();
  for (auto& [job, code] : left) finish(std::move(job), code);
}

}  // namespace corvel

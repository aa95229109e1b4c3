/*
 * Plays a WebLoginRuntime that loads nothing: it notes requests in a FakeWebLoginRuntimeLog and
 * answers from values the test put there. The test and the runtime can share the log, so it can
 * still be read after the runtime is destroyed. initialize() stores the page's callbacks there,
 * which lets a test report page events by calling them.
 */
#pragma once
// A web view for the web login page's tests: records what the page asks of
// it, answers snapshots from a queue and fails where the test says so.
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/account/web/web_login_runtime.h"

namespace qirvo::account::test {

// The failure texts stay in force until the test clears them, while the two queues lose an entry
// with each answer.
struct FakeWebLoginRuntimeLog {
  WebLoginRuntimeCallbacks callbacks;
  std::vector<QString> loads;
  std::vector<QString> scripts;     // run
  std::vector<QString> evaluated;   // evaluated
  std::deque<QString> evaluateResults;  // answered in order; empty: "{}"
  std::deque<std::optional<WebLoginPageSnapshot>> snapshots;  // none: the read fails
  int reloads = 0;
  int disposes = 0;
  bool initialized = false;
  std::optional<std::string> failInitialize;
  std::optional<std::string> failDispose;
  std::optional<std::string> failScripts;
  std::optional<std::string> failEvaluate;  // evaluations only
  bool alive = true;  // the runtime object still exists
};

class FakeWebLoginRuntime final : public WebLoginRuntime {
 public:
  explicit FakeWebLoginRuntime(std::shared_ptr<FakeWebLoginRuntimeLog> log) : log_(std::move(log)) {}
  ~FakeWebLoginRuntime() override { log_->alive = false; }

  QCoro::Task<void> initialize(WebLoginRuntimeCallbacks callbacks) override {
    // A failed start keeps no callbacks and leaves initialized false.
    if (log_->failInitialize) throw std::runtime_error(*log_->failInitialize);
    log_->callbacks = std::move(callbacks);
    log_->initialized = true;
    co_return;
  }
  QCoro::Task<void> loadUrl(QString url) override {
    // A refused address is not recorded in loads.
    if (!url.contains(QLatin1String("://"))) throw std::runtime_error("URL without a scheme");
    log_->loads.push_back(url);
    co_return;
  }
  QCoro::Task<void> reload() override {
    ++log_->reloads;
    co_return;
  }
  QCoro::Task<void> runScript(QString script) override {
    if (log_->failScripts) throw std::runtime_error(*log_->failScripts);
    log_->scripts.push_back(script);
    co_return;
  }
  QCoro::Task<QString> evaluateScript(QString script) override {
    // failScripts stops evaluations as well as runs; failEvaluate leaves runScript working.
    if (log_->failScripts) throw std::runtime_error(*log_->failScripts);
    if (log_->failEvaluate) throw std::runtime_error(*log_->failEvaluate);
    log_->evaluated.push_back(script);
    if (log_->evaluateResults.empty()) co_return QStringLiteral("{}");
    QString r = log_->evaluateResults.front();
    log_->evaluateResults.pop_front();
    co_return r;
  }
  QCoro::Task<void> installDiagnostics() override { co_return; }
  QCoro::Task<WebLoginPageSnapshot> collectSnapshot() override {
    // An empty queue fails here, unlike in evaluateScript, so a test must line up a snapshot for
    // each read.
    if (log_->snapshots.empty()) throw std::runtime_error("no snapshot scripted");
    std::optional<WebLoginPageSnapshot> s = log_->snapshots.front();
    // Removed before the check, so a scripted failure is used up and the next read gets the next
    // entry.
    log_->snapshots.pop_front();
    if (!s) throw std::runtime_error("page snapshot is not a JSON object");
    co_return *s;
  }
  QCoro::Task<void> dispose() override {
    // Counted before it can fail, so a failed attempt is seen too.
    ++log_->disposes;
    if (log_->failDispose) throw std::runtime_error(*log_->failDispose);
    co_return;
  }

 private:
  std::shared_ptr<FakeWebLoginRuntimeLog> log_;
};

// A page that shows content, and one that stays blank.
inline WebLoginPageSnapshot shownSnapshot() {
  WebLoginPageSnapshot s;
  s.readyState = QStringLiteral("complete");
  s.bodyHtmlLength = 120;
  s.bodyTextLength = 30;
  s.bodyWidth = 800;
  s.bodyHeight = 600;
  s.visibleElementCount = 6;
  return s;
}
// Loading is complete but just a width is set: a finished page without content.
inline WebLoginPageSnapshot blankSnapshot() {
  WebLoginPageSnapshot s;
  s.readyState = QStringLiteral("complete");
  s.bodyWidth = 800;
  return s;
}

}  // namespace qirvo::account::test

/*
 * Lets a test drive the web login page one step at a time without a real web view, browser or
 * clock. start() builds the page on the functions from deps(), which record its calls in the rig's
 * lists and counters. Logins then wait for answerLogin(), while page events are sent through the
 * callbacks in the shared web log. Work moves on only when the fake time is flushed or advanced.
 * Flags and replaced functions are read when called, except isTV, which must be set before
 * start().
 */
#pragma once
// The web login page's world for its tests: the login service, the listener,
// the launcher, the navigator and the messages, each answered by the test,
// over a fake web view and fake time.
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "app/account/view/web_login_page.h"
#include "app/state/async/completer.h"
#include "app/state/async/fake_time.h"
#include "tests/app/account/web_login/fake_web_login_runtime.h"

namespace qirvo::account::test {

using namespace std::chrono_literals;
using Result = LoginFromUrlResult;

inline const QString kLoginUrl = QStringLiteral("http://127.0.0.1:9/auth/login?redirect=%2Fapi%2Fv2%2Fweb-auth%2Fcall-client");

struct PageRig {
  async::FakeTime time;
  std::shared_ptr<FakeWebLoginRuntimeLog> web = std::make_shared<FakeWebLoginRuntimeLog>();
  std::vector<QString> logins;
  std::deque<async::Completer<Result>> loginResults;
  bool connectionFailure = false;
  bool appLoading = false;
  int serverStops = 0;
  int serverStarts = 0;
  std::function<QCoro::Task<bool>(QUrl)> canOpen = [](QUrl) -> QCoro::Task<bool> { co_return true; };
  std::function<QCoro::Task<bool>(QUrl)> open = [](QUrl) -> QCoro::Task<bool> { co_return true; };
  std::vector<QUrl> opened;
  std::vector<QString> messages;
  int popsToFirst = 0;
  int pops = 0;
  bool poppable = true;
  bool isTV = false;
  bool noRuntime = false;
  // Declared last so that it is destroyed first: the page still uses the time, the web log and the
  // counters while it goes away.
  std::unique_ptr<WebLoginPageState> page;

  WebLoginPageDependencies deps() {
    WebLoginPageDependencies d;
    d.createRuntime = [this]() -> std::unique_ptr<WebLoginRuntime> {
      if (noRuntime) return nullptr;
      return std::make_unique<FakeWebLoginRuntime>(web);
    };
    d.inAppLoginUrl = [] { return kLoginUrl; };
    d.loginFromUrl = [this](QString url) -> QCoro::Task<Result> {
      logins.push_back(url);
      loginResults.emplace_back();
      auto f = loginResults.back().future();
      co_return co_await f;
    };
    d.hasConnectionFailure = [this] { return connectionFailure; };
    d.appLoading = [this] { return appLoading; };
    d.buildBrowserLoginUrl = [this]() -> QCoro::Task<QString> {
      ++serverStarts;
      co_return QStringLiteral("http://127.0.0.1:9/login?desktop_callback_nonce=n");
    };
    d.stopCallbackServer = [this]() -> QCoro::Task<void> {
      ++serverStops;
      co_return;
    };
    d.canOpenExternalUrl = [this](QUrl url) { return canOpen(std::move(url)); };
    d.openExternalUrl = [this](QUrl url) {
      opened.push_back(url);
      return open(std::move(url));
    };
    d.showMessage = [this](const QString& text) { messages.push_back(text); };
    d.popUntilFirst = [this] { ++popsToFirst; };
    d.canPop = [this] { return poppable; };
    d.pop = [this] { ++pops; };
    // Points at the rig's clock without owning it, so releasing the pointer deletes nothing, and
    // the rig must outlive every holder.
    d.timers = std::shared_ptr<async::TimerFactory>(std::shared_ptr<void>(), &time);
    d.isTV = isTV;
    return d;
  }
  WebLoginPageState& start() {
    page = std::make_unique<WebLoginPageState>(deps());
    page->start();
    time.flush();
    return *page;
  }
  // Plays one whole page load. The snapshot is queued first, since the content check takes it once
  // the 800 ms delay has passed.
  void finishPage(std::optional<WebLoginPageSnapshot> snapshot) {
    web->snapshots.push_back(std::move(snapshot));
    web->callbacks.onPageStarted();
    web->callbacks.onPageFinished();
    time.advance(800ms);
  }
  // Results are picked by index and stay in the queue, so a test can answer an older login after a
  // newer one has begun.
  void answerLogin(size_t index, Result result) {
    loginResults.at(index).complete(std::move(result));
    time.flush();
  }
};

}  // namespace qirvo::account::test

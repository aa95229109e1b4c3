#pragma once
// The web view as the web login page uses it: one runtime per page instance,
// configured once, then loads, reloads and page scripts. Every operation is
// asynchronous; the callbacks act on the page only while it is shown.
//
//   co_await runtime->initialize(callbacks);   // throws when it cannot be configured
//   co_await runtime->loadUrl(url);
//   WebLoginPageSnapshot s = co_await runtime->collectSnapshot();
#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

#include "app/account/web/web_login_content.h"

namespace qirvo::account {

struct WebLoginRuntimeCallbacks {
  // Whether the page took the navigation to `url` over (it is then not made).
  std::function<bool(const QString& url)> isAppLink;
  std::function<void()> onPageStarted;
  std::function<void(int percent)> onProgress;
  std::function<void(std::optional<QString> title)> onTitle;
  std::function<void()> onPageFinished;
};

class WebLoginRuntime {
 public:
  virtual ~WebLoginRuntime() = default;
  // Fresh storage, JavaScript on, the channels, the navigation handlers.
  virtual QCoro::Task<void> initialize(WebLoginRuntimeCallbacks callbacks) = 0;
  // Throws for a URL without a scheme.
  virtual QCoro::Task<void> loadUrl(QString url) = 0;
  virtual QCoro::Task<void> reload() = 0;
  // Script errors are errors.
  virtual QCoro::Task<void> runScript(QString script) = 0;
  // The script's result as text; a null result is an error.
  virtual QCoro::Task<QString> evaluateScript(QString script) = 0;
  // Never fails: a failure is logged.
  virtual QCoro::Task<void> installDiagnostics() = 0;
  // Throws when the result cannot be read.
  virtual QCoro::Task<WebLoginPageSnapshot> collectSnapshot() = 0;
  virtual QCoro::Task<void> dispose() = 0;
};

}  // namespace qirvo::account

#pragma once
// Runs the login of one incoming link and shows its failure: the site-code
// failures as a message, an unreadable token or a failed exchange in a "Login
// failed" dialog that is not awaited; success and superseded logins show
// nothing.
//
//   LoginFromUrlResult r = co_await presenter->presentLoginFromUrl(link);
#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

#include "app/account/login_from_url_service.h"
#include "app/state/provider/provider.h"

namespace qirvo::ui {
class DialogPresenter;
}

namespace qirvo::account {

class LoginCallbackPresenter {
 public:
  struct Dependencies {
    std::shared_ptr<LoginFromUrlService> loginService;
    std::function<std::shared_ptr<ui::DialogPresenter>()> presenter;  // read at each use
    std::function<bool()> configServiceUnreachable;                  // RemoteConfigState.hasConnectionFailure
  };

  explicit LoginCallbackPresenter(Dependencies deps);

  QCoro::Task<LoginFromUrlResult> presentLoginFromUrl(QString link);
  // What the user is shown for a result: none for success and superseded.
  struct Feedback {
    enum class Kind { none, message, dialog } kind = Kind::none;
    QString title;  // dialogs only
    QString text;
    bool operator==(const Feedback&) const = default;
  };
  Feedback feedbackFor(const LoginFromUrlResult& result) const;

 private:
  std::shared_ptr<Dependencies> deps_;
};

// Keep-alive; over loginFromUrlServiceProvider, dialogPresenterProvider and
// the remote configuration's state.
extern const state::Provider<std::shared_ptr<LoginCallbackPresenter>> loginCallbackPresenterProvider;

}  // namespace qirvo::account

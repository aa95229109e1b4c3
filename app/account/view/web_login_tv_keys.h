#pragma once
// The remote control on the web login page (TV layout): the keys move the
// page's own focus between the app bar, the failure buttons and the web page,
// where the TV script highlights and activates the form's elements. Text
// fields are filled through the app's text-entry dialog; the captcha button
// gets a synthetic touch tap. Presses of select in the page never overlap and
// are at least 450 ms apart (on the injected timers' clock).
//
//   WebLoginTvKeyHandler keys(page, deps);
//   bool handled = keys.handleTvKey({Qt::Key_Down, TvKeyEvent::down});
#include <QCoroTask>
#include <QJsonObject>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/account/view/web_login_page.h"
#include "app/state/async/timer_factory.h"

namespace qirvo::account {

inline constexpr std::chrono::milliseconds kTvEnterSpacing{450};
inline constexpr std::chrono::milliseconds kTvTapHold{80};
inline constexpr std::chrono::milliseconds kTvTapSettle{120};
inline constexpr int kTvNativeFocusSuppressMs = 1200;

struct TvKeyEvent {
  enum Type { down, repeat, up };
  int key = 0;
  Type type = down;
};

struct WebLoginTvKeyDependencies {
  // The TV text-entry dialog: the text given, none when it was cancelled.
  std::function<QCoro::Task<std::optional<QString>>(QString label, QString value, bool password, bool email)> enterText;
  // A touch point pressed (true) or released at a point of the web view box;
  // false when the box is not available.
  std::function<bool(QPointF at, bool press)> touch;
  std::shared_ptr<async::TimerFactory> timers;
};

// A guarded call of a TV script function: nothing (or "{}") when the script
// is missing. `argument` is put in as it is (a number).
QString tvScriptCall(const QString& function, const QString& argument = {});

class WebLoginTvKeyHandler {
 public:
  WebLoginTvKeyHandler(WebLoginPageState* page, WebLoginTvKeyDependencies deps);

  // Whether the key event was handled (it then goes no further).
  bool handleTvKey(const TvKeyEvent& event);

  bool tvInputDialogOpen() const { return state_->inputDialogOpen; }
  bool tvEnterBusy() const { return state_->enterBusy; }

  QCoro::Task<void> moveInPage(int step);
  QCoro::Task<void> activateHighlighted();
  QCoro::Task<void> tapAt(QPointF at);

 private:
  struct State {
    bool inputDialogOpen = false;
    bool enterBusy = false;
    std::optional<std::chrono::steady_clock::time_point> enterDeadline;
  };
  bool handleErrorActions(const TvKeyEvent& event);
  bool handleAppBar(const TvKeyEvent& event);
  bool handleWeb(const TvKeyEvent& event);
  QCoro::Task<void> activateSteps(std::shared_ptr<WebLoginRuntime> runtime);
  std::chrono::steady_clock::time_point now() const;

  QPointer<WebLoginPageState> page_;
  WebLoginTvKeyDependencies deps_;
  // Shared with the work in flight, which may outlive the handler.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qirvo::account

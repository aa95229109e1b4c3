/*
 * Turns remote-control keys into focus moves and actions on the web login page. handleTvKey()
 * filters blocked states, then routes by focus area to the error buttons, the app bar or the page
 * itself. Keys for the page become script calls whose JSON answers decide what follows: a focus
 * change, a text dialog, a simulated touch or a click. The return value says whether the key was
 * consumed, while the script work continues in guarded tasks that share the busy and dialog flags
 * through state_.
 */
#include "app/account/view/web_login_tv_keys.h"

#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/state/async/clock.h"
#include "app/state/async/spawn_guarded.h"
#include "app/ui/focus/quick_focus_tree.h"

namespace qirvo::account {

namespace {

using FocusArea = WebLoginPageState::FocusArea;

const QString kWebView = QString::fromLatin1(kWebViewTag);

// Auto-repeat counts as a press, so a held arrow key keeps moving; the activation branches test
// for down separately.
bool isPress(const TvKeyEvent& e) { return e.type != TvKeyEvent::up; }
bool isActivationKey(int key) { return ui::isActivationKey(key); }

QString textOf(const QJsonObject& o, const char* name) {
  const QJsonValue v = o.value(QLatin1String(name));
  // A missing field and one of another type both give an empty string.
  return v.isString() ? v.toString() : QString();
}

}  // namespace

QString tvScriptCall(const QString& function, const QString& argument) {
  // A page without the helper yields '{}' instead of a script error. For "__tvMove" and "-1" the
  // call becomes window.__tvMove(-1). The argument is inserted as raw script, so it must already
  // be a valid expression.
  return QStringLiteral("(typeof window.%1 === 'function' ? window.%1(%2) : '{}')").arg(function, argument);
}

WebLoginTvKeyHandler::WebLoginTvKeyHandler(WebLoginPageState* page, WebLoginTvKeyDependencies deps)
    : page_(page), deps_(std::move(deps)) {}

std::chrono::steady_clock::time_point WebLoginTvKeyHandler::now() const {
  // Monotonic time keeps the Enter spacing correct when the system clock is changed.
  return deps_.timers->clock().monotonicNow();
}

bool WebLoginTvKeyHandler::handleTvKey(const TvKeyEvent& event) {
  WebLoginPageState* page = page_;
  if (!page || !page->shown()) return false;
  // While the text dialog is open its keys are left unconsumed so that they can reach it.
  if (!isPress(event) || state_->inputDialogOpen) return false;
  // Processing swallows keys, but waiting for the browser returns false and leaves them to other
  // handlers.
  if (page->inputBlocked()) return !page->waitingExternalBrowser();
  if (page->hasError()) {
    if (page->focusArea() == FocusArea::errorActions) return handleErrorActions(event);
    // Down reaches the error buttons from the app bar as well as from the web area. Other keys
    // continue to the normal handlers.
    if (event.key == Qt::Key_Down) {
      page->setFocusArea(FocusArea::errorActions);
      // Storing the same index again clamps it to the buttons now shown; 1 becomes 0 if refresh
      // has gone.
      page->setErrorActionIndex(page->errorActionIndex());
      return true;
    }
  }
  if (page->focusArea() == FocusArea::appBar) return handleAppBar(event);
  return handleWeb(event);
}

bool WebLoginTvKeyHandler::handleErrorActions(const TvKeyEvent& event) {
  WebLoginPageState* page = page_;
  switch (event.key) {
    // Stepping past an end is harmless: from 0 this passes -1, which the setter clamps back to 0.
    case Qt::Key_Left: page->setErrorActionIndex(page->errorActionIndex() - 1); return true;
    case Qt::Key_Right: page->setErrorActionIndex(page->errorActionIndex() + 1); return true;
    case Qt::Key_Up:
      page->setFocusArea(FocusArea::appBar);
      page->setAppBarIndex(page->appBarIndex());
      return true;
    case Qt::Key_Down: return true;
    default: break;
  }
  if (!isActivationKey(event.key)) return false;
  // Repeats are consumed without acting, so holding the key triggers one action.
  if (event.type != TvKeyEvent::down) return true;
  // Index 0 means refresh only while refresh is offered; otherwise the sole button is the system
  // browser.
  if (page->errorActionIndex() == 0 && page->canRefresh())
    page->refreshPressed();
  else
    page->systemBrowserPressed();
  return true;
}

bool WebLoginTvKeyHandler::handleAppBar(const TvKeyEvent& event) {
  WebLoginPageState* page = page_;
  switch (event.key) {
    case Qt::Key_Left: page->setAppBarIndex(page->appBarIndex() - 1); return true;
    case Qt::Key_Right: page->setAppBarIndex(page->appBarIndex() + 1); return true;
    case Qt::Key_Up: return true;
    case Qt::Key_Down:
      if (page->ready()) {
        if (const std::shared_ptr<WebLoginRuntime> runtime = page->sharedRuntime()) {
          const QPointer<WebLoginPageState> self(page);
          async::spawnGuarded(
              [runtime, self]() -> QCoro::Task<void> {
                co_await runtime->runScript(tvScriptCall(QStringLiteral("__tvFocusFirst")));
                // Focus moves after the script has run, so a failing script leaves it on the app
                // bar.
                if (self && self->shown()) self->setFocusArea(FocusArea::web);
              },
              "WebLoginPage.tvFocusFirst");
        }
      }
      return true;
    default: break;
  }
  if (!isActivationKey(event.key)) return false;
  if (event.type != TvKeyEvent::down) return true;
  const int index = page->appBarIndex();
  if (index == 0)
    page->popIfPossible();
  else if (index == 1 && page->ready())
    page->refreshPressed();
  else
    page->systemBrowserPressed();
  return true;
}

bool WebLoginTvKeyHandler::handleWeb(const TvKeyEvent& event) {
  if (event.key == Qt::Key_Down || event.key == Qt::Key_Up) {
    async::spawnGuarded(moveInPage(event.key == Qt::Key_Down ? 1 : -1), "WebLoginPage.tvMove");
    return true;
  }
  if (!isActivationKey(event.key)) return false;
  if (event.type != TvKeyEvent::down || state_->enterBusy) return true;
  const auto at = now();
  // Presses inside the spacing are consumed and do not extend the deadline, so steady tapping
  // still gets through once it has passed.
  if (state_->enterDeadline && at < *state_->enterDeadline) return true;
  state_->enterDeadline = at + kTvEnterSpacing;
  async::spawnGuarded(activateHighlighted(), "WebLoginPage.tvEnter");
  return true;
}

QCoro::Task<void> WebLoginTvKeyHandler::moveInPage(int step) {
  const QPointer<WebLoginPageState> page = page_;
  if (!page || !page->ready()) co_return;
  const std::shared_ptr<WebLoginRuntime> runtime = page->sharedRuntime();
  if (!runtime) co_return;
  const QString result = co_await runtime->evaluateScript(tvScriptCall(QStringLiteral("__tvMove"), QString::number(step)));
  if (!page || !page->shown()) co_return;
  const QJsonObject moved = decodeTvScriptResult(result);
  // Up leaves for the app bar when the page reports no move and no open popup. Missing fields read
  // as false, so an empty answer to Up also goes to the bar, while {"moved":false,"inPopup":true}
  // keeps focus in the page.
  if (step == -1 && !moved.value(QLatin1String("moved")).toBool(false) &&
      !moved.value(QLatin1String("inPopup")).toBool(false)) {
    page->setFocusArea(FocusArea::appBar);
    page->setAppBarIndex(page->appBarIndex());
  } else if (page->focusArea() != FocusArea::web) {
    page->setFocusArea(FocusArea::web);
  }
}

QCoro::Task<void> WebLoginTvKeyHandler::activateHighlighted() {
  const QPointer<WebLoginPageState> page = page_;
  // The shared copy lets the busy flag be cleared even if the handler is destroyed during an
  // await.
  const std::shared_ptr<State> state = state_;
  if (!page || !page->ready() || state->enterBusy) co_return;
  const std::shared_ptr<WebLoginRuntime> runtime = page->sharedRuntime();
  if (!runtime) co_return;
  // Set before the first await, so a second activation cannot start in between.
  state->enterBusy = true;
  std::exception_ptr failure;
  try {
    auto steps = activateSteps(runtime);
    co_await std::move(steps);
  } catch (...) {
    // Stored because C++ does not allow co_await inside a catch block, and the fallback click
    // below has to await.
    failure = std::current_exception();
  }
  if (failure) {
    shell::AppLogger::logInfo(kWebView, QStringLiteral("TV Enter 处理失败: ") + shell::describeErrorForLog(failure));
    try {
      co_await runtime->runScript(tvScriptCall(QStringLiteral("__tvClick")));
    } catch (...) {
      // Cleared before rethrowing; otherwise every later Enter would be swallowed.
      state->enterBusy = false;
      throw;
    }
  }
  state->enterBusy = false;
}

// Runs on copies: the handler may be gone when an await ends.
QCoro::Task<void> WebLoginTvKeyHandler::activateSteps(std::shared_ptr<WebLoginRuntime> runtime) {
  const QPointer<WebLoginPageState> page = page_;
  const std::shared_ptr<State> state = state_;
  const WebLoginTvKeyDependencies deps = deps_;
  const QJsonObject info = decodeTvScriptResult(co_await runtime->evaluateScript(tvScriptCall(QStringLiteral("__tvGetCurrentInfo"))));
  const QString tag = textOf(info, "tag");
  const QString type = textOf(info, "type");
  const QString id = textOf(info, "id");
  const QString className = textOf(info, "className");
  // Text fields are edited in a dialog of the app; a checkbox is excluded and gets the plain click
  // at the end.
  if ((tag == QLatin1String("INPUT") || tag == QLatin1String("TEXTAREA")) && type != QLatin1String("checkbox")) {
    if (!page || !page->shown()) co_return;
    // Makes handleTvKey() step aside until the dialog ends, so both the normal and the throwing
    // path must reset it.
    state->inputDialogOpen = true;
    std::optional<QString> text;
    try {
      text = co_await deps.enterText(textOf(info, "label"), textOf(info, "value"), type == QLatin1String("password"),
                                     type == QLatin1String("email"));
    } catch (...) {
      state->inputDialogOpen = false;
      throw;
    }
    // No text, or a field without an id to address, writes nothing back. An empty entered text is
    // still written and clears the field.
    state->inputDialogOpen = false;
    // The entered text goes into the page only, never into a log.
    if (text && !id.isEmpty()) co_await runtime->runScript(tvWriteBackScript(id, *text));
    co_return;
  }
  if (className.contains(QLatin1String("geetest"))) {
    const QJsonValue cx = info.value(QLatin1String("cx"));
    const QJsonValue cy = info.value(QLatin1String("cy"));
    // These elements get a touch at their reported centre instead of a script click. Missing,
    // non-numeric, zero or negative coordinates skip it.
    if (cx.isDouble() && cy.isDouble() && cx.toDouble() > 0 && cy.toDouble() > 0) {
      auto tap = tapAt(QPointF(cx.toDouble(), cy.toDouble()));
      co_await std::move(tap);
    }
    co_return;
  }
  co_await runtime->runScript(tvScriptCall(QStringLiteral("__tvClick")));
}

QCoro::Task<void> WebLoginTvKeyHandler::tapAt(QPointF at) {
  const QPointer<WebLoginPageState> page = page_;
  const WebLoginTvKeyDependencies deps = deps_;
  // If the press is not accepted there is nothing to release, so the tap ends here.
  if (!deps.touch || !deps.touch(at, true)) co_return;
  co_await async::sleepFor(*deps.timers, kTvTapHold);
  // Sent before the page is checked, so an accepted press gets its release even if the page closed
  // during the hold.
  deps.touch(at, false);
  co_await async::sleepFor(*deps.timers, kTvTapSettle);
  if (!page || !page->shown()) co_return;
  const std::shared_ptr<WebLoginRuntime> runtime = page->sharedRuntime();
  if (!runtime) co_return;
  co_await runtime->runScript(
      tvScriptCall(QStringLiteral("__tvSuppressNativeFocus"), QString::number(kTvNativeFocusSuppressMs)));
}

}  // namespace qirvo::account

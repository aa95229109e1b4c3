#pragma once
// A window manager that records every call as a line ("setSize(1000x700)") and
// answers the state questions from fields the test sets.
#include <QString>
#include <QStringList>

#include <functional>

#include "app/platform/window_manager.h"

namespace qirvo::test {

class RecordingWindowManager final : public platform::WindowManager {
 public:
  QStringList calls;
  bool fullScreen = false;
  bool maximized = false;
  bool minimized = false;
  std::function<void(const QString& call)> onCall;  // e.g. to print it

  QCoro::Task<void> ensureInitialized() override { co_return record(QStringLiteral("ensureInitialized")); }
  QCoro::Task<void> waitUntilReadyToShow(platform::WindowOptions o) override {
    co_return record(QStringLiteral("waitUntilReadyToShow(%1, min %2)").arg(text(o.size), text(o.minimumSize)));
  }
  QCoro::Task<void> setTitleBarHidden(bool buttons) override {
    co_return record(QStringLiteral("setTitleBarHidden(buttons %1)").arg(buttons ? "visible" : "hidden"));
  }
  QCoro::Task<bool> isFullScreen() override { co_return fullScreen; }
  QCoro::Task<void> setFullScreen(bool on) override {
    fullScreen = on;
    co_return record(QStringLiteral("setFullScreen(%1)").arg(on));
  }
  QCoro::Task<bool> isMaximized() override { co_return maximized; }
  QCoro::Task<void> unmaximize() override {
    maximized = false;
    co_return record(QStringLiteral("unmaximize"));
  }
  QCoro::Task<bool> isMinimized() override { co_return minimized; }
  QCoro::Task<void> restore() override {
    minimized = false;
    co_return record(QStringLiteral("restore"));
  }
  QCoro::Task<void> setSize(QSizeF s) override { co_return record(QStringLiteral("setSize(%1)").arg(text(s))); }
  QCoro::Task<void> setMinimumSize(QSizeF s) override {
    co_return record(QStringLiteral("setMinimumSize(%1)").arg(text(s)));
  }
  QCoro::Task<void> setPreventClose(bool on) override {
    co_return record(QStringLiteral("setPreventClose(%1)").arg(on));
  }
  QCoro::Task<void> show() override { co_return record(QStringLiteral("show")); }
  QCoro::Task<void> hide() override { co_return record(QStringLiteral("hide")); }
  QCoro::Task<void> focus() override { co_return record(QStringLiteral("focus")); }
  QCoro::Task<void> setSkipTaskbar(bool on) override {
    co_return record(QStringLiteral("setSkipTaskbar(%1)").arg(on));
  }

 private:
  static QString text(QSizeF s) { return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); }
  void record(const QString& call) {
    calls << call;
    if (onCall) onCall(call);
  }
};

}  // namespace qirvo::test

#pragma once
// Whether the application is in the foreground, and its changes. On the
// desktop an active application (Qt::ApplicationActive) is "resumed".
#include <QObject>

#include <optional>
#include <vector>

#include "app/state/enums/enum_kit.h"

namespace qirvo::core {

QIRVO_ENUM(AppLifecycleState, detached, resumed, inactive, hidden, paused)

class AppLifecycleObserver {
 public:
  virtual ~AppLifecycleObserver() = default;
  virtual void onAppLifecycleChanged(AppLifecycleState state) = 0;
};

class AppLifecycle {
 public:
  virtual ~AppLifecycle() = default;
  // None before the platform reported any state.
  virtual std::optional<AppLifecycleState> state() const = 0;
  virtual void addObserver(AppLifecycleObserver* observer) = 0;
  virtual void removeObserver(AppLifecycleObserver* observer) = 0;
};

// Observers in registration order; removing one during a notification is safe.
class AppLifecycleObservers : public AppLifecycle {
 public:
  void addObserver(AppLifecycleObserver* observer) override;
  void removeObserver(AppLifecycleObserver* observer) override;

 protected:
  void notify(AppLifecycleState state);

 private:
  std::vector<AppLifecycleObserver*> observers_;
};

AppLifecycleState lifecycleStateOf(Qt::ApplicationState state);

// The GUI application's state (QGuiApplication::applicationState).
class QtAppLifecycle final : public QObject, public AppLifecycleObservers {
 public:
  QtAppLifecycle();
  std::optional<AppLifecycleState> state() const override;
};

// Set by hand, for tests and processes without a window.
class ManualAppLifecycle final : public AppLifecycleObservers {
 public:
  explicit ManualAppLifecycle(std::optional<AppLifecycleState> initial = AppLifecycleState::resumed)
      : state_(initial) {}
  std::optional<AppLifecycleState> state() const override { return state_; }
  void set(AppLifecycleState state) {
    state_ = state;
    notify(state);
  }

 private:
  std::optional<AppLifecycleState> state_;
};

}  // namespace qirvo::core

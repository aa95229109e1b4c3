/*
 * Relays Qt's application state changes to registered observers, translated into
 * AppLifecycleState. The list holds raw pointers it does not own, so an observer must remove
 * itself before it dies. QtAppLifecycle connects once, in its constructor, so the QGuiApplication
 * has to exist by then; state() looks the application up on each call instead.
 */
#include "app/core/supervision/app_lifecycle.h"

#include <QGuiApplication>

#include <algorithm>

namespace qirvo::core {

void AppLifecycleObservers::addObserver(AppLifecycleObserver* observer) {
  if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
    observers_.push_back(observer);
}

void AppLifecycleObservers::removeObserver(AppLifecycleObserver* observer) { std::erase(observers_, observer); }

void AppLifecycleObservers::notify(AppLifecycleState state) {
  // A copy: an observer may remove itself (or another) while being told.
  const std::vector<AppLifecycleObserver*> observers = observers_;
  // Looking each pointer up again in the live list skips one removed, and perhaps destroyed,
  // earlier in this round. An observer added meanwhile waits for the next change.
  for (AppLifecycleObserver* observer : observers)
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end())
      observer->onAppLifecycleChanged(state);
}

AppLifecycleState lifecycleStateOf(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive:
      return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
      return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
      return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
      return AppLifecycleState::paused;
  }
  // Reached only by a value outside the four enumerators.
  return AppLifecycleState::inactive;
}

QtAppLifecycle::QtAppLifecycle() {
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    QObject::connect(app, &QGuiApplication::applicationStateChanged, this,
                     [this](Qt::ApplicationState state) { notify(lifecycleStateOf(state)); });
}

std::optional<AppLifecycleState> QtAppLifecycle::state() const {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::nullopt;
  return lifecycleStateOf(QGuiApplication::applicationState());
}

}  // namespace qirvo::core

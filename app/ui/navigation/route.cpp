/*
 * Keeps a route's life in two one-way flags, leaving and completed, which the navigator sets as a
 * friend class. Requests from the view or the route's content check isActive and then go through
 * the navigator, so nothing here completes a route directly except its destructor.
 */
#include "app/ui/navigation/route.h"

#include "app/shell/logging/app_logger.h"
#include "app/ui/navigation/navigator.h"

namespace qirvo::ui {

Route::Route(RouteOptions options, QUrl component, QVariantMap properties)
    : options_(std::move(options)), component_(std::move(component)), properties_(std::move(properties)) {}

// Anyone awaiting result() gets none if the route dies unfinished; after an earlier completion
// this call changes nothing.
Route::~Route() { complete(std::nullopt); }

void Route::attach(Navigator* navigator, QString key) {
  navigator_ = navigator;
  if (options_.key.isEmpty()) options_.key = std::move(key);
}

void Route::complete(Result value) {
  // The flag is set before the completer runs, so a repeated or nested call returns here and the
  // first value stands.
  if (std::exchange(completed_, true)) return;
  completer_.complete(std::move(value));
}

void Route::setLeaving() {
  if (std::exchange(leaving_, true)) return;
  emit leavingChanged();
}

void Route::setContent(QUrl component, QVariantMap properties) {
  component_ = std::move(component);
  properties_ = std::move(properties);
  emit contentChanged();
}

void Route::close(const QVariant& value) {
  if (!isActive()) return;
  // An invalid QVariant becomes none, while a valid false is still delivered as a result.
  navigator_->popRoute(this, value.isValid() ? Result(value) : std::nullopt);
}

void Route::barrierTapped() {
  if (isActive() && options_.barrierDismissible) navigator_->popRoute(this, std::nullopt);
}

void Route::contentFailed(const QUrl& source, const QString& error) {
  // The component's errors, however many, stay on the one line.
  const QString errors = error.trimmed().replace(QLatin1Char('\n'), QStringLiteral("; "));
  shell::AppLogger::logError(QStringLiteral("NAV"), QStringLiteral("Route %1: %2 failed to load: %3")
                                                        .arg(options_.key, source.toString(), errors));
  if (isActive()) navigator_->remove(this);
}

WebLoginRoute::WebLoginRoute(QUrl component, QVariantMap properties)
    : Route(RouteOptions{}, std::move(component), std::move(properties)) {}

}  // namespace qirvo::ui

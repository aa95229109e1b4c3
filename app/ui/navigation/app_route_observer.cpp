/*
 * Keeps weak pointers to the routes the navigator reports as opened and gives the owner one
 * yes-or-no answer after each change, even when the answer is the same as before. The callbacks
 * edit the list first and report last, so the predicate sees the new state.
 */
#include "app/ui/navigation/app_route_observer.h"

#include <algorithm>

namespace qirvo::ui {

AppRouteObserver::AppRouteObserver(Predicate predicate, Report report)
    : predicate_(std::move(predicate)), report_(std::move(report)) {}

bool AppRouteObserver::isWebLoginRoute(const Route* route) { return qobject_cast<const WebLoginRoute*>(route); }

void AppRouteObserver::didPush(Route* route, Route*) {
  routes_.push_back(route);
  report();
}

void AppRouteObserver::didPop(Route* route, Route*) {
  forget(route);
  report();
}

void AppRouteObserver::didRemove(Route* route, Route*) {
  forget(route);
  report();
}

void AppRouteObserver::didReplace(Route* newRoute, Route* oldRoute) {
  if (oldRoute) forget(oldRoute);
  routes_.push_back(newRoute);
  report();
}

void AppRouteObserver::forget(const Route* route) {
  // Routes destroyed in the meantime read as null and are swept out too.
  std::erase_if(routes_, [route](const QPointer<Route>& r) { return r.data() == route || !r; });
}

void AppRouteObserver::report() {
  const bool any = std::any_of(routes_.begin(), routes_.end(),
                               [this](const QPointer<Route>& r) { return r && predicate_(r.data()); });
  report_(any);
}

}  // namespace qirvo::ui

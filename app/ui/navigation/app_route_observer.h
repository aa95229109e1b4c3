// Tells its owner whether a route of one kind is open on the navigator it
// watches: the routes pushed and not yet popped, removed or replaced, tested
// by the predicate after every change.
#pragma once

#include <QPointer>
#include <functional>
#include <vector>

#include "app/ui/navigation/navigator.h"

namespace qirvo::ui {

class AppRouteObserver final : public NavigatorObserver {
 public:
  using Predicate = std::function<bool(const Route*)>;
  using Report = std::function<void(bool)>;
  AppRouteObserver(Predicate predicate, Report report);

  void didPush(Route* route, Route* previous) override;
  void didPop(Route* route, Route* previous) override;
  void didRemove(Route* route, Route* previous) override;
  void didReplace(Route* newRoute, Route* oldRoute) override;

  std::size_t routeCount() const { return routes_.size(); }

  // The root's predicate: the embedded web login page.
  static bool isWebLoginRoute(const Route* route);

 private:
  void forget(const Route* route);
  void report();

  Predicate predicate_;
  Report report_;
  std::vector<QPointer<Route>> routes_;
};

}  // namespace qirvo::ui

/*
 * Runs the route stack and, beside it, the list of rows the view draws, which keeps a closed route
 * until its exit is over. A push adds the route to both lists. Closing takes it off the stack,
 * marks it leaving, completes its result and tells the observers, and only then starts the exit.
 * Later exitFinished, called by the view or by a fallback timer, drops the row and deletes the
 * route.
 */
#include "app/ui/navigation/navigator.h"

#include <algorithm>

#include "app/ui/navigation/navigator_context.h"
#include "app/ui/ports/navigator_key.h"

namespace qirvo::ui {

Navigator::Navigator(QObject* parent) : QAbstractListModel(parent) {}

Navigator::~Navigator() {
  // Whoever awaits a route hears "none" now rather than never.
  for (const QPointer<Route>& r : stack_)
    if (r) r->complete(std::nullopt);
  if (key_) key_->detach(this);
}

int Navigator::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant Navigator::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || role != RouteRole) return {};
  return QVariant::fromValue(rows_[static_cast<std::size_t>(index.row())].data());
}

QHash<int, QByteArray> Navigator::roleNames() const { return {{RouteRole, "route"}}; }

int Navigator::blurRow() const {
  for (int row = rowCount() - 1; row >= 0; --row) {
    // With rows page, dialog and a leaving sheet, the last two blurring, row 2 is skipped and the
    // result is 1: the blur follows the stack, not the exit.
    const Route* r = rows_[static_cast<std::size_t>(row)];
    if (r && r->blur() && !r->leaving()) return row;
  }
  return -1;
}

void Navigator::setKey(NavigatorKey* key) {
  if (key_ == key) return;
  // The old key lets go before the new one attaches; a null key just leaves the navigator without
  // one.
  if (key_) key_->detach(this);
  key_ = key;
  if (key_) key_->attach(this, this);
  emit keyChanged();
}

async::Future<Route::Result> Navigator::push(Route* route) {
  // Taken first, because a stackChanged handler or an observer may close the route before this
  // method returns.
  auto result = route->result();
  route->setParent(this);
  route->attach(this, QStringLiteral("route-%1").arg(++nextKey_));
  Route* previous = top();
  beginInsertRows({}, rowCount(), rowCount());
  rows_.push_back(route);
  stack_.push_back(route);
  endInsertRows();
  emit stackChanged();
  notify(Change::push, route, previous);
  return result;
}

Route* Navigator::pushPage(const QUrl& component, const QVariantMap& properties) {
  auto* route = new Route(RouteOptions{}, component, properties);
  push(route);
  return route;
}

Route* Navigator::pushDialog(const QUrl& component, const QVariantMap& properties, bool barrierDismissible,
                             bool canPop) {
  auto* route = new Route(appDialogOptions({.barrierDismissible = barrierDismissible, .canPop = canPop}), component,
                          properties);
  push(route);
  return route;
}

namespace {

RouteOptions sheetOptions(RouteKind kind, bool blur, int enterMs) {
  RouteOptions options;
  options.kind = kind;
  options.barrierColor = QColor(0, 0, 0, 138);
  options.barrierDismissible = true;
  options.blur = blur;
  options.enterDuration = enterMs;
  options.exitDuration = 200;
  return options;
}

}  // namespace

Route* Navigator::pushSideSheet(const QUrl& component, const QVariantMap& properties, bool blur, double maxWidth) {
  RouteOptions options = sheetOptions(RouteKind::SideSheet, blur, 300);
  options.maxWidth = maxWidth;
  auto* route = new Route(options, component, properties);
  push(route);
  return route;
}

Route* Navigator::pushBottomSheet(const QUrl& component, const QVariantMap& properties, double maxWidth) {
  RouteOptions options = sheetOptions(RouteKind::BottomSheet, false, 250);
  options.maxWidth = maxWidth;
  auto* route = new Route(options, component, properties);
  push(route);
  return route;
}

Route* Navigator::below(std::size_t index) const { return index == 0 ? nullptr : stack_[index - 1].data(); }

// Shared by popWith, popRoute and remove, which check the index first. With the stack A, B, C and
// index 1, previous is A and the stack becomes A, C, while B keeps its row until exitFinished.
void Navigator::takeOff(std::size_t index, Route::Result value, Change change) {
  QPointer<Route> route = stack_[index];
  Route* previous = below(index);
  stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(index));
  route->setLeaving();
  emit stackChanged();
  // The stack is already shorter here, so whoever receives the value finds the route gone from it.
  route->complete(std::move(value));
  notify(change, route, previous);
  // The completion or an observer may have destroyed the route; then there is no exit to play.
  if (route) startExit(route);
}

// An invalid QVariant, the default when no argument is given, becomes none instead of an empty
// value.
bool Navigator::pop(const QVariant& value) { return popWith(value.isValid() ? Route::Result(value) : std::nullopt); }

bool Navigator::popWith(Route::Result value) {
  if (!canPop()) return false;
  takeOff(stack_.size() - 1, std::move(value), Change::pop);
  return true;
}

bool Navigator::maybePop() {
  Route* route = top();
  // Only this path asks the route itself; pop and popWith check just that more than one route is
  // left.
  if (!route || !route->canPop()) return false;
  return popWith(std::nullopt);
}

bool Navigator::popRoute(Route* route, Route::Result value) {
  const auto it = std::find(stack_.begin(), stack_.end(), route);
  if (it == stack_.end()) return false;
  const auto index = static_cast<std::size_t>(it - stack_.begin());
  if (index + 1 == stack_.size() && !canPop()) return false;
  // With the stack A, B, C, closing C is told as a pop and closing B as a remove. Only a route
  // that is alone on the stack is refused.
  takeOff(index, std::move(value), index + 1 == stack_.size() ? Change::pop : Change::remove);
  return true;
}

// Does not ask canPop, so it can take the last route and leave the stack empty. A route that is
// not on the stack is ignored.
void Navigator::remove(Route* route) {
  const auto it = std::find(stack_.begin(), stack_.end(), route);
  if (it == stack_.end()) return;
  takeOff(static_cast<std::size_t>(it - stack_.begin()), std::nullopt, Change::remove);
}

void Navigator::replace(Route* oldRoute, Route* newRoute) {
  const auto it = std::find(stack_.begin(), stack_.end(), oldRoute);
  if (it == stack_.end()) {
    // The new route is given away even when there is no place for it, so the caller must not use
    // it after this.
    delete newRoute;
    return;
  }
  newRoute->setParent(this);
  newRoute->attach(this, QStringLiteral("route-%1").arg(++nextKey_));
  *it = newRoute;
  // The new row goes right after the old one, which stays to play its exit. Replacing B in rows A,
  // B, C gives row 2 and the order A, B, new, C.
  const auto row = static_cast<int>(std::find(rows_.begin(), rows_.end(), oldRoute) - rows_.begin()) + 1;
  beginInsertRows({}, row, row);
  rows_.insert(rows_.begin() + row, newRoute);
  endInsertRows();
  QPointer<Route> old = oldRoute;
  old->setLeaving();
  emit stackChanged();
  old->complete(std::nullopt);
  notify(Change::replace, newRoute, old);
  if (old) startExit(old);
}

void Navigator::popUntilFirst() {
  while (canPop()) popWith(std::nullopt);
}

void Navigator::addObserver(std::shared_ptr<NavigatorObserver> observer) { observers_.push_back(std::move(observer)); }

void Navigator::removeObserver(const std::shared_ptr<NavigatorObserver>& observer) { std::erase(observers_, observer); }

void Navigator::notify(Change change, Route* route, Route* other) {
  // For a replace, route is the new one and other the old one.
  const auto observers = observers_;  // an observer may remove itself
  for (const auto& o : observers) {
    switch (change) {
      case Change::push: o->didPush(route, other); break;
      case Change::pop: o->didPop(route, other); break;
      case Change::remove: o->didRemove(route, other); break;
      case Change::replace: o->didReplace(route, other); break;
    }
  }
}

void Navigator::startExit(Route* route) {
  // A view calls exitFinished at the end of its transition; the timer is the
  // fallback when none draws this navigator.
  QPointer<Route> r = route;
  // The extra 100 ms let a view report first: a route with a 75 ms exit gets 175 ms. Having this
  // as context cancels the timer when the navigator is destroyed.
  QTimer::singleShot(route->exitDuration() + 100, this, [this, r] {
    if (r) exitFinished(r);
  });
}

void Navigator::exitFinished(Route* route) {
  // A route still on the stack is not leaving, so a stray call cannot drop its row. When both the
  // view and the timer call, the second finds no row.
  if (!route || !route->leaving()) return;
  const auto it = std::find(rows_.begin(), rows_.end(), route);
  if (it == rows_.end()) return;
  const int row = static_cast<int>(it - rows_.begin());
  beginRemoveRows({}, row, row);
  rows_.erase(it);
  endRemoveRows();
  emit stackChanged();
  // The view may still be using the route during this call, so deletion waits for the event loop.
  route->deleteLater();
}

void Navigator::setMessageOverlay(AppMessageOverlay* overlay) {
  overlay_ = overlay;
  overlayObject_ = dynamic_cast<QObject*>(overlay);
  // An overlay that is not a QObject cannot be watched, so messageOverlay returns it as it is and
  // its owner must clear it here before destroying it.
  overlayGuarded_ = overlayObject_ != nullptr;
}

void Navigator::inheritMessageOverlay(Navigator* outer) {
  // Copies the outer overlay of this moment; a later change on the outer navigator is not
  // followed.
  if (outer && outer != this) setMessageOverlay(outer->messageOverlay());
}

ViewContextPtr Navigator::rootContext() { return std::make_shared<NavigatorViewContext>(this); }

Navigator* navigatorOf(const NavigatorKey& key) { return qobject_cast<Navigator*>(key.navigatorObject()); }

}  // namespace qirvo::ui

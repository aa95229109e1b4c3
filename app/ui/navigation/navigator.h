// The navigator: a stack of routes, and the list model its view draws (the
// routes on the stack, then those still playing their exit transition).
//
//   auto* route = new Route(dialogOptions, url);
//   std::optional<QVariant> r = co_await navigator.push(route);   // none when dismissed
//
// push, pop, maybePop (back and Escape: refused while the top route says it
// cannot be popped), remove, replace, popUntilFirst. Observers hear every
// change after the stack has changed.
#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <vector>

#include "app/ui/ports/navigator_key.h"
#include "app/ui/navigation/route.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::ui {

class NavigatorObserver {
 public:
  virtual ~NavigatorObserver() = default;
  virtual void didPush(Route* route, Route* previous) = 0;
  virtual void didPop(Route* route, Route* previous) = 0;
  virtual void didRemove(Route* route, Route* previous) = 0;
  virtual void didReplace(Route* newRoute, Route* oldRoute) = 0;
};

class Navigator : public QAbstractListModel, public NavigatorKey::Target {
  Q_OBJECT
  Q_PROPERTY(int depth READ depth NOTIFY stackChanged)
  Q_PROPERTY(bool canPop READ canPop NOTIFY stackChanged)
  Q_PROPERTY(qirvo::ui::Route* top READ top NOTIFY stackChanged)
  Q_PROPERTY(qirvo::ui::NavigatorKey* key READ key WRITE setKey NOTIFY keyChanged)
  // The row of the topmost route on the stack that blurs what is below it; -1 when none.
  Q_PROPERTY(int blurRow READ blurRow NOTIFY stackChanged)

 public:
  enum Roles { RouteRole = Qt::UserRole + 1 };

  explicit Navigator(QObject* parent = nullptr);
  ~Navigator() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int depth() const { return static_cast<int>(stack_.size()); }
  // More than one route: the first page stays.
  bool canPop() const override { return stack_.size() > 1; }
  ViewContextPtr rootContext() override;
  void popTop() override { pop(); }
  Route* top() const { return stack_.empty() ? nullptr : stack_.back().data(); }
  const std::vector<QPointer<Route>>& stack() const { return stack_; }

  int blurRow() const;
  NavigatorKey* key() const { return key_; }
  void setKey(NavigatorKey* key);

  // Takes the route; its future completes when the route leaves the stack.
  async::Future<Route::Result> push(Route* route);
  // Pops the top route with the value; false when only the first is left.
  Q_INVOKABLE bool pop(const QVariant& value = QVariant());
  bool popWith(Route::Result value);
  // The back action: false when nothing was popped (also when the top route
  // refuses, which consumes the action).
  Q_INVOKABLE bool maybePop();
  // Closes one given route with the value, wherever it is on the stack.
  bool popRoute(Route* route, Route::Result value);
  Q_INVOKABLE void remove(qirvo::ui::Route* route);
  // The new route takes the old one's place; the old completes with none.
  void replace(Route* oldRoute, Route* newRoute);
  Q_INVOKABLE void popUntilFirst();
  Q_INVOKABLE qirvo::ui::Route* pushPage(const QUrl& component, const QVariantMap& properties = {});
  // A dialog drawn the app's way (showAppDialog).
  Q_INVOKABLE qirvo::ui::Route* pushDialog(const QUrl& component, const QVariantMap& properties = {},
                                           bool barrierDismissible = true, bool canPop = true);
  // A sheet over a dimmed barrier that a tap dismisses: from the right edge, the
  // content as tall as the navigator; or up from the bottom, as wide as it.
  // The side sheet is as wide as its content, at most maxWidth (0: no limit).
  Q_INVOKABLE qirvo::ui::Route* pushSideSheet(const QUrl& component, const QVariantMap& properties = {},
                                              bool blur = true, double maxWidth = 360);
  // The bottom sheet spans the navigator, or is centred at most maxWidth wide.
  Q_INVOKABLE qirvo::ui::Route* pushBottomSheet(const QUrl& component, const QVariantMap& properties = {},
                                                double maxWidth = 0);

  // The message overlay above this navigator; none once an overlay that is a
  // QObject has been destroyed.
  AppMessageOverlay* messageOverlay() const { return overlay_ && (!overlayGuarded_ || overlayObject_) ? overlay_ : nullptr; }
  void setMessageOverlay(AppMessageOverlay* overlay);
  // A navigator inside another (a mobile page's own) shows messages in the
  // overlay of the outer one.
  Q_INVOKABLE void inheritMessageOverlay(qirvo::ui::Navigator* outer);

  void addObserver(std::shared_ptr<NavigatorObserver> observer);
  void removeObserver(const std::shared_ptr<NavigatorObserver>& observer);

  // The view tells that a leaving route has finished its exit transition
  // (without a view the exit time passes on a timer).
  Q_INVOKABLE void exitFinished(qirvo::ui::Route* route);

 signals:
  void stackChanged();
  void keyChanged();

 private:
  enum class Change { push, pop, remove, replace };
  void notify(Change change, Route* route, Route* other);
  Route* below(std::size_t index) const;
  void takeOff(std::size_t index, Route::Result value, Change change);
  void startExit(Route* route);

  std::vector<QPointer<Route>> stack_;
  std::vector<QPointer<Route>> rows_;  // the stack in order, then the leaving ones
  std::vector<std::shared_ptr<NavigatorObserver>> observers_;
  QPointer<NavigatorKey> key_;
  AppMessageOverlay* overlay_ = nullptr;
  QPointer<QObject> overlayObject_;
  bool overlayGuarded_ = false;
  int nextKey_ = 0;
};

// The navigator that took the key, while it exists.
Navigator* navigatorOf(const NavigatorKey& key);

}  // namespace qirvo::ui

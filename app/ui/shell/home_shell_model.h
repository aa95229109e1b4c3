// The home page's model: the destinations the bar or the rail shows, the one
// that is current, and the position of the page view, which follows the page
// label of the runtime state (animated on mobile, a jump elsewhere). Selecting
// a destination changes the page label; only the bottom bar's `me` clears the
// update badge. Back requests go to the current page's navigator, else to the
// application's close request.
//
//   HomeShellModel { id: shell }                       // QML: finds its container
//   model.attach(container, frames);                    // tests
#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QQmlParserStatus>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <map>
#include <vector>

#include "app/shell/timers/frame_scheduler.h"
#include "app/state/models/navigation_state.h"
#include "app/state/provider/provider.h"
#include "app/ui/navigation/navigator.h"

namespace qirvo::ui {

// The visible destinations, one row each, keyed by their page label: showing
// or hiding one inserts or removes only its row, so the others keep their pages.
class DestinationListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Roles { LabelRole = Qt::UserRole + 1, TextRole, IconRole, KeepRole, PageRole };
  explicit DestinationListModel(QObject* parent = nullptr);
  ~DestinationListModel() override;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  void setItems(const records::List<state::NavigationItem>& items);
  const std::vector<state::NavigationItem>& items() const { return items_; }
  int indexOf(state::PageLabel label) const;

 private:
  std::vector<state::NavigationItem> items_;
  int messagesListener_ = -1;
};

class HomeShellModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QAbstractItemModel* destinations READ destinations CONSTANT)
  Q_PROPERTY(bool mobile READ mobile NOTIFY layoutChanged)
  Q_PROPERTY(bool tv READ tv NOTIFY layoutChanged)
  Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentIndexChanged)
  // Where the page view stands; `animated` tells whether it moves there in
  // 300 ms or jumps.
  Q_PROPERTY(int pageIndex READ pageIndex NOTIFY pageIndexChanged)
  Q_PROPERTY(bool animated READ animated NOTIFY pageIndexChanged)
  Q_PROPERTY(QString pageLabel READ pageLabelName NOTIFY pageLabelChanged)
  Q_PROPERTY(bool showBadge READ showBadge NOTIFY showBadgeChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)

 public:
  explicit HomeShellModel(QObject* parent = nullptr);
  ~HomeShellModel() override;

  void classBegin() override {}
  void componentComplete() override;
  // Starts following the container; post-frame steps go to the scheduler.
  void attach(state::ProviderContainer& container, shell::FrameScheduler& frames);

  QAbstractItemModel* destinations() { return &destinations_; }
  bool mobile() const { return mobile_; }
  bool tv() const { return tv_; }
  int currentIndex() const { return currentIndex_; }
  int pageIndex() const { return pageIndex_; }
  bool animated() const { return animated_; }
  state::PageLabel pageLabel() const { return pageLabel_; }
  QString pageLabelName() const;
  bool showBadge() const { return showBadge_; }
  bool loading() const { return loading_; }

  // A tap on the bottom bar's destination i (clears the badge for `me`).
  Q_INVOKABLE void selectFromBar(int index);
  // A tap on the rail's destination i (leaves the badge).
  Q_INVOKABLE void selectFromRail(int index);
  // The desktop page area was laid out at this maximum width: after the frame
  // the side navigation's width is stored.
  Q_INVOKABLE void pageAreaLaidOut(double maxWidth);
  // The navigator of a page (mobile pages have their own), found by its label.
  Q_INVOKABLE void setPageNavigator(const QString& label, qirvo::ui::Navigator* navigator);
  // The navigator the home page itself stands on.
  Q_INVOKABLE void setHomeNavigator(qirvo::ui::Navigator* navigator) { homeNavigator_ = navigator; }
  // A back request; the home page itself is never removed.
  Q_INVOKABLE void back();

 signals:
  void layoutChanged();
  void currentIndexChanged();
  void pageIndexChanged();
  void pageLabelChanged();
  void showBadgeChanged();
  void loadingChanged();

 private:
  void apply(const state::NavigationState& nav);
  void followLabel(state::PageLabel label);
  void moveTo(int index, bool animated);
  void select(int index, bool clearBadge);

  state::ProviderContainer* container_ = nullptr;
  shell::FrameScheduler* frames_ = nullptr;
  std::vector<state::ProviderSubscription> subscriptions_;
  DestinationListModel destinations_;
  std::map<state::PageLabel, QPointer<Navigator>> pageNavigators_;
  QPointer<Navigator> homeNavigator_;
  state::PageLabel pageLabel_ = state::PageLabel::dashboard;
  bool mobile_ = false;
  bool tv_ = false;
  int currentIndex_ = 0;
  int pageIndex_ = 0;
  bool animated_ = false;
  bool showBadge_ = false;
  bool loading_ = false;
};

}  // namespace qirvo::ui

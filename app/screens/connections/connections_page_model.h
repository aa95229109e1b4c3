// The connections page: a poll of the core every second while the page exists,
// the speeds from the growth of the byte counters, the Active list of the
// latest reply and the app-wide request history, each tab shown a page of 100
// rows at a time through a keyed model (rows keep their delegates across polls).
//
//   ConnectionsPageModel { id: page }          // starts polling when complete
//   ListView { model: page.activeRows }        // the shown page of the Active tab
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "app/screens/connections/connection_texts.h"
#include "app/screens/connections/export_actions.h"
#include "app/screens/models/screen_states.h"
#include "app/state/models/requests_notifier.h"
#include "app/state/provider/list_model_adapter.h"
#include "app/state/provider/provider.h"

namespace qirvo::async {
class Timer;
class TimerFactory;
}  // namespace qirvo::async
namespace qirvo::core {
class CoreController;
}

namespace qirvo::screens {

// One shown row of either tab.
struct ConnectionRow {
  std::string id;
  std::string title;
  List<std::string> chain;  // in the order shown (the core's reversed)
  std::string subtitle;
  std::string uploadSpeed;    // "↑ 1.2KB/s"; Active only
  std::string downloadSpeed;  // "↓ 35MB/s"
  bool active = false;        // Requests: in the latest completed poll
  QIRVO_RECORD(ConnectionRow, id, title, chain, subtitle, uploadSpeed, downloadSpeed, active)
};

using ConnectionRowsModel = state::ListModelAdapter<ConnectionRow, std::string>;

class ConnectionsPageModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(int tabIndex READ tabIndex WRITE setTabIndex NOTIFY tabIndexChanged)
  Q_PROPERTY(int sortType READ sortType NOTIFY sortTypeChanged)
  Q_PROPERTY(QString query READ query NOTIFY queryChanged)
  Q_PROPERTY(QObject* activeRows READ activeRows CONSTANT)
  Q_PROPERTY(QObject* requestRows READ requestRows CONSTANT)
  Q_PROPERTY(int activeTotal READ activeTotal NOTIFY activeChanged)
  Q_PROPERTY(QString uploadTotalText READ uploadTotalText NOTIFY activeChanged)
  Q_PROPERTY(QString downloadTotalText READ downloadTotalText NOTIFY activeChanged)
  Q_PROPERTY(bool activePagerShown READ activePagerShown NOTIFY activeChanged)
  Q_PROPERTY(QString activePagerText READ activePagerText NOTIFY activeChanged)
  Q_PROPERTY(bool activeHasPrevious READ activeHasPrevious NOTIFY activeChanged)
  Q_PROPERTY(bool activeHasNext READ activeHasNext NOTIFY activeChanged)
  Q_PROPERTY(int activeWindowPage READ activeWindowPage NOTIFY activeChanged)
  Q_PROPERTY(int requestsTotal READ requestsTotal NOTIFY requestsChanged)
  Q_PROPERTY(bool requestsPagerShown READ requestsPagerShown NOTIFY requestsChanged)
  Q_PROPERTY(QString requestsPagerText READ requestsPagerText NOTIFY requestsChanged)
  Q_PROPERTY(bool requestsHasPrevious READ requestsHasPrevious NOTIFY requestsChanged)
  Q_PROPERTY(bool requestsHasNext READ requestsHasNext NOTIFY requestsChanged)
  Q_PROPERTY(int requestsWindowPage READ requestsWindowPage NOTIFY requestsChanged)

 public:
  explicit ConnectionsPageModel(QObject* parent = nullptr);
  ~ConnectionsPageModel() override;

  // Starts the page over a container (QML: the engine's, when complete); the
  // context shows its messages, sheets its sheets (none: the navigator's).
  void start(state::ProviderContainer& container, ui::ViewContextPtr context = nullptr, SheetPresenter sheets = {});

  void classBegin() override {}
  void componentComplete() override;

  int tabIndex() const { return tabIndex_; }
  void setTabIndex(int index);
  int sortType() const { return static_cast<int>(sortType_); }
  QString query() const { return QString::fromStdString(connections_.query); }
  QObject* activeRows() const { return activeRows_; }
  QObject* requestRows() const { return requestRows_; }
  ConnectionRowsModel& activeRowModel() const { return *activeRows_; }
  ConnectionRowsModel& requestRowModel() const { return *requestRows_; }
  int activeTotal() const { return static_cast<int>(activeWindow_.total); }
  QString uploadTotalText() const;
  QString downloadTotalText() const;
  bool activePagerShown() const { return activeWindow_.pageCount > 1; }
  QString activePagerText() const { return pagerText(activeWindow_); }
  bool activeHasPrevious() const { return activeWindow_.hasPrevious(); }
  bool activeHasNext() const { return activeWindow_.hasNext(); }
  int activeWindowPage() const { return static_cast<int>(activeWindow_.page); }
  int requestsTotal() const { return static_cast<int>(requestsWindow_.total); }
  bool requestsPagerShown() const { return requestsWindow_.pageCount > 1; }
  QString requestsPagerText() const { return pagerText(requestsWindow_); }
  bool requestsHasPrevious() const { return requestsWindow_.hasPrevious(); }
  bool requestsHasNext() const { return requestsWindow_.hasNext(); }
  int requestsWindowPage() const { return static_cast<int>(requestsWindow_.page); }

  const ConnectionsState& connectionsState() const { return connections_; }
  // The Requests tab's state, its rows copied from the history.
  RequestsState requestsState() const;
  const SpeedMap& speeds() const { return speeds_; }
  // The ids active at the last poll.
  std::unordered_set<std::string> activeIds() const;
  bool isPolling() const { return isPolling_; }
  bool hasPollTimer() const { return pollTimer_ != nullptr; }
  const PageWindow& activeWindow() const { return activeWindow_; }
  const PageWindow& requestsWindow() const { return requestsWindow_; }

  // One poll; its errors are logged and end it.
  QCoro::Task<> refresh();

  Q_INVOKABLE void setQuery(const QString& query);
  Q_INVOKABLE void setSortType(int type);
  Q_INVOKABLE void setActivePage(int page);
  Q_INVOKABLE void setRequestsPage(int page);
  Q_INVOKABLE void closeConnection(const QString& id);
  Q_INVOKABLE void closeAllConnections();
  Q_INVOKABLE void clearRequests();
  Q_INVOKABLE void exportConnections();
  // The detail of a shown row of the tab (0 Active, 1 Requests).
  Q_INVOKABLE void openDetail(int tab, const QString& id);
  // The labels and values of the sheet for a row, as [{label, value}].
  static QVariantList detailLinesOf(const ConnectionInfo& c, int offsetSeconds);

  // The work the commands start, for callers that await it.
  QCoro::Task<> closeConnectionTask(QString id);
  QCoro::Task<> closeAllTask();
  QCoro::Task<> exportTask();

 signals:
  void tabIndexChanged();
  void sortTypeChanged();
  void queryChanged();
  void activeChanged();
  void requestsChanged();

 private:
  QCoro::Task<> tick();
  void setConnectionsState(ConnectionsState next);
  void setSpeeds(SpeedMap next);
  void showActive();
  void showRequests();
  QDateTime now() const;
  int zoneOffset() const;
  SheetPresenter sheetPresenter();
  ui::ViewContextPtr viewContext();

  state::ProviderContainer* container_ = nullptr;
  std::shared_ptr<core::CoreController> core_;
  std::shared_ptr<async::TimerFactory> timers_;
  ui::ViewContextPtr context_;
  SheetPresenter sheets_;

  int tabIndex_ = 0;
  ConnectionsState connections_;
  RequestsState requests_;  // its query and page; the rows are historyList_'s
  state::RequestList historyList_ = state::RequestList::make(0);
  state::ConnectionsById previous_;  // the last poll's connections
  std::optional<QDateTime> lastPollTime_;
  SpeedMap speeds_;
  state::ConnectionSortType sortType_ = state::ConnectionSortType::startTime;
  std::unique_ptr<async::Timer> pollTimer_;
  bool isPolling_ = false;
  bool applyingPoll_ = false;  // the history's change is shown by the poll itself
  bool disposed_ = false;
  state::ProviderSubscription history_;

  PageWindow activeWindow_;
  PageWindow requestsWindow_;
  // The rows shown last, for the detail: into connections_ and historyList_,
  // each shown again whenever its list is replaced.
  std::unordered_map<std::string, const ConnectionInfo*> shownActive_;
  std::unordered_map<std::string, const ConnectionInfo*> shownRequests_;
  ConnectionRowsModel* activeRows_;
  ConnectionRowsModel* requestRows_;
};

}  // namespace qirvo::screens

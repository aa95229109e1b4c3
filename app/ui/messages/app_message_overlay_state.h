// The app-wide overlay of transient messages: at most three cards at the bottom
// centre, oldest first, the rest waiting in a queue. An equal text shown again
// counts up on the card that shows it; a given id replaces its message in
// place. Cards leave 3 s after they became visible (or were last merged or
// replaced), through a 260 ms exit. The same overlay carries the warning
// banner of the start-up health check.
//
//   AppMessageOverlayState overlay(timers);
//   QString id = overlay.show("Copy success");
//   overlay.show("Updating", {.id = "asset-update-progress", .autoDismiss = false, .showProgress = true});
//   overlay.dismiss(id);
//
// The rows of the list model are the visible messages; every change publishes
// once (messagesChanged) and touches only the rows it changes.
#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QQmlParserStatus>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/state/async/timer_factory.h"
#include "app/state/provider/provider.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::ui {

// The timers of the interface's own animations and dismissals.
extern const state::Provider<std::shared_ptr<async::TimerFactory>> uiTimerFactoryProvider;

struct AppMessage {
  QString id;
  QString text;
  std::chrono::milliseconds duration{3000};
  bool showProgress = false;
  std::optional<double> progress;  // none: an indeterminate bar
  bool autoDismiss = true;
  bool operator==(const AppMessage&) const = default;
};

inline constexpr std::chrono::milliseconds kMessageExitTime{260};
inline constexpr int kMaxVisibleMessages = 3;

class AppMessageOverlayState : public QAbstractListModel, public AppMessageOverlay, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  // The navigator whose contexts find this overlay (the root navigator).
  Q_PROPERTY(qirvo::ui::Navigator* navigator READ navigator WRITE setNavigator NOTIFY navigatorChanged)
  Q_PROPERTY(QStringList bannerLines READ bannerLines NOTIFY bannerChanged)
  Q_PROPERTY(bool bannerShown READ bannerShown NOTIFY bannerChanged)

 public:
  enum Roles { IdRole = Qt::UserRole + 1, TextRole, CountRole, RemovingRole, ShowProgressRole, ProgressRole };

  // From QML: the timers and the banner's inputs come from the container.
  explicit AppMessageOverlayState(QObject* parent = nullptr);
  explicit AppMessageOverlayState(async::TimerFactory& timers, QObject* parent = nullptr);
  ~AppMessageOverlayState() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  void classBegin() override {}
  void componentComplete() override;

  QString show(const QString& text, const AppMessageOptions& options = {}) override;
  Q_INVOKABLE QString showMessage(const QString& text) { return show(text, AppMessageOptions{}); }
  Q_INVOKABLE void dismiss(const QString& id) override;
  // A completed swipe: the card goes at once.
  Q_INVOKABLE void removeNow(const QString& id);
  void beginRemoval(const QString& id);
  void finishRemoval(const QString& id);

  const std::vector<AppMessage>& visible() const { return visible_; }
  const std::deque<AppMessage>& queued() const { return queue_; }
  // 0 for an id it does not count.
  int repeatCount(const QString& id) const;
  bool isRemoving(const QString& id) const { return removing_.contains(id); }
  int publishedCount() const { return published_; }

  Navigator* navigator() const { return navigator_; }
  void setNavigator(Navigator* navigator);

  // The banner: the health check's problems, shown while dialogs are
  // available and until it is closed.
  void setBannerInputs(QStringList problems, bool dialogsAvailable, std::optional<QString> unavailableReason);
  QStringList bannerLines() const { return bannerLines_; }
  bool bannerShown() const;
  Q_INVOKABLE void dismissBanner();

 signals:
  void messagesChanged();
  void navigatorChanged();
  void bannerChanged();

 private:
  struct Row {
    AppMessage message;
    int count;
    bool removing;
    bool operator==(const Row&) const = default;
  };
  void publish();
  void startAutoDismiss(const AppMessage& message);
  void promoteQueued();
  void logShown(const AppMessage& message) const;
  static bool mergeable(const AppMessage& m) { return m.autoDismiss && !m.showProgress; }
  AppMessage make(QString id, const QString& text, const AppMessageOptions& options) const;
  void cancelTimer(std::map<QString, std::unique_ptr<async::Timer>>& timers, const QString& id);

  std::unique_ptr<async::TimerFactory> ownTimers_;
  async::TimerFactory* timers_;
  std::vector<AppMessage> visible_;
  std::deque<AppMessage> queue_;
  std::map<QString, std::unique_ptr<async::Timer>> autoDismissTimers_;
  std::map<QString, std::unique_ptr<async::Timer>> removalTimers_;
  std::map<QString, int> repeatCounts_;
  std::set<QString> removing_;
  std::vector<Row> rows_;  // what the list model shows
  int published_ = 0;

  QPointer<Navigator> navigator_;
  QStringList bannerLines_;
  bool dialogsAvailable_ = false;
  bool bannerDismissed_ = false;
  std::shared_ptr<async::TimerFactory> sharedTimers_;
  std::shared_ptr<void> healthCheck_;
  state::ProviderSubscription availability_;
};

}  // namespace qirvo::ui

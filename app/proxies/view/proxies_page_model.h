// The proxies page: whether the core reports providers (the More menu), the
// Update run started from the page, the latency test of every proxy, the
// search text, and the providers view. The TV form's decisions are plain
// functions below.
#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>

#include "app/proxies/models/proxy_models.h"
#include "app/state/provider/provider.h"

namespace qirvo::proxies {

// The URL of the providers view.
inline constexpr const char* kProvidersPageUrl = "qrc:/Qirvo/Proxies/ProvidersPage.qml";
// The More menu's popup.
inline constexpr const char* kProxiesMoreMenuUrl = "qrc:/Qirvo/Proxies/ProxiesMoreMenu.qml";

class ProxiesPageModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(bool hasProviders READ hasProviders NOTIFY hasProvidersChanged)
  Q_PROPERTY(bool isUpdating READ isUpdating NOTIFY isUpdatingChanged)
  Q_PROPERTY(bool hasGroups READ hasGroups NOTIFY hasGroupsChanged)
  Q_PROPERTY(bool mobile READ mobile NOTIFY viewChanged)
  Q_PROPERTY(bool tv READ tv NOTIFY viewChanged)

 public:
  explicit ProxiesPageModel(QObject* parent = nullptr);
  ProxiesPageModel(state::ProviderContainer& container, QObject* parent = nullptr);
  ~ProxiesPageModel() override;

  void classBegin() override {}
  void componentComplete() override;
  void dispose();

  bool hasProviders() const { return hasProviders_; }
  bool isUpdating() const { return isUpdating_; }
  bool hasGroups() const { return hasGroups_; }
  bool mobile() const { return mobile_; }
  bool tv() const { return tv_; }

  // Update: one forced apply run at a time from this page.
  Q_INVOKABLE void refreshSubscription();
  QCoro::Task<> refresh();
  // The floating button: every member of every group the core reported.
  Q_INVOKABLE void testAllDelays();
  QCoro::Task<> testAll();
  Q_INVOKABLE void setQuery(const QString& text);
  // More -> Providers: a page in the mobile view, else a side sheet at most 360 wide.
  Q_INVOKABLE void openProviders(QObject* navigator);

 signals:
  void hasProvidersChanged();
  void isUpdatingChanged();
  void hasGroupsChanged();
  void viewChanged();

 private:
  void start();
  void setUpdating(bool updating);

  state::ProviderContainer* container_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool hasProviders_ = false;
  bool isUpdating_ = false;
  bool hasGroups_ = false;
  bool mobile_ = false;
  bool tv_ = false;
  std::vector<state::ProviderSubscription> subscriptions_;
};

// Runs one Update the way the page and the TV button do: the apply run with a
// forced fetch, then "Update Success" or "Update failed, please try again
// later". A run that answers false stopped early (signed out, no profile, a
// failed push) and counts as failed. `logFailure` writes the page's warning.
QCoro::Task<bool> runSubscriptionUpdate(state::ProviderContainer& container, bool logFailure);

// The TV form's decisions.
// A chosen index beyond a shrunken list becomes the last one (0 for none).
std::int64_t clampTvGroupIndex(std::int64_t index, std::int64_t groupCount);
// Arrow up/down in the group list: the focusable to focus, none when the
// event is not handled (no focused item, or past either end).
struct TvListMove {
  std::int64_t target = 0;
  bool choosesGroup = false;  // the target is a group item: choose it at once
};
std::optional<TvListMove> tvGroupListMove(std::optional<std::int64_t> focusedIndex, bool down,
                                          std::int64_t groupCount, std::int64_t focusableCount);
// The strip's scroll for a chosen index: index × 72, inside [0, the maximum].
double tvGroupListScroll(std::int64_t index, double maxExtent);

// The TV form's state: the groups of the current mode, the chosen one and
// its members, the two buttons' busy flags.
class TvProxiesModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QVariantList groups READ groups NOTIFY groupsChanged)
  Q_PROPERTY(int selectedGroupIndex READ selectedGroupIndex NOTIFY selectionChanged)
  Q_PROPERTY(QString selectedGroupName READ selectedGroupName NOTIFY selectionChanged)
  Q_PROPERTY(QVariantList members READ members NOTIFY selectionChanged)
  Q_PROPERTY(bool updateBusy READ updateBusy NOTIFY busyChanged)
  Q_PROPERTY(bool testBusy READ testBusy NOTIFY busyChanged)

 public:
  explicit TvProxiesModel(QObject* parent = nullptr);
  TvProxiesModel(state::ProviderContainer& container, QObject* parent = nullptr);
  ~TvProxiesModel() override;
  void classBegin() override {}
  void componentComplete() override;

  QVariantList groups() const { return groups_; }
  int selectedGroupIndex() const { return static_cast<int>(selected_); }
  QString selectedGroupName() const;
  QVariantList members() const;
  bool updateBusy() const { return updateBusy_; }
  bool testBusy() const { return testBusy_; }

  Q_INVOKABLE void choose(int index);
  // Arrow up/down in the group list: the index to focus, or -1 when not handled.
  Q_INVOKABLE int listMove(int focusedIndex, bool down, int focusableCount);
  Q_INVOKABLE double stripScroll(int index, double maxExtent) const { return tvGroupListScroll(index, maxExtent); }
  Q_INVOKABLE void update();
  Q_INVOKABLE void testDelay();
  QCoro::Task<> runUpdate();
  QCoro::Task<> runTest();

 signals:
  void groupsChanged();
  void selectionChanged();
  void busyChanged();

 private:
  void start();
  void show(const List<Group>& groups);

  state::ProviderContainer* container_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  List<Group> shown_;
  QVariantList groups_;
  std::int64_t selected_ = 0;
  bool updateBusy_ = false;
  bool testBusy_ = false;
  state::ProviderSubscription subscription_;
};

// Opens the providers view on a navigator (the More menu's entry).
class ProvidersOpener : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
 public:
  using QObject::QObject;
  void classBegin() override {}
  void componentComplete() override;
  Q_INVOKABLE void open(QObject* navigator);

 private:
  state::ProviderContainer* container_ = nullptr;
};

}  // namespace qirvo::proxies

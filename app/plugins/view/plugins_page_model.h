// The plugins page: which tab shows and the count on the "Installed" tab. The
// page keeps the plugin actions' state watched while it is open, so an action
// started from it runs to its reload and follow-up even when no button that
// shows the busy state is on screen.
//
//   openPluginsPage(Nav.navigator, mobile);   // settings entry, proxies footer, DNS entry
#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "app/state/provider/provider.h"

namespace qirvo::ui {
class Navigator;
class Route;
}  // namespace qirvo::ui

namespace qirvo::plugins {

inline constexpr const char* kPluginsPageUrl = "qrc:/Qirvo/Plugins/PluginsPage.qml";

// The one opener of the plugins page: a full page in the mobile view, an
// overlay page elsewhere. None without a navigator.
ui::Route* openPluginsPage(ui::Navigator* navigator, bool mobile);
// The same, reading the mobile flag from the container.
ui::Route* openPluginsPage(ui::Navigator* navigator, state::ProviderContainer& container);

// A view model made by QML finds its container through the engine's provider
// scope; a test hands it one with attach.
// Subclasses name their base with its namespace: QML's type registrar finds a
// base class by the name as written, and without it QML tooling loses the
// inherited properties.
class PluginsViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
 public:
  using QObject::QObject;
  void classBegin() override {}
  void componentComplete() override;
  void attach(state::ProviderContainer& container);
  bool isAttached() const { return container_ != nullptr; }

 protected:
  virtual void attached(state::ProviderContainer& container) = 0;
  state::ProviderContainer* container_ = nullptr;
};

class PluginsPageModel : public qirvo::plugins::PluginsViewModel {
  Q_OBJECT
  Q_PROPERTY(int currentTab READ currentTab WRITE setCurrentTab NOTIFY currentTabChanged)
  Q_PROPERTY(int enabledCount READ enabledCount NOTIFY enabledCountChanged)
  Q_PROPERTY(bool showBadge READ showBadge NOTIFY enabledCountChanged)
  Q_PROPERTY(QString badgeText READ badgeText NOTIFY enabledCountChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

 public:
  using PluginsViewModel::PluginsViewModel;

  int currentTab() const { return tab_; }
  void setCurrentTab(int tab);
  int enabledCount() const { return enabledCount_; }
  bool showBadge() const { return enabledCount_ > 0; }
  QString badgeText() const { return QString::number(enabledCount_); }
  bool busy() const { return busy_; }

 signals:
  void currentTabChanged();
  void enabledCountChanged();
  void busyChanged();

 protected:
  void attached(state::ProviderContainer& container) override;

 private:
  int tab_ = 0;
  int enabledCount_ = 0;
  bool busy_ = false;
  state::ProviderSubscription countSub_;
  state::ProviderSubscription actionsSub_;
};

}  // namespace qirvo::plugins

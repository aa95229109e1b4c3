// The TV form of the plugins page: the chosen tab, the side panel's tag list
// and installed count (both without the plugins that have rule groups, which
// the TV forms leave out), and the arrow keys between the panel
// ("tv-plugin-left") and the content ("tv-plugin-right").
//
//   TvPluginsPageModel { id: page }
//   Keys.onPressed: event => { event.accepted = page.paneKey(left, right, event.key, event.isAutoRepeat) }
#pragma once

#include <QQuickItem>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "app/plugins/models/plugin_models.h"
#include "app/plugins/view/marketplace_model.h"
#include "app/ui/focus/focus_tree.h"

namespace qirvo::plugins {

inline constexpr const char* kTvPluginLeftScope = "tv-plugin-left";
inline constexpr const char* kTvPluginRightScope = "tv-plugin-right";
inline constexpr const char* kTvPluginsPageUrl = "qrc:/Qirvo/Plugins/TvPluginsPage.qml";

// The available tags, in their order, that some marketplace plugin without a
// rule-groups field carries.
std::vector<std::string> tvPluginTags(const std::vector<std::string>& available,
                                      const std::vector<PluginMarketplaceItem>& items);
// The installed entries without a rule-groups field that are enabled and
// compatible with the running version.
int tvInstalledCount(const std::vector<PluginDetail>& installed, const std::string& appVersion);

// A key-down on the page with focus inside the left or the right scope;
// whether it was consumed. Repeats and other keys are never taken.
bool tvPluginsPaneKey(ui::FocusTree& tree, ui::FocusNodeRef left, ui::FocusNodeRef right, int key, bool autoRepeat);

// The TV plugins page. Pushed as a page of its own; it has no frame.
ui::Route* openTvPluginsPage(ui::Navigator* navigator);

class TvPluginsPageModel : public qirvo::plugins::PluginsViewModel {
  Q_OBJECT
  Q_PROPERTY(int currentTab READ currentTab WRITE selectTab NOTIFY currentTabChanged)
  Q_PROPERTY(QAbstractItemModel* tags READ tags CONSTANT)
  Q_PROPERTY(bool showTags READ showTags NOTIFY tagsChanged)
  Q_PROPERTY(bool allSelected READ allSelected NOTIFY tagsChanged)
  Q_PROPERTY(int installedCount READ installedCount NOTIFY installedCountChanged)
  Q_PROPERTY(bool showBadge READ showBadge NOTIFY installedCountChanged)
  Q_PROPERTY(QString badgeText READ badgeText NOTIFY installedCountChanged)

 public:
  explicit TvPluginsPageModel(QObject* parent = nullptr);

  int currentTab() const { return tab_; }
  Q_INVOKABLE void selectTab(int tab);
  QAbstractItemModel* tags() { return &tags_; }
  const List<PluginTagRow>& tagRows() const { return tags_.list(); }
  // The caption and the tag buttons: on the marketplace tab with tags only.
  bool showTags() const { return tab_ == 0 && tags_.count() > 0; }
  bool allSelected() const { return !selected_; }
  int installedCount() const { return installedCount_; }
  bool showBadge() const { return installedCount_ >= 1; }
  QString badgeText() const { return QString::number(installedCount_); }

  // "All" passes an empty tag; choosing the chosen tag again keeps it.
  Q_INVOKABLE void selectTag(const QString& tag);
  // The page's key rules over the window's items; see tvPluginsPaneKey.
  Q_INVOKABLE bool paneKey(QQuickItem* left, QQuickItem* right, int key, bool autoRepeat);

 signals:
  void currentTabChanged();
  void tagsChanged();
  void installedCountChanged();

 protected:
  void attached(state::ProviderContainer& container) override;

 private:
  void refreshTags();
  void refreshCount();

  int tab_ = 0;
  std::optional<std::string> selected_;
  std::vector<std::string> available_;
  std::vector<PluginMarketplaceItem> market_;
  std::vector<PluginDetail> installed_;
  bool installedLoaded_ = false;
  int installedCount_ = 0;
  state::ListModelAdapter<PluginTagRow, QString> tags_;
  state::ProviderSubscription availableSub_;
  state::ProviderSubscription marketSub_;
  state::ProviderSubscription selectedSub_;
  state::ProviderSubscription installedSub_;
  state::ProviderSubscription versionSub_;
  state::ProviderSubscription actionsSub_;
};

}  // namespace qirvo::plugins

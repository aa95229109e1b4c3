/*
 * Backs the TV plugins page: its tag panel, its installed count, the tab choice and the movement
 * of focus between its two panes. Subscriptions copy the provider values into members, and
 * refreshTags and refreshCount derive what is shown from those copies, so the values may arrive in
 * any order. A tag choice is written to the shared provider and comes back through its
 * subscription. The free functions hold the filtering and key rules and work only on what they are
 * passed.
 */
#include "app/plugins/view/tv_plugins_page_model.h"

#include <QQuickWindow>
#include <algorithm>

#include "app/plugins/actions/plugin_actions.h"
#include "app/plugins/plugin_providers.h"
#include "app/plugins/view/plugin_view_rules.h"
#include "app/shell/startup/platform_info.h"
#include "app/state/stores/flag_notifiers.h"
#include "app/ui/focus/quick_focus_tree.h"
#include "app/ui/focus/tv_navigation.h"
#include "app/ui/navigation/navigator.h"

namespace qirvo::plugins {

// Keeps a tag only if at least one plugin without rule groups carries it, in the order of
// `available`. With tags a, b, c, where b is found only on a rule-group plugin, the result is a,
// c.
std::vector<std::string> tvPluginTags(const std::vector<std::string>& available,
                                      const std::vector<PluginMarketplaceItem>& items) {
  std::vector<std::string> out;
  for (const std::string& tag : available) {
    const bool carried = std::any_of(items.begin(), items.end(), [&](const PluginMarketplaceItem& item) {
      return !pluginHasRuleGroupsField(item.plugin) &&
             std::find(item.plugin.tags.begin(), item.plugin.tags.end(), tag) != item.plugin.tags.end();
    });
    if (carried) out.push_back(tag);
  }
  return out;
}

// Counts entries that are installed, enabled, free of rule groups and compatible with this
// version. An entry with no `installed` record is skipped before its enabled flag is read.
int tvInstalledCount(const std::vector<PluginDetail>& installed, const std::string& appVersion) {
  return static_cast<int>(std::count_if(installed.begin(), installed.end(), [&](const PluginDetail& d) {
    return d.installed && d.installed->enabled && !pluginHasRuleGroupsField(d.plugin) &&
           d.plugin.isCompatibleWith(appVersion);
  }));
}

// Returns true when the key has been used up here and false to leave it to other handling.
// Auto-repeat is refused, so holding a key does not carry the focus across panes. The right pane
// is tested first, and focus outside both panes is not handled.
bool tvPluginsPaneKey(ui::FocusTree& tree, ui::FocusNodeRef left, ui::FocusNodeRef right, int key, bool autoRepeat) {
  if (autoRepeat || !left || !right) return false;
  const ui::FocusNodeRef focused = tree.focused();
  if (!focused) return false;
  if (ui::focusNodeWithin(tree, focused, right)) {
    if (key != Qt::Key_Left) return false;
    // A step left inside the content's own group first; the panel only when
    // there is none.
    const ui::FocusNodeRef target = ui::focusCandidateInDirection(tree, focused, ui::FocusDirection::Left);
    // A candidate outside the right pane does not count, even if it is the nearest one to the
    // left; the focus then enters the left pane as a group.
    if (target && ui::focusNodeWithin(tree, target, right))
      tree.requestFocus(target);
    else
      ui::enterContent(tree, left);
    return true;
  }
  if (!ui::focusNodeWithin(tree, focused, left)) return false;
  if (key == Qt::Key_Right) {
    ui::enterContent(tree, right);
    return true;
  }
  if (key == Qt::Key_Up) {
    const std::vector<ui::FocusNodeRef> leaves = ui::collectFocusNodes(tree, left);
    // Up is handled only from the first node of the left pane; from a lower one it is left to the
    // ordinary step within the panel.
    if (leaves.empty() || leaves.front() != focused) return false;
    // From the panel as a whole: what lies above the page, if anything.
    const ui::FocusNodeRef above = ui::focusCandidateInDirection(tree, left, ui::FocusDirection::Up);
    if (!above) return false;
    tree.requestFocus(above);
    // Reports the key as used only if the focus really arrived, since the request may be refused.
    return tree.focused() == above;
  }
  return false;
}

ui::Route* openTvPluginsPage(ui::Navigator* navigator) {
  if (!navigator) return nullptr;
  return navigator->pushPage(QUrl(QString::fromLatin1(kTvPluginsPageUrl)));
}

TvPluginsPageModel::TvPluginsPageModel(QObject* parent)
    : PluginsViewModel(parent), tags_([](const PluginTagRow& r) { return r.tag; }, this) {}

// Accepts only 0 and 1, and ignores the tab already shown. showTags() is read before and after the
// change, so tagsChanged is sent only when the visibility of the tags differs.
void TvPluginsPageModel::selectTab(int tab) {
  if (tab == tab_ || tab < 0 || tab > 1) return;
  const bool tagsWere = showTags();
  tab_ = tab;
  emit currentTabChanged();
  if (tagsWere != showTags()) emit tagsChanged();
}

// Each listener with `immediately` fires during this call, so the refreshes first run on partly
// filled members. That is harmless: without market items there are no tag rows, and without loaded
// entries the count is 0.
void TvPluginsPageModel::attached(state::ProviderContainer& c) {
  using Items = state::AsyncValue<std::vector<PluginMarketplaceItem>>;
  using Installed = state::AsyncValue<std::vector<PluginDetail>>;
  // The panel watches the chosen tag on both tabs, so it outlives a visit to
  // the installed tab; the actions' state stays watched for the page's actions.
  actionsSub_ = c.listen(pluginActionsProvider, [](const auto*, const auto&) {});
  selectedSub_ = c.listen(
      state::selectedPluginTagProvider,
      [this](const auto*, const std::optional<std::string>& tag) {
        selected_ = tag;
        refreshTags();
      },
      state::ListenOptions::immediately());
  availableSub_ = c.listen(
      availablePluginTagsProvider,
      [this](const auto*, const std::vector<std::string>& tags) {
        available_ = tags;
        refreshTags();
      },
      state::ListenOptions::immediately());
  marketSub_ = c.listen(
      marketplaceItemsProvider,
      [this](const auto*, const Items& value) {
        // Loading or failed: no tags.
        market_ = value.kind() == Items::Kind::data ? *value.valueOrNull() : std::vector<PluginMarketplaceItem>();
        refreshTags();
      },
      state::ListenOptions::immediately());
  installedSub_ = c.listen(
      installedPluginsProvider,
      [this](const auto*, const Installed& value) {
        // While loading or after an error the copy is emptied, so the count falls to 0 instead of
        // keeping an old number.
        installedLoaded_ = value.kind() == Installed::Kind::data;
        installed_ = installedLoaded_ ? *value.valueOrNull() : std::vector<PluginDetail>();
        refreshCount();
      },
      state::ListenOptions::immediately());
  versionSub_ = c.listen(
      shell::platformInfoProvider, [this](const auto*, const auto&) { refreshCount(); },
      state::ListenOptions::immediately());
}

// Recomputes the rows from all three inputs: the available tags, the market items and the selected
// tag. An empty market gives no tags, so the panel cannot offer a filter with nothing behind it.
void TvPluginsPageModel::refreshTags() {
  const std::vector<std::string> tags = market_.empty() ? std::vector<std::string>() : tvPluginTags(available_, market_);
  tags_.update(tagRowsOf(List<std::string>(tags), selected_));
  emit tagsChanged();
}

// Runs for a change of the installed list or of the platform info, because compatibility depends
// on both. It signals only when the number differs.
void TvPluginsPageModel::refreshCount() {
  if (!container_) return;
  const std::string version = container_->read(shell::platformInfoProvider).packageInfo.version.toStdString();
  const int count = installedLoaded_ ? tvInstalledCount(installed_, version) : 0;
  if (count == installedCount_) return;
  installedCount_ = count;
  emit installedCountChanged();
}

// An empty string clears the filter. The rows are not touched here: the new value returns through
// selectedSub_, which calls refreshTags.
void TvPluginsPageModel::selectTag(const QString& tag) {
  if (!container_) return;
  std::optional<std::string> next;
  if (!tag.isEmpty()) next = tag.toStdString();
  container_->readNotifier(state::selectedPluginTagProvider)->select(next);
}

// Builds a focus tree for this one key press from the left item's window. Items that are missing
// or not yet in a window leave the key unhandled.
bool TvPluginsPageModel::paneKey(QQuickItem* left, QQuickItem* right, int key, bool autoRepeat) {
  if (!left || !right || !left->window()) return false;
  ui::QuickFocusTree tree(left->window());
  return tvPluginsPaneKey(tree, tree.nodeOf(left), tree.nodeOf(right), key, autoRepeat);
}

}  // namespace qirvo::plugins

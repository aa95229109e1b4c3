/*
 * Derives the navigation state from the current page label, the view width and three app settings.
 * A fixed table of destinations is filtered first by layout and then by the settings, and the
 * page's place in what remains becomes the index. The controller keeps no page of its own: toPage
 * writes the label to the runtime state, which build watches, so a change comes back through
 * there.
 */
#include "app/ui/shell/navigation_controller.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "app/state/stores/settings_providers.h"
#include "app/state/derived/view_providers.h"
#include "app/state/models/runtime_app_state.h"

namespace qirvo::ui {

using state::NavigationItem;
using state::NavigationItemMode;
using state::PageLabel;

namespace {

NavigationItem destination(char32_t icon, PageLabel label, bool keep, std::vector<NavigationItemMode> modes) {
  NavigationItem item;
  item.icon = records::Identity<state::NavigationIcon>(std::make_shared<const state::NavigationIcon>(icon));
  item.label = label;
  // The label is captured by value because the builder is called long after this function has
  // returned.
  item.builder = [label] { return destinationPage(label); };
  item.keep = keep;
  item.modes = records::List<NavigationItemMode>(std::move(modes));
  return item;
}

// Built once, on first use. The order here is the order of every list derived from it, and
// DestinationListModel::setItems depends on that order staying the same between updates.
const std::vector<NavigationItem>& destinations() {
  using enum NavigationItemMode;
  static const std::vector<NavigationItem> items{
      destination(0xE319, PageLabel::dashboard, false, {mobile, desktop}),
      destination(0xE1E5, PageLabel::proxies, true, {mobile, desktop}),
      destination(0xEE93, PageLabel::logs, true, {mobile, desktop}),
      destination(0xEF0D, PageLabel::connections, true, {mobile, desktop}),
      destination(0xE491, PageLabel::me, true, {desktop, mobile}),
  };
  return items;
}

}  // namespace

std::span<const NavigationItem> allDestinations() { return destinations(); }

QUrl destinationPage(PageLabel label) {
  if (label == PageLabel::dashboard) return QUrl(QStringLiteral("qrc:/Qirvo/Screens/DashboardPage.qml"));
  // Qirvo.Account, which the app's entry imports; its page holds the settings menu.
  if (label == PageLabel::me) return QUrl(QStringLiteral("qrc:/Qirvo/Account/qml/AccountPage.qml"));
  // The viewers live in Qirvo.Screens, which the app's entry imports.
  if (label == PageLabel::logs) return QUrl(QStringLiteral("qrc:/Qirvo/Screens/LogsPage.qml"));
  if (label == PageLabel::connections) return QUrl(QStringLiteral("qrc:/Qirvo/Screens/ConnectionsPage.qml"));
  // Qirvo.Proxies, which the app's entry imports.
  if (label == PageLabel::proxies) return QUrl(QStringLiteral("qrc:/Qirvo/Proxies/ProxiesPage.qml"));
  // A label without a page of its own gets the stub page instead of an empty URL.
  return QUrl(QStringLiteral("qrc:/Qirvo/Ui/qml/StubPage.qml"));
}

state::NavigationState NavigationController::build() {
  const state::Ref& r = ref();
  const PageLabel page =
      r.watch(state::runtimeAppStateProvider.select([](const state::AppState& s) { return s.pageLabel; }));
  const double width = r.watch(state::viewWidthProvider);
  // Selecting just these three values leaves the other settings out of what build depends on.
  const auto settings = r.watch(state::appSettingProvider.select([](const state::AppSettingProps& a) {
    return std::tuple(a.locale, a.showConnections, a.showLogs);
  }));
  const auto& [locale, showConnections, showLogs] = settings;

  // The NaN test is needed because NaN > 600 is false and would choose mobile. A width of 600 is
  // still mobile, 601 is desktop.
  const NavigationItemMode layout = std::isnan(width) || width > 600 ? NavigationItemMode::desktop
                                                                     : NavigationItemMode::mobile;
  // `all` is filtered by layout only and keeps destinations that the settings hide; `shown` is the
  // list the user sees.
  std::vector<NavigationItem> all;
  for (const NavigationItem& item : destinations())
    if (std::ranges::find(item.modes, layout) != item.modes.end()) all.push_back(item);
  std::vector<NavigationItem> shown;
  for (const NavigationItem& item : all) {
    if (item.label == PageLabel::connections && !showConnections) continue;
    if (item.label == PageLabel::logs && !showLogs) continue;
    shown.push_back(item);
  }
  const auto at = std::ranges::find(shown, page, &NavigationItem::label);
  // With logs hidden and connections shown, the list is dashboard, proxies, connections, me, so me
  // has index 3. If the current page is the hidden logs, the index falls back to 0 while pageLabel
  // below still says logs.
  const std::int64_t index = at == shown.end() ? 0 : at - shown.begin();

  state::NavigationState s;
  s.pageLabel = page;
  // The index must be computed before this line, since `shown` is moved from here.
  s.navigationItems = records::List<NavigationItem>(std::move(shown));
  s.allNavigationItems = records::List<NavigationItem>(std::move(all));
  s.viewMode = state::viewModeForWidth(width);
  s.locale = locale;
  s.currentIndex = index;
  s.pageViewIndex = index;
  return s;
}

void NavigationController::toPage(PageLabel label) {
  // Sets the label even for a destination that is not shown; build then handles it with index 0.
  ref().readNotifier(state::runtimeAppStateProvider)->toPage(label);
}

const state::NotifierProvider<NavigationController> navigationControllerProvider{"navigationControllerProvider"};

}  // namespace qirvo::ui

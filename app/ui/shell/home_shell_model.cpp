/*
 * Turns navigation and runtime state into what the home page's QML binds to, and turns taps and
 * back requests into state changes. Data runs in a circle: select asks the navigation controller
 * for a page, the runtime state's label changes, and the listeners set up in attach then update
 * the destinations, the current index and the page view's position. The current index marks the
 * highlighted destination, while pageIndex_ says where the page view stands, and the two are
 * updated by different listeners. Steps that must wait for layout go through the frame scheduler.
 */
#include "app/ui/shell/home_shell_model.h"

#include <algorithm>

#include "app/l10n/message_lookup.h"
#include "app/shell/logging/app_logger.h"
#include "app/state/derived/view_providers.h"
#include "app/state/enums/enum_kit.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_bridge.h"
#include "app/state/stores/flag_notifiers.h"
#include "app/ui/format/icons.h"
#include "app/ui/ports/late_frame_scheduler.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/shell/app_shutdown.h"
#include "app/ui/shell/home_back.h"
#include "app/ui/shell/navigation_controller.h"

namespace qirvo::ui {

using state::NavigationItem;
using state::PageLabel;

namespace {
QString labelName(PageLabel label) { return QString::fromLatin1(enums::enumName(label)); }

// The label texts: the catalogue's entry under the label's own name.
QString labelText(PageLabel label) {
  // The English text goes to the lookup along with the label's name. `at` throws for a label that
  // has no entry, so a new destination needs one here before its text is read.
  static const std::map<PageLabel, QString> english{{PageLabel::dashboard, QStringLiteral("Home")},
                                                    {PageLabel::proxies, QStringLiteral("Servers")},
                                                    {PageLabel::logs, QStringLiteral("Logs")},
                                                    {PageLabel::connections, QStringLiteral("Connections")},
                                                    {PageLabel::me, QStringLiteral("Me")}};
  return l10n::lookupMessage(english.at(label), labelName(label));
}
}  // namespace

// The order of the tests matters: a page that can pop does so even on TV. With nothing to pop, TV
// on logs goes to the dashboard, while TV on the dashboard, or any page outside TV, asks to close.
HomeBackAction decideHomeBack(bool pageNavigatorCanPop, bool tv, PageLabel page) {
  if (pageNavigatorCanPop) return HomeBackAction::popPage;
  if (!tv || page == PageLabel::dashboard) return HomeBackAction::closeRequest;
  return HomeBackAction::toDashboard;
}

// ---- destinations ---------------------------------------------------------------------------

DestinationListModel::DestinationListModel(QObject* parent) : QAbstractListModel(parent) {
  // The texts are looked up on every read: another language only has them read again.
  messagesListener_ = l10n::addMessagesListener([this] {
    // Without rows there is no valid index to report.
    if (items_.empty()) return;
    emit dataChanged(index(0), index(static_cast<int>(items_.size()) - 1), {TextRole});
  });
}

// The listener captures `this`, so it must not outlive the model.
DestinationListModel::~DestinationListModel() { l10n::removeMessagesListener(messagesListener_); }

int DestinationListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: a valid parent is a row, and rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant DestinationListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const NavigationItem& item = items_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case LabelRole: return labelName(item.label);
    case TextRole: return labelText(item.label);
    // An item without an icon asks for code point 0.
    case IconRole: return iconGlyph(item.icon ? item.icon->codePoint : 0);
    case KeepRole: return item.keep;
    case PageRole: return item.builder ? item.builder() : QUrl();
    default: return {};
  }
}

QHash<int, QByteArray> DestinationListModel::roleNames() const {
  return {{LabelRole, "label"}, {TextRole, "text"}, {IconRole, "icon"}, {KeepRole, "keep"}, {PageRole, "page"}};
}

int DestinationListModel::indexOf(PageLabel label) const {
  const auto at = std::ranges::find(items_, label, &NavigationItem::label);
  return at == items_.end() ? -1 : static_cast<int>(at - items_.begin());
}

void DestinationListModel::setItems(const records::List<NavigationItem>& next) {
  // Both lists keep the fixed order of the destinations: drop the rows that
  // left, then insert the new ones where they belong.
  auto contains = [](const auto& list, PageLabel label) {
    return std::ranges::find(list, label, &NavigationItem::label) != list.end();
  };
  // Runs from the last row down, so erasing one does not shift the rows still to be checked.
  for (int row = static_cast<int>(items_.size()) - 1; row >= 0; --row) {
    if (contains(next, items_[static_cast<std::size_t>(row)].label)) continue;
    beginRemoveRows({}, row, row);
    items_.erase(items_.begin() + row);
    endRemoveRows();
  }
  // Going from dashboard, proxies, me to dashboard, proxies, logs, me: rows 0 and 1 match, row 2
  // holds me and so logs is inserted there, and me then matches at row 3. This relies on both
  // lists having the same order and no label twice.
  for (std::size_t i = 0; i < next.size(); ++i) {
    if (i < items_.size() && items_[i].label == next[i].label) {
      items_[i] = next[i];
      continue;
    }
    const int row = static_cast<int>(i);
    beginInsertRows({}, row, row);
    items_.insert(items_.begin() + row, next[i]);
    endInsertRows();
  }
}

// ---- the shell ------------------------------------------------------------------------------

HomeShellModel::HomeShellModel(QObject* parent) : QObject(parent) {}

HomeShellModel::~HomeShellModel() = default;

void HomeShellModel::componentComplete() {
  state::ProviderScope* scope = state::ProviderScope::of(this);
  if (!scope) {
    shell::AppLogger::logWarning(QStringLiteral("NAV"), QStringLiteral("home page without a provider scope"));
    return;
  }
  state::ProviderContainer& container = scope->container();
  attach(container, *container.read(uiFrameSchedulerProvider));
}

// The order of the subscriptions matters. The navigation listener runs at once and fills the
// destinations and currentIndex_, which the later listeners and the last lines of this method use.
void HomeShellModel::attach(state::ProviderContainer& container, shell::FrameScheduler& frames) {
  container_ = &container;
  frames_ = &frames;
  subscriptions_.clear();
  using state::ListenOptions;
  subscriptions_.push_back(container.listen(
      navigationControllerProvider,
      [this](const state::NavigationState* previous, const state::NavigationState& next) {
        // There is no previous state on the first call, so filling the list initially schedules no
        // jump.
        const bool countChanged = previous && previous->navigationItems.size() != next.navigationItems.size();
        apply(next);
        if (!countChanged) return;
        // The page view is laid out anew first; then it jumps to where the
        // current page now is.
        QPointer<HomeShellModel> self = this;
        // The model may be gone by the time the frame ends, hence the guarded pointer. The index
        // is read then, not captured now, so a page change in between is respected.
        frames_->addPostFrameCallback([self] {
          if (!self || !self->container_) return;
          self->moveTo(static_cast<int>(self->container_->read(navigationControllerProvider).pageViewIndex), false);
        });
      },
      ListenOptions::immediately()));
  // Not called at once, unlike the others: the starting position is set at the end of attach,
  // without a move.
  subscriptions_.push_back(container.listen(
      state::runtimeAppStateProvider.select([](const state::AppState& s) { return s.pageLabel; }),
      [this](const PageLabel*, const PageLabel& label) { followLabel(label); }));
  subscriptions_.push_back(container.listen(
      state::isMobileViewProvider,
      [this](const bool* previous, const bool& mobile) {
        mobile_ = mobile;
        emit layoutChanged();
        // A new layout builds its page view anew, at the current page.
        if (previous) moveTo(currentIndex_, false);
      },
      ListenOptions::immediately()));
  subscriptions_.push_back(container.listen(
      state::isTVProvider,
      [this](const bool*, const bool& tv) {
        tv_ = tv;
        emit layoutChanged();
      },
      ListenOptions::immediately()));
  subscriptions_.push_back(container.listen(
      state::showUpdateBadgeProvider,
      [this](const bool*, const bool& show) {
        showBadge_ = show;
        emit showBadgeChanged();
      },
      ListenOptions::immediately()));
  subscriptions_.push_back(container.listen(
      state::runtimeAppStateProvider.select([](const state::AppState& s) { return s.loading; }),
      [this](const bool*, const bool& loading) {
        loading_ = loading;
        emit loadingChanged();
      },
      ListenOptions::immediately()));
  // Set directly because moveTo would return early, with no signal, when the starting index is
  // still 0.
  pageIndex_ = currentIndex_;
  emit pageIndexChanged();
}

QString HomeShellModel::pageLabelName() const { return labelName(pageLabel_); }

void HomeShellModel::apply(const state::NavigationState& nav) {
  // The rows change before the signals below go out, so a handler that reads the destinations
  // finds the list its index belongs to.
  destinations_.setItems(nav.navigationItems);
  if (pageLabel_ != nav.pageLabel) {
    pageLabel_ = nav.pageLabel;
    emit pageLabelChanged();
  }
  const int index = static_cast<int>(nav.currentIndex);
  if (currentIndex_ != index) {
    currentIndex_ = index;
    emit currentIndexChanged();
  }
}

void HomeShellModel::followLabel(PageLabel label) {
  const int index = destinations_.indexOf(label);
  if (index < 0) return;  // a hidden page moves nothing
  // The page view slides only on mobile outside TV; everywhere else it jumps.
  moveTo(index, mobile_ && !tv_);
}

void HomeShellModel::moveTo(int index, bool animated) {
  // A request for the same index still goes out when the mode differs: after an animated move to
  // 2, a jump to 2 emits again.
  if (pageIndex_ == index && animated_ == animated) return;
  pageIndex_ = index;
  animated_ = animated;
  emit pageIndexChanged();
}

void HomeShellModel::select(int index, bool clearBadge) {
  // The index comes from QML and may no longer fit the list, so a bad one is ignored, as is a tap
  // before attach.
  if (!container_ || index < 0 || index >= destinations_.rowCount()) return;
  const PageLabel label = destinations_.items()[static_cast<std::size_t>(index)].label;
  if (clearBadge && label == PageLabel::me) container_->readNotifier(state::showUpdateBadgeProvider)->reset();
  // Only the request is made here; pageIndex_ moves once the runtime label has changed and
  // followLabel hears of it.
  container_->readNotifier(navigationControllerProvider)->toPage(label);
}

void HomeShellModel::selectFromBar(int index) { select(index, true); }

void HomeShellModel::selectFromRail(int index) { select(index, false); }

// The side width is what the page area leaves over: a view 1000 wide with a page area of 920
// stores 80. The view width is read after the frame, together with the write.
void HomeShellModel::pageAreaLaidOut(double maxWidth) {
  if (!frames_) return;
  QPointer<HomeShellModel> self = this;
  frames_->addPostFrameCallback([self, maxWidth] {
    if (!self || !self->container_) return;
    state::ProviderContainer& c = *self->container_;
    c.readNotifier(state::runtimeAppStateProvider)->setSideWidth(c.read(state::viewWidthProvider) - maxWidth);
  });
}

void HomeShellModel::setPageNavigator(const QString& label, Navigator* navigator) {
  // A name that matches no label is ignored. The map holds guarded pointers, so a destroyed
  // navigator reads as null and back falls through to the home navigator.
  const auto value = enums::enumFromName<PageLabel>(label.toStdString());
  if (value) pageNavigators_[*value] = navigator;
}

void HomeShellModel::back() {
  if (!container_) return;
  const PageLabel page = container_->read(state::runtimeAppStateProvider).pageLabel;
  Navigator* navigator = homeNavigator_;
  // The page's own navigator takes precedence; the home page's serves when none is registered or
  // it is gone.
  if (auto it = pageNavigators_.find(page); it != pageNavigators_.end() && it->second) navigator = it->second;
  // A null navigator counts as unable to pop, so popPage is only chosen when the pointer is valid.
  switch (decideHomeBack(navigator && navigator->canPop(), tv_, page)) {
    case HomeBackAction::popPage:
      navigator->pop();
      break;
    case HomeBackAction::closeRequest:
      container_->read(appShutdownProvider)->handleCloseRequest();
      break;
    case HomeBackAction::toDashboard:
      container_->readNotifier(navigationControllerProvider)->toPage(PageLabel::dashboard);
      break;
  }
}

}  // namespace qirvo::ui

/*
 * Keeps the proxies list in step with the stored groups and turns it into positioned items: a full
 * grid of the first group in global mode, otherwise headers with foldable blocks of cards and a
 * footer. A stored state enters through onListState, which starts or turns the fold animations and
 * calls rebuild; animation ticks are gathered and lead to the same rebuild. Rebuild fills one of
 * the two item lists and empties the other, then updates the pinned header from the scroll offset.
 * Toggling a group only stores the new unfold set, and the animation starts when that state comes
 * back. Callbacks and coroutines that may outlive the controller hold a shared alive flag and test
 * it before touching members.
 */
#include "app/proxies/view/proxies_list_controller.h"

#include <QColor>
#include <QVariantList>
#include <algorithm>
#include <cmath>
#include <coroutine>

#include "app/l10n/message.h"
#include "app/l10n/message_lookup.h"
#include "app/plugins/view/plugins_page_model.h"
#include "app/proxies/delay/delay_test.h"
#include "app/proxies/proxies_providers.h"
#include "app/proxies/proxy_selection_service.h"
#include "app/proxies/selection/proxy_card_provider.h"
#include "app/proxies/view/proxy_card_layout.h"
#include "app/shell/timers/frame_scheduler.h"
#include "app/state/async/clock.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/async/timer_factory.h"
#include "app/state/derived/proxy_view_providers.h"
#include "app/state/provider/provider_bridge.h"
#include "app/state/stores/flag_notifiers.h"
#include "app/ui/animation/animation_controller.h"
#include "app/ui/animation/curves.h"
#include "app/ui/format/measure.h"
#include "app/ui/messages/app_message_overlay_state.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/ports/late_frame_scheduler.h"

namespace qirvo::proxies {

using namespace std::chrono_literals;

namespace {

constexpr auto kUnfoldDuration = 200ms;
// Upper bound for the wait in waitForGroupAnimation, after which a reveal goes on with whatever
// layout there is.
constexpr auto kRevealDeadline = 3s;
constexpr int kScrollToMs = 250;
constexpr ui::CubicCurve kExpandCurve{0, 0, 0, 1};
// Shapes the folding of a block and also the slide towards the header in followCollapseAnchor.
constexpr ui::CubicCurve kCollapseCurve{0.3, 0, 1, 1};

// Resumes after the next frame.
struct NextFrame {
  // Held by reference, so the scheduler has to outlive the suspended coroutine.
  shell::FrameScheduler& frames;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    // The coroutine continues inside the scheduler's callback; if no further frame comes, it stays
    // suspended.
    frames.addPostFrameCallback([h] { h.resume(); });
  }
  void await_resume() const noexcept {}
};

QString groupTypeName(GroupType type) {
  const auto& names = groupTypeNames();
  const auto i = static_cast<std::size_t>(type);
  // A value past the end of the name table gives an empty string instead of an out-of-range read.
  return i < names.size() ? QString::fromStdString(names[i]) : QString();
}

}  // namespace

// An unfold controller with the direction its curve last took.
struct ProxiesListController::Unfold {
  std::unique_ptr<ui::AnimationController> controller;
  // Set when the group that starts folding is the one held pinned; tickRebuild then releases the
  // hold once the run has ended.
  bool clearPinnedOnEnd = false;
  // Chooses the curve in factorOf and keeps its value after the run has stopped.
  bool collapsing = false;
};

// --- the items ---------------------------------------------------------------

namespace {
// Whether a name may be drawn with emoji: a code point outside the basic
// plane or among the symbol blocks that hold emoji. Only the pooling follows
// it, so a name it misjudges costs a switch of text format, nothing more.
bool mayHoldEmoji(const QString& text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    // A code point outside the basic plane arrives as a surrogate pair, so either half is enough
    // to decide. An arrow such as U+2192 falls in the range and counts too.
    if (c.isSurrogate() || (u >= 0x2190 && u <= 0x2BFF) || u == 0x00A9 || u == 0x00AE || u == 0x203C ||
        u == 0x2049 || u == 0x2122 || u == 0x2139 || u == 0x3030 || u == 0x303D || u == 0x3297 || u == 0x3299)
      return true;
  }
  return false;
}
}  // namespace

// Entries hold indexes into the controller's groups, not copies, so they have to be replaced
// whenever the groups change. That is why onListState ends in a rebuild.
void ProxiesListItems::set(std::vector<Entry> entries, double total, double tallest) {
  entries_ = std::move(entries);
  total_ = total;
  tallest_ = tallest;
  emit itemsChanged();
}

int ProxiesListItems::itemKind(std::size_t i) const {
  const Entry& e = entries_[i];
  // Cards whose display name may hold emoji get a kind of their own, so they are pooled apart from
  // plain ones.
  return e.kind == card && cardTags(e).emoji ? emojiCard : e.kind;
}

// Keys are built from names rather than positions, so an item keeps its key when groups or members
// are reordered: a header gives "header:Auto", a card "Auto.Node 1".
QString ProxiesListItems::itemKey(std::size_t i) const {
  const Entry& e = entries_[i];
  const List<Group>& groups = owner_.state_.groups;
  switch (e.kind) {
    case header:
      return QStringLiteral("header:") + QString::fromStdString(groups[e.group].name);
    case footer:
      return QStringLiteral("plugin_marketplace_footer");
    case card:
      break;
  }
  const Group& g = groups[e.group];
  return QString::fromStdString(g.name + "." + g.all[e.member].name);
}

QVariantMap ProxiesListItems::itemProperties(std::size_t i) const {
  const Entry& e = entries_[i];
  const List<Group>& groups = owner_.state_.groups;
  // Must come before the group lookup: a footer's group index is only a filler 0.
  if (e.kind == footer) return {};
  const Group& g = groups[e.group];
  if (e.kind == header) {
    return {{QStringLiteral("groupName"), QString::fromStdString(g.name)},
            {QStringLiteral("unfolded"), owner_.state_.currentUnfoldSet.contains(g.name)}};
  }
  const Proxy& p = g.all[e.member];
  const CardTags& tags = cardTags(e);
  return {{QStringLiteral("groupName"), QString::fromStdString(g.name)},
          {QStringLiteral("groupType"), groupTypeName(g.type)},
          {QStringLiteral("testUrl"), g.testUrl ? QString::fromStdString(*g.testUrl) : QString()},
          {QStringLiteral("proxyName"), QString::fromStdString(p.name)},
          {QStringLiteral("displayName"), proxyDisplayName(p.name)},
          {QStringLiteral("chips"), tags.chips},
          {QStringLiteral("lineHeight"), tags.line}};
}

// Works out a card's chips and tag line height once and keeps them until the groups, the measure
// or the cell width change. Both itemKind and itemProperties come here, so the second call for a
// card is a plain lookup.
const ProxiesListItems::CardTags& ProxiesListItems::cardTags(const Entry& e) const {
  const List<Group>& groups = owner_.state_.groups;
  const auto m = owner_.measure();
  // Compares lists by the address of their first element, which is far cheaper than by content.
  // The list kept in tagsGroups_ holds on to the old storage, so a new list cannot turn up at the
  // same address.
  const auto at = [](const List<Group>& l) -> const void* { return l.empty() ? nullptr : &l[0]; };
  if (at(groups) != at(tagsGroups_) || m.get() != tagsMeasure_ || owner_.cellWidth_ != tagsWidth_) {
    tags_.clear();
    tagsGroups_ = groups;
    tagsMeasure_ = m.get();
    tagsWidth_ = owner_.cellWidth_;
  }
  // Group in the upper 32 bits, member in the lower: group 2, member 5 gives 0x200000005, so no
  // two cards share a key.
  const std::uint64_t key = (static_cast<std::uint64_t>(e.group) << 32) | e.member;
  if (auto it = tags_.find(key); it != tags_.end()) return it->second;
  CardTags& out = tags_[key];
  out.line = owner_.fonts_.tagHeight;
  const Proxy& p = groups[e.group].all[e.member];
  out.emoji = mayHoldEmoji(proxyDisplayName(p.name));
  // Without a measure the card keeps the default line height and no chips. That result is not
  // final, since a measure that arrives later differs from tagsMeasure_ and clears the cache.
  if (m) {
    const std::vector<ProxyTagChip> tags = proxyTagChips(p);
    QStringList labels;
    for (const ProxyTagChip& chip : tags) labels.push_back(chip.label);
    const std::vector<ChipPlace> places = chipPlaces(*m, labels, owner_.cellWidth_);
    // Bounded by the places, not the tags: place k belongs to tag k, and a tag that was given no
    // place is not drawn.
    for (std::size_t k = 0; k < places.size(); ++k) {
      out.chips.push_back(QVariantMap{{QStringLiteral("label"), tags[k].label},
                                      {QStringLiteral("colour"), tags[k].colour},
                                      {QStringLiteral("x"), places[k].x},
                                      {QStringLiteral("y"), places[k].y},
                                      {QStringLiteral("width"), places[k].width}});
    }
    out.line = tagLineHeight(*m, labels, owner_.cellWidth_);
  }
  return out;
}

// --- the controller ------------------------------------------------------------

ProxiesListController::ProxiesListController(QObject* parent) : QObject(parent) {}

// Starts at once with the given container; dependencies left null in deps are filled in by
// start().
ProxiesListController::ProxiesListController(state::ProviderContainer& container, Deps deps, QObject* parent)
    : QObject(parent), container_(&container), deps_(deps) {
  start();
}

ProxiesListController::~ProxiesListController() { dispose(); }

void ProxiesListController::componentComplete() {
  // Guards the case where the constructor has already started the controller with its own
  // container.
  if (started_) return;
  if (!container_) {
    state::ProviderScope* scope = state::ProviderScope::of(this);
    if (!scope) {
      qWarning("[PROXIES] list without a provider scope");
      return;
    }
    container_ = &scope->container();
  }
  start();
}

void ProxiesListController::start() {
  if (started_ || !container_) return;
  // Only the ticker made here is owned. The frame scheduler and timer factory below are plain
  // pointers into what the container's providers hold.
  if (!deps_.ticker) {
    ownTicker_ = std::make_unique<ui::TimerFrameTicker>();
    deps_.ticker = ownTicker_.get();
  }
  if (!deps_.frames) deps_.frames = container_->read(ui::uiFrameSchedulerProvider).get();
  if (!deps_.timers) deps_.timers = container_->read(ui::uiTimerFactoryProvider).get();
  // Set before the subscriptions, because both ask for an immediate call and their handlers may
  // run before listen returns. For the same reason the ticker and frame scheduler are settled
  // above: the first state already creates animation controllers.
  started_ = true;
  positions_ = 2;
  listSubscription_ = container_->listen(
      state::proxiesListStateProvider,
      [this](const ProxiesListState* previous, const ProxiesListState& next) { onListState(previous, next); },
      state::ListenOptions::immediately());
  autoScrollSubscription_ = container_->listen(
      state::proxiesAutoScrollProvider, [this](const bool*, const bool& flag) { onAutoScroll(flag); },
      state::ListenOptions::immediately());
}

void ProxiesListController::dispose() {
  if (disposed_) return;
  // Can be called more than once; the destructor calls it too. The alive flag is lowered before
  // anything is torn down, so frame callbacks and coroutines still pending, which share the flag,
  // stop before they reach the members cleared below.
  disposed_ = true;
  *alive_ = false;
  listSubscription_.close();
  autoScrollSubscription_.close();
  positions_ = 0;
  unfold_.clear();
  curves_.clear();
  rowCache_.clear();
}

std::shared_ptr<const ui::Measure> ProxiesListController::measure() const {
  return container_ ? container_->read(ui::measureProvider) : nullptr;
}

std::chrono::steady_clock::time_point ProxiesListController::now() const {
  // Needs the timer factory, so it may be called only after start().
  return deps_.timers->clock().monotonicNow();
}

// Runs a step after the next frame unless the controller has been disposed by then. The flag
// covers only lifetime: a step has to check again that the state it relies on still holds, as the
// callers here do.
void ProxiesListController::afterFrame(std::function<void()> step) {
  if (!deps_.frames) return;
  deps_.frames->addPostFrameCallback([alive = alive_, step = std::move(step)] {
    if (*alive) step();
  });
}

void ProxiesListController::setAvailableWidth(double width) {
  if (width == availableWidth_) return;
  availableWidth_ = width;
  emit availableWidthChanged();
  // The width decides cell width and chip places, and through them the row heights, so the whole
  // layout is redone.
  if (mounted()) rebuild();
}

void ProxiesListController::setViewportHeight(double height) {
  // No rebuild is needed: item positions do not depend on the viewport height, only maxScroll
  // does.
  if (height == viewportHeight_) return;
  viewportHeight_ = height;
  emit viewportHeightChanged();
}

void ProxiesListController::setScrollOffset(double offset) {
  // The view reporting back an offset that jumpTo has already stored ends here, so a jump does not
  // go round in a loop.
  if (offset == scrollOffset_) return;
  scrollOffset_ = offset;
  emit scrollOffsetChanged();
  if (mounted()) updatePinned();
}

double ProxiesListController::maxScroll() const {
  // Content of 900 in a viewport of 600 can scroll by 300, and shorter content by 0. In global
  // mode rebuild empties the grouped list, so the result is 0 there.
  return std::max(0.0, grouped_.totalExtent() - viewportHeight_);
}

// Gives nothing for a group that has no animation controller, where factorOf would fall back to
// the stored set.
std::optional<double> ProxiesListController::unfoldFactor(const std::string& group) const {
  if (!unfold_.contains(group)) return std::nullopt;
  return factorOf(group);
}

// How far a block is open, usually between 0 for folded and 1 for open. A group without a
// controller takes its end value from the stored set.
double ProxiesListController::factorOf(const std::string& group) const {
  auto it = unfold_.find(group);
  if (it == unfold_.end()) return state_.currentUnfoldSet.contains(group) ? 1 : 0;
  const ui::AnimationController& c = *it->second->controller;
  if (!curves_.contains(group)) return c.value();
  // Goes by the stored direction, not the controller's own, so a stopped controller is still read
  // through the curve it ran on.
  return (it->second->collapsing ? kCollapseCurve : kExpandCurve).transform(c.value());
}

// --- the list state --------------------------------------------------------------

void ProxiesListController::onListState(const ProxiesListState* previous, const ProxiesListState& next) {
  if (!mounted()) return;
  // The groups before the change are needed for the comparison below.
  const List<Group> before = previous ? previous->groups : List<Group>{};
  state_ = next;
  auto namesOf = [](const List<Group>& groups) {
    std::vector<std::string> names;
    for (const Group& g : groups) names.push_back(g.name);
    std::sort(names.begin(), names.end());
    // Sorted and without duplicates, so only the set of names counts. Going from A, B to B, A, or
    // changing a group's members, keeps the scroll position; adding C sends the list back to the
    // top. The sorting also serves the binary search further down.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
  };
  const std::vector<std::string> names = namesOf(next.groups);
  if (names != namesOf(before)) {
    layout_.reset();
    pinnedCollapseGroup_.reset();
    if (hasPosition()) {
      // Delayed by a frame so the jump comes after the rebuild at the end of this function. The
      // position may be gone by then, hence the second check.
      afterFrame([this] {
        if (hasPosition()) jumpTo(0);
      });
    }
  }
  // Groups that are gone lose their controller, curve mark and cached row heights together, so a
  // later group of the same name starts fresh.
  for (auto it = unfold_.begin(); it != unfold_.end();) {
    if (!std::binary_search(names.begin(), names.end(), it->first)) {
      curves_.erase(it->first);
      rowCache_.erase(it->first);
      it = unfold_.erase(it);
    } else {
      ++it;
    }
  }
  for (const Group& g : next.groups) {
    const bool unfolded = next.currentUnfoldSet.contains(g.name);
    auto it = unfold_.find(g.name);
    if (it == unfold_.end()) {
      auto u = std::make_unique<Unfold>();
      // Starts at the end value the stored set asks for, so a group that arrives unfolded is laid
      // out open instead of growing from nothing.
      u->controller = std::make_unique<ui::AnimationController>(*deps_.ticker, kUnfoldDuration, unfolded ? 1 : 0);
      connect(u->controller.get(), &ui::AnimationController::valueChanged, this, [this] { onUnfoldTick(); });
      it = unfold_.emplace(g.name, std::move(u)).first;
    }
    curves_.insert(g.name);
    Unfold& u = *it->second;
    ui::AnimationController& c = *u.controller;
    // A run in the other direction is turned even at its start value, so two
    // quick toggles end where the last stored set says.
    using Direction = ui::AnimationController::Direction;
    // A run already heading the right way is left alone. One heading the wrong way is turned where
    // it stands: a block folding at 0.4 grows again from 0.4, without a jump.
    if (unfolded && (c.value() < 1 || c.direction() == Direction::reverse) && c.direction() != Direction::forward) {
      u.collapsing = false;
      u.clearPinnedOnEnd = false;
      c.forward();
    } else if (!unfolded && (c.value() > 0 || c.direction() == Direction::forward) &&
               c.direction() != Direction::reverse) {
      u.collapsing = true;
      // True only if toggleGroupUnfold has put this group on hold, which it does before it stores
      // the new set.
      u.clearPinnedOnEnd = pinnedCollapseGroup_ == g.name;
      c.reverse();
    }
  }
  // An empty list wins over global mode, so the empty view appears in both modes.
  const Shows shows = next.groups.empty() ? Empty : next.isGlobalMode ? Global : Grouped;
  if (shows != shows_) {
    // Has to be settled before rebuild, which fills one list or the other by it.
    shows_ = shows;
    emit showsChanged();
  }
  rebuild();
}

void ProxiesListController::onAutoScroll(bool flag) {
  // Only a raised flag counts; the reset below lowers it again and that notification ends here.
  if (!flag || !mounted()) return;
  afterFrame([this] {
    container_->readNotifier(state::proxiesAutoScrollProvider)->reset();
    // Read again rather than taken from before the frame, as the groups may have changed
    // meanwhile.
    const ProxiesListState s = container_->read(state::proxiesListStateProvider);
    if (!s.groups.empty()) revealGroup(QString::fromStdString(s.groups[0].name));
  });
}

// --- animation ticks -----------------------------------------------------------

void ProxiesListController::onUnfoldTick() {
  if (!mounted()) return;
  // At most one rebuild is under way per frame. With three groups moving, the first tick schedules
  // it and the other two only leave a mark.
  if (tickScheduled_) {
    tickDirty_ = true;
    return;
  }
  tickScheduled_ = true;
  // After every controller of this tick has moved: one rebuild for all.
  QMetaObject::invokeMethod(
      this,
      [this, alive = alive_] {
        if (!*alive) return;
        tickRebuild();
        // The schedule mark stays up until the frame is over. A tick that came after the rebuild
        // has set the dirty mark by then and starts the next round.
        afterFrame([this] {
          tickScheduled_ = false;
          if (std::exchange(tickDirty_, false)) onUnfoldTick();
        });
      },
      Qt::QueuedConnection);
}

void ProxiesListController::tickRebuild() {
  // Ticks up to this point are covered by the rebuild below, so only later ones should count as
  // dirty.
  tickDirty_ = false;
  // Collapses that ended release the pinned header they held.
  for (auto& [name, u] : unfold_) {
    if (u->clearPinnedOnEnd && !u->controller->isAnimating()) {
      u->clearPinnedOnEnd = false;
      // The hold is released only if the block really ended closed and the hold still belongs to
      // this group.
      if (u->controller->value() <= 0 && pinnedCollapseGroup_ == name) pinnedCollapseGroup_.reset();
    }
  }
  rebuild();
  // Comes after the rebuild because the clamp inside it reads the new total extent.
  followCollapseAnchor();
}

// --- building -------------------------------------------------------------------

const std::vector<double>& ProxiesListController::rowHeightsOf(const Group& group, std::int64_t c, double cellWidth) {
  // Row heights are those of the fully open block. The fold factor is not part of them, so an
  // animation tick reuses the cached heights and only the visible part changes.
  const std::shared_ptr<const ui::Measure> m = measure();
  RowCache& cache = rowCache_[group.name];
  // Shared storage is tested first because it is cheap; the comparison by value then spares a new
  // measuring when an equal list arrives in other storage.
  if (cache.measure != m.get() || cache.columns != c || cache.cellWidth != cellWidth ||
      !(cache.members.sharesStorageWith(group.all) || records::ValueTraits<List<Proxy>>::equal(cache.members, group.all))) {
    cache.members = group.all;
    cache.columns = c;
    cache.cellWidth = cellWidth;
    cache.measure = m.get();
    // Without a measure there are no rows, and so no cards until one is there.
    cache.heights = m ? computeRowHeights(*m, c, group.all, cellWidth) : std::vector<double>{};
  }
  return cache.heights;
}

void ProxiesListController::rebuild() {
  if (!mounted()) return;
  ++rebuilds_;
  const std::shared_ptr<const ui::Measure> m = measure();
  // Fonts and line heights depend on the measure alone, so they are worked out again only when a
  // different one is in use.
  if (m && fonts_.measure != m.get()) {
    fonts_.measure = m.get();
    fonts_.name = scaledStyle(*m, proxyNameStyle(*m));
    fonts_.delay = scaledStyle(*m, proxyDelayStyle(*m));
    fonts_.tag = scaledStyle(*m, proxyTagStyle(*m));
    fonts_.title = scaledStyle(*m, groupTitleStyle(*m));
    fonts_.chip = scaledStyle(*m, groupChipNameStyle(*m));
    fonts_.nameBox = 2 * cardBodyLineHeight(*m);
    fonts_.delayWidth = delayLabelWidth(*m);
    fonts_.tagHeight = cardTagHeight(*m);
    fonts_.titleLine = groupTitleLineHeight(*m);
    fonts_.chipLine = groupChipLineHeight(*m);
  }
  // The list has padding on both sides.
  contentWidth_ = availableWidth_ - 2 * kListPadding;
  const std::int64_t c = columns();
  cellWidth_ = proxyCellWidth(contentWidth_, c);
  headerExtent_ = m ? groupHeaderExtent(*m) : 0;
  // Headers and footer span the content width; while the view is still narrower than its padding,
  // the clamp keeps their rectangles from a negative width.
  const double width = std::max(0.0, contentWidth_);

  using Entry = ProxiesListItems::Entry;
  const List<Group>& groups = state_.groups;
  // Adds the cards of one group from a given top, row by row, as far as its visible height
  // reaches. Both modes use it; global mode passes the whole grid as visible.
  auto cardsOf = [&](std::vector<Entry>& out, std::uint32_t gi, const std::vector<double>& rows, double top,
                     double visible) {
    const Group& g = groups[gi];
    double rowTop = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      // Rows that start below the visible part are left out, so a block that is half open holds
      // only the cards that can be seen.
      if (rowTop >= visible) break;
      const double h = rows[r];
      for (std::int64_t col = 0; col < c; ++col) {
        // Members run along the rows: with 3 columns, row 2 and column 1 hold member 7.
        const std::size_t mi = r * static_cast<std::size_t>(c) + static_cast<std::size_t>(col);
        // The last row may be only partly filled.
        if (mi >= g.all.size()) break;
        // The last value is the part of the card that shows. With 70 visible, a card of height 50
        // that starts at 58 shows 12.
        out.push_back({ProxiesListItems::card, gi, static_cast<std::uint32_t>(mi),
                       QRectF(kListPadding + static_cast<double>(col) * (cellWidth_ + kCardGap), top + rowTop,
                              cellWidth_, h),
                       std::min(h, visible - rowTop)});
      }
      rowTop += h + kCardGap;
    }
  };

  if (shows_ == Global) {
    std::vector<Entry> entries;
    double tallest = 0;
    double total = 2 * kListPadding;
    // Global mode shows only the first group, and always unfolded.
    if (!groups.empty()) {
      const std::vector<double>& rows = rowHeightsOf(groups[0], c, cellWidth_);
      for (double h : rows) tallest = std::max(tallest, h);
      cardsOf(entries, 0, rows, kListPadding, globalGridExtent(rows));
      total = globalGridExtent(rows);
    }
    global_.set(std::move(entries), total, tallest);
    // The list not in use is emptied, so it keeps no entries that point into older groups.
    grouped_.set({}, 0, 0);
  } else {
    std::vector<ProxiesListItem> items;
    // Three items for each group, in the order header, spacer, block, and one footer at the end.
    // The index arithmetic below depends on this order.
    items.reserve(groups.size() * 3 + 1);
    for (const Group& g : groups) {
      items.push_back({ProxiesListItem::Kind::header, g.name, {}, 0, false});
      items.push_back({ProxiesListItem::Kind::spacer, g.name, {}, 0, false});
      items.push_back({ProxiesListItem::Kind::block, g.name, rowHeightsOf(g, c, cellWidth_), factorOf(g.name),
                       !g.all.empty()});
    }
    if (!groups.empty()) items.push_back({ProxiesListItem::Kind::footer, {}, {}, 0, false});
    layout_ = computeListLayout(items, headerExtent_);
    std::vector<Entry> entries;
    double tallest = groups.empty() ? 0 : std::max(headerExtent_, kFooterExtent);
    for (std::uint32_t gi = 0; gi < groups.size(); ++gi) {
      const std::size_t headerItem = static_cast<std::size_t>(gi) * 3;
      // Layout offsets start at 0 below the list's top padding, so the padding is added wherever
      // they become positions.
      const double headerTop = kListPadding + layout_->headerOffsets[gi];
      entries.push_back({ProxiesListItems::header, gi, 0, QRectF(kListPadding, headerTop, width, headerExtent_),
                         headerExtent_});
      // The block is the third item of its group, so group 2 has its header at item 6 and its
      // block at item 8.
      const ProxiesListItem& block = items[headerItem + 2];
      const double visible = layout_->extents[headerItem + 2];
      // A folded block adds no cards, and its rows do not count towards the tallest item either.
      if (visible > 0) {
        for (double h : block.rowHeights) tallest = std::max(tallest, h);
        cardsOf(entries, gi, block.rowHeights, headerTop + headerExtent_ + kCardGap, visible);
      }
    }
    if (!groups.empty()) {
      // Placed back from the end of the layout. The group and member indexes are filler, as the
      // footer belongs to no group.
      entries.push_back({ProxiesListItems::footer, 0, 0,
                         QRectF(kListPadding, kListPadding + layout_->totalExtent - kFooterExtent, width, kFooterExtent),
                         kFooterExtent});
    }
    grouped_.set(std::move(entries), layout_->totalExtent + 2 * kListPadding, tallest);
    global_.set({}, 0, 0);
  }
  emit rebuilt();
  // Last, because it reads the layout, extents and groups settled above.
  updatePinned();
}

// --- the pinned header ---------------------------------------------------------

void ProxiesListController::updatePinned() {
  // An index of -1 means that no header is pinned, as in global mode or with no groups.
  std::int64_t index = -1;
  double top = 0;
  if (shows_ == Grouped && layout_ && !state_.groups.empty()) {
    const double pixels = hasPosition() ? scrollOffset_ : 0;
    // Pulling the list past its top gives a negative offset. At -20 the header is moved down by
    // 20, so it stays with the content.
    const double overscroll = pixels < 0 ? -pixels : 0;
    std::int64_t natural = layout_->headerOffsets.empty() ? 0 : findHeaderIndex(layout_->headerOffsets, pixels);
    std::optional<std::int64_t> forced;
    if (pinnedCollapseGroup_) {
      std::int64_t found = -1;
      for (std::size_t i = 0; i < state_.groups.size(); ++i) {
        if (state_.groups[i].name == *pinnedCollapseGroup_) {
          found = static_cast<std::int64_t>(i);
          break;
        }
      }
      // The hold is given up when its group is gone or when scrolling has already reached a later
      // header.
      if (found < 0 || found < natural) {
        // Put off to the next frame because this function runs at the end of rebuild, and the step
        // calls rebuild itself. The name is compared again so that a newer hold on another group
        // survives.
        afterFrame([this, name = *pinnedCollapseGroup_] {
          if (pinnedCollapseGroup_ == name) {
            pinnedCollapseGroup_.reset();
            rebuild();
          }
        });
      } else {
        forced = found;
      }
    }
    const ProxiesListHeaderSelectorState s = pinnedHeaderState(*layout_, pixels, headerExtent_, forced);
    // An index past the end falls back to the first group.
    index = s.currentIndex < static_cast<std::int64_t>(state_.groups.size()) ? s.currentIndex : 0;
    top = overscroll - s.offset;
  }
  // Runs on each change of scroll offset, so the view is told only when something differs.
  if (index != pinnedIndex_ || top != pinnedTop_) {
    pinnedIndex_ = index;
    pinnedTop_ = top;
    emit pinnedChanged();
  }
}

QString ProxiesListController::emptyText() const {
  // The translated noun goes into the fallback sentence and is also passed as the argument of the
  // translated one.
  const l10n::MessageArg servers(l10n::lookupMessage(QStringLiteral("Servers"), QStringLiteral("proxies")));
  return l10n::lookupMessage(QStringLiteral("No ") + servers.text() + QStringLiteral(" at the moment"),
                             QStringLiteral("nullTip"), {servers});
}

QVariantMap ProxiesListController::pinnedHeader() const {
  // Checked here as well, since the groups can shrink before updatePinned has settled the index
  // again.
  if (pinnedIndex_ < 0 || pinnedIndex_ >= static_cast<std::int64_t>(state_.groups.size())) return {};
  const Group& g = state_.groups[static_cast<std::size_t>(pinnedIndex_)];
  return {{QStringLiteral("groupName"), QString::fromStdString(g.name)},
          {QStringLiteral("unfolded"), state_.currentUnfoldSet.contains(g.name)}};
}

// --- toggling and the collapse anchor ---------------------------------------------

void ProxiesListController::toggleGroupUnfold(const QString& groupName) {
  if (!mounted()) return;
  const std::string name = groupName.toStdString();
  // The unfold set is taken from the provider, not from state_, so a toggle builds on the newest
  // stored set.
  const ProxiesListState s = container_->read(state::proxiesListStateProvider);
  records::Set<std::string> set = s.currentUnfoldSet;
  if (set.contains(name)) {
    set = set.without(name);
    const double pixels = hasPosition() ? scrollOffset_ : 0;
    bool isPinned = false;
    if (layout_) {
      // Asked without a forced index, so the answer is the header that the scroll position alone
      // would pin.
      const ProxiesListHeaderSelectorState pinned = pinnedHeaderState(*layout_, pixels, headerExtent_);
      isPinned = pinned.currentIndex >= 0 && pinned.currentIndex < static_cast<std::int64_t>(s.groups.size()) &&
                 s.groups[static_cast<std::size_t>(pinned.currentIndex)].name == name;
    }
    // Both the hold and the anchor have to be in place before the set is stored, because the fold
    // starts from the resulting state change.
    if (isPinned) pinnedCollapseGroup_ = name;
    recordCollapseAnchor(name, isPinned);
  } else {
    set = set.with(name);
  }
  auto selection = container_->read(proxySelectionServiceProvider);
  // Nothing is animated here: the stored set comes back through onListState, which turns the
  // controller.
  async::spawnGuarded(selection->setUnfoldSet(std::move(set)), "proxies unfold");
}

void ProxiesListController::recordCollapseAnchor(const std::string& group, bool isPinned) {
  if (!hasPosition() || !layout_) return;
  const auto h = layout_->headerOffsetByGroup.find(group);
  const auto b = layout_->blockOffsetByGroup.find(group);
  if (h == layout_->headerOffsetByGroup.end() || b == layout_->blockOffsetByGroup.end()) return;
  const double pixels = scrollOffset_;
  // With the header still below the top edge, the fold happens further down and the scroll
  // position can stay.
  if (h->second > pixels) return;
  // A group that is not pinned needs following only if the view is scrolled into its cards.
  if (!isPinned && !(pixels > b->second)) return;
  // Folding may begin while the block is still opening, so the openness at this moment is kept as
  // the starting point. It is later a divisor and must be above 0.
  double factor = 1;
  if (auto it = unfold_.find(group); it != unfold_.end()) factor = factorOf(group);
  if (factor <= 0) return;
  // Keeps the scroll position and both offsets as they were before the fold; the layout changes
  // with each tick, but the path is computed from these.
  anchor_ = {group, pixels, h->second, b->second, factor};
}

// Moves the scroll position along with a folding block, so that the view ends at the group's
// header instead of somewhere in the groups below.
void ProxiesListController::followCollapseAnchor() {
  if (!anchor_.groupName || !hasPosition()) return;
  auto it = unfold_.find(*anchor_.groupName);
  // The anchor is valid only while its group is folding or has just closed; if the group is gone
  // or is opened again, it is dropped.
  if (it == unfold_.end() || !(it->second->controller->direction() == ui::AnimationController::Direction::reverse ||
                               (!it->second->controller->isAnimating() && it->second->controller->value() <= 0))) {
    anchor_ = {};
    return;
  }
  if (anchor_.startFactor <= 0) {
    anchor_ = {};
    return;
  }
  const ui::AnimationController& c = *it->second->controller;
  const double e = curves_.contains(*anchor_.groupName) ? factorOf(*anchor_.groupName) : c.value();
  // The share of the starting openness that is left: from a start at 0.8, an openness of 0.2 gives
  // 0.25.
  const double o = std::clamp(e / anchor_.startFactor, 0.0, 1.0);
  const double t = kCollapseCurve.transform(1 - o);
  // Both forms run from the recorded position to the header. With header 100, block 160 and
  // position 500, the first gives 340 + 160 = 500 at the start and 160 - 60 = 100 at the end. A
  // position of 130, between header and block, takes the second and goes from 130 to 100.
  double target = anchor_.blockOffset < anchor_.pixels
                      ? (anchor_.pixels - anchor_.blockOffset) * o + anchor_.blockOffset -
                            (anchor_.blockOffset - anchor_.headerOffset) * t
                      : anchor_.pixels - (anchor_.pixels - anchor_.headerOffset) * t;
  // The content gets shorter while it folds, so a target that was in range a tick ago may now lie
  // past the end.
  target = std::clamp(target, 0.0, maxScroll());
  const bool finished = (!c.isAnimating() && c.value() <= 0) || o == 0;
  const double moved = std::abs(target - scrollOffset_);
  // Steps under half a pixel are skipped during the run. The last step has the finer limit of
  // 0.01, so the view still lands on the header.
  if (moved >= 0.5 || (finished && moved >= 0.01)) jumpTo(target);
  if (finished) anchor_ = {};
}

void ProxiesListController::jumpTo(double offset) {
  emit jumpRequested(offset);
  // Stored at once, without waiting for the view to report back, so the pinned header and the next
  // step of the fold use the new offset.
  setScrollOffset(offset);
}

// --- revealing -----------------------------------------------------------------

void ProxiesListController::revealGroup(const QString& groupName) {
  // The name is converted to a string passed by value, so the coroutine owns its copy and does not
  // depend on the caller's argument.
  async::spawnGuarded(reveal(groupName.toStdString()), "proxies reveal");
}

QCoro::Task<> ProxiesListController::reveal(std::string groupName) {
  if (!mounted()) co_return;
  // The controller may be destroyed while this coroutine is suspended. The local copy of the flag
  // can still be read then, while a member could not.
  std::shared_ptr<bool> alive = alive_;
  const ProxiesListState s = container_->read(state::proxiesListStateProvider);
  if (!s.currentUnfoldSet.contains(groupName)) {
    auto selection = container_->read(proxySelectionServiceProvider);
    async::spawnGuarded(selection->setUnfoldSet(s.currentUnfoldSet.with(groupName)), "proxies unfold");
    auto wait = waitForGroupAnimation(groupName);
    co_await std::move(wait);
  }
  // The flag has to be tested first, as mounted() already touches the controller.
  if (!*alive || !mounted()) co_return;
  // The group may have been folded again during the wait, and then there is nothing to scroll to.
  if (container_->read(state::proxiesListStateProvider).currentUnfoldSet.contains(groupName)) scrollToSelected(groupName);
}

QCoro::Task<> ProxiesListController::waitForGroupAnimation(std::string groupName) {
  std::shared_ptr<bool> alive = alive_;
  if (!mounted()) co_return;
  // Taken before the first suspension, so the waits below do not go through the controller.
  shell::FrameScheduler& frames = *deps_.frames;
  const auto deadline = now() + kRevealDeadline;
  // The order matters: now() reads members, so the flag is tested before it.
  while (*alive && now() < deadline) {
    auto it = unfold_.find(groupName);
    if (it != unfold_.end()) {
      const ui::AnimationController& c = *it->second->controller;
      // Completed (expanded) or dismissed (collapsed); a time-out ends the wait silently.
      if (!c.isAnimating()) break;
    }
    co_await NextFrame{frames};
  }
  // One frame more, so that the rebuild queued by the last tick can settle the layout that
  // scrollToSelected reads.
  if (*alive) co_await NextFrame{frames};
}

void ProxiesListController::scrollToSelected(const std::string& groupName) {
  double h = 0;
  if (layout_) {
    if (auto it = layout_->headerOffsetByGroup.find(groupName); it != layout_->headerOffsetByGroup.end()) h = it->second;
  }
  const Group* group = findGroupByName(state_.groups, groupName);
  const List<Proxy> members = group ? group->all : List<Proxy>{};
  const std::int64_t c = columns();
  std::vector<double> rows;
  // Uses the full heights of the open block, whatever its current fold factor.
  if (const auto m = measure()) rows = computeRowHeights(*m, c, members, proxyCellWidth(contentWidth_, c));
  const std::optional<std::string> selected = container_->read(state::getSelectedProxyNameProvider(groupName));
  // Without a selection, or with one that is not among the members, the target is the first row.
  std::size_t i = 0;
  for (std::size_t k = 0; k < members.size(); ++k) {
    if (selected && members[k].name == *selected) {
      i = k;
      break;
    }
  }
  // Relies on columns() being at least 1.
  const std::size_t row = i / static_cast<std::size_t>(c);
  // With the header at 100, 2 columns and member 5 selected, the row is 2. Two rows of height 50
  // above it give 100 + 8 + 16 + 100 = 224.
  double target = h + 8 + static_cast<double>(row) * 8;
  for (std::size_t r = 0; r < row && r < rows.size(); ++r) target += rows[r];
  scrollTo(target);
}

void ProxiesListController::scrollTo(double offset) {
  if (!hasPosition()) return;
  // A row near the end cannot be brought to the top, so the target stops at the greatest scroll
  // offset. The view runs the animation and reports offsets back through setScrollOffset.
  emit animateRequested(std::clamp(offset, 0.0, maxScroll()), kScrollToMs);
}

// --- cards -----------------------------------------------------------------------

void ProxiesListController::tapCard(const QString& groupName, const QString& proxyName) {
  if (!mounted()) return;
  const Group* g = findGroupByName(state_.groups, groupName.toStdString());
  if (!g) return;
  const std::string name = proxyName.toStdString();
  const auto p = std::find_if(g->all.begin(), g->all.end(), [&](const Proxy& x) { return x.name == name; });
  // A name that is not, or no longer, in the group makes the tap do nothing.
  if (p == g->all.end()) return;
  const std::optional<std::string> selected = container_->read(state::getSelectedProxyNameProvider(g->name));
  // The tapped name and the current selection decide whether the tap tests the delay or selects. A
  // test covers just this one proxy, with the group's test URL.
  if (proxyCardTap(name, selected) == ProxyCardTap::testDelay) {
    container_->read(delayTestServiceProvider)->testGroup(List<Proxy>{*p}, g->testUrl);
    return;
  }
  auto card = container_->read(proxyCardProvider);
  async::spawnGuarded(card->selectProxy(g->name, g->type, *p), "proxy card");
}

bool ProxiesListController::cornerTarget(const QString& proxyName, const QVariant& delay) const {
  // An invalid variant stands for no delay value and is kept apart from a delay of 0.
  return hasDelayCornerTarget(proxyName.toStdString(),
                              delay.isValid() ? std::optional<std::int64_t>(delay.toLongLong()) : std::nullopt);
}

bool ProxiesListController::fixedMarker(const QString& groupType, const QString& proxyName,
                                        const QString& storedName) const {
  const auto& names = groupTypeNames();
  // The reverse of groupTypeName: the position in the name table is the enum value. An unknown
  // name shows no marker.
  const auto it = std::find(names.begin(), names.end(), groupType.toStdString());
  if (it == names.end()) return false;
  // An empty stored name is passed on as no stored choice.
  return showsFixedMarker(static_cast<GroupType>(it - names.begin()), proxyName.toStdString(),
                          storedName.isEmpty() ? std::nullopt : std::optional<std::string>(storedName.toStdString()));
}

void ProxiesListController::openPlugins(QObject* navigator, bool mobile) {
  // An object that is not a Navigator is passed on as a null pointer by the cast.
  plugins::openPluginsPage(qobject_cast<ui::Navigator*>(navigator), mobile);
}

void ProxiesListController::tapCardCorner(const QString& groupName, const QString& proxyName) {
  if (!mounted()) return;
  const Group* g = findGroupByName(state_.groups, groupName.toStdString());
  if (!g) return;
  const std::string name = proxyName.toStdString();
  const auto p = std::find_if(g->all.begin(), g->all.end(), [&](const Proxy& x) { return x.name == name; });
  if (p == g->all.end()) return;
  // Tests the delay whether or not the card is selected, unlike tapCard, and leaves the selection
  // as it is.
  container_->read(delayTestServiceProvider)->testGroup(List<Proxy>{*p}, g->testUrl);
}

}  // namespace qirvo::proxies

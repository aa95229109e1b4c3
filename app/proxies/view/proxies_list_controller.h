// The state of the proxies page's grouped list and what it does: one unfold
// animation per group, the pinned header, the scroll kept steady while a group
// above the viewport collapses, revealing a group's current proxy, and the
// dashboard's request to scroll there. The list's items and rects go to two
// fixed-extent layouts (the grouped list, the global-mode grid) that the views
// bind; nothing is measured by layout.
//
// The view tells it its width, its viewport and its scroll offset, and
// follows jumpRequested/animateRequested. Every deferred step runs after the
// next frame and first checks that the list is still mounted.
#pragma once

#include <QFont>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <QQmlParserStatus>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/proxies/view/proxies_list_layout.h"
#include "app/state/provider/provider.h"
#include "app/ui/lists/fixed_extent_view.h"

namespace qirvo::async {
class TimerFactory;
}
namespace qirvo::shell {
class FrameScheduler;
}
namespace qirvo::ui {
class AnimationController;
class FrameTicker;
class Measure;
}  // namespace qirvo::ui

namespace qirvo::proxies {

// Scroll position to follow while a group collapses; inactive without a group.
struct ProxiesCollapseAnchor {
  std::optional<std::string> groupName;
  double pixels = 0;
  double headerOffset = 0;
  double blockOffset = 0;
  double startFactor = 1;
};

class ProxiesListController;

// The items of one of the two lists, as a FixedExtentView shows them.
class ProxiesListItems : public ui::FixedExtentLayout {
  Q_OBJECT
 public:
  // The view's delegates by kind. A card whose name holds emoji is drawn as
  // rich text: its delegates are pooled apart (emojiCard), so a reused card
  // never switches between plain and rich text.
  enum Kind { header = 0, card = 1, footer = 2, emojiCard = 3 };
  struct Entry {
    Kind kind = card;
    std::uint32_t group = 0;
    std::uint32_t member = 0;
    QRectF rect;
    double visibleHeight = 0;
  };
  explicit ProxiesListItems(ProxiesListController& owner) : owner_(owner) {}

  std::size_t itemCount() const override { return entries_.size(); }
  QRectF itemRect(std::size_t i) const override { return entries_[i].rect; }
  double itemVisibleHeight(std::size_t i) const override { return entries_[i].visibleHeight; }
  int itemKind(std::size_t i) const override;
  QString itemKey(std::size_t i) const override;
  QVariantMap itemProperties(std::size_t i) const override;
  double totalExtent() const override { return total_; }
  double tallestItem() const override { return tallest_; }

  const std::vector<Entry>& entries() const { return entries_; }
  void set(std::vector<Entry> entries, double total, double tallest);

 private:
  // A card's chips and their line, the costly part of its properties: the
  // view asks for every shown item's properties each time it places them.
  // Kept while the groups, the cell width and the measure stay the same.
  struct CardTags {
    QVariantList chips;
    double line = 0;
    bool emoji = false;  // in the displayed name
  };
  const CardTags& cardTags(const Entry& e) const;

  ProxiesListController& owner_;
  mutable std::unordered_map<std::uint64_t, CardTags> tags_;
  // Held, so that its storage (the key) is not reused by another list.
  mutable List<Group> tagsGroups_;
  mutable const void* tagsMeasure_ = nullptr;
  mutable double tagsWidth_ = -1;
  std::vector<Entry> entries_;
  double total_ = 0;
  double tallest_ = 0;
};

class ProxiesListController : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(Shows shows READ shows NOTIFY showsChanged)
  Q_PROPERTY(double availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY availableWidthChanged)
  // The page's mobile flag, for the footer's link.
  Q_PROPERTY(bool mobile MEMBER mobile_ NOTIFY mobileChanged)
  Q_PROPERTY(double viewportHeight READ viewportHeight WRITE setViewportHeight NOTIFY viewportHeightChanged)
  Q_PROPERTY(double scrollOffset READ scrollOffset WRITE setScrollOffset NOTIFY scrollOffsetChanged)
  Q_PROPERTY(qirvo::ui::FixedExtentLayout* groupedLayout READ groupedLayout CONSTANT)
  Q_PROPERTY(qirvo::ui::FixedExtentLayout* globalLayout READ globalLayout CONSTANT)
  Q_PROPERTY(double headerExtent READ headerExtent NOTIFY rebuilt)
  Q_PROPERTY(double contentWidth READ contentWidth NOTIFY rebuilt)
  Q_PROPERTY(bool pinnedVisible READ pinnedVisible NOTIFY pinnedChanged)
  Q_PROPERTY(double pinnedTop READ pinnedTop NOTIFY pinnedChanged)
  Q_PROPERTY(QVariantMap pinnedHeader READ pinnedHeader NOTIFY pinnedChanged)
  Q_PROPERTY(QString pinnedGroupName READ pinnedGroupName NOTIFY pinnedChanged)
  Q_PROPERTY(bool pinnedUnfolded READ pinnedUnfolded NOTIFY pinnedChanged)
  // "No Servers at the moment" in the current language.
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY showsChanged)
  // What the delegates draw with, from the current Measure (text scale applied).
  Q_PROPERTY(QFont nameFont READ nameFont NOTIFY rebuilt)
  Q_PROPERTY(QFont delayFont READ delayFont NOTIFY rebuilt)
  Q_PROPERTY(QFont tagFont READ tagFont NOTIFY rebuilt)
  Q_PROPERTY(QFont titleFont READ titleFont NOTIFY rebuilt)
  Q_PROPERTY(QFont chipFont READ chipFont NOTIFY rebuilt)
  Q_PROPERTY(double nameBoxHeight READ nameBoxHeight NOTIFY rebuilt)
  Q_PROPERTY(double delayWidth READ delayWidth NOTIFY rebuilt)
  Q_PROPERTY(double tagHeight READ tagHeight NOTIFY rebuilt)
  Q_PROPERTY(double cornerHeight READ cornerHeight NOTIFY rebuilt)
  // A header's two lines: the tallest of CJK, Latin and flag glyphs in each style.
  Q_PROPERTY(double titleLineHeight READ titleLineHeight NOTIFY rebuilt)
  Q_PROPERTY(double chipLineHeight READ chipLineHeight NOTIFY rebuilt)

 public:
  enum Shows { Empty, Grouped, Global };
  Q_ENUM(Shows)

  // Seams; the defaults come from the container (the UI frame scheduler and
  // timers) or are the controller's own (a timer-driven frame ticker).
  struct Deps {
    ui::FrameTicker* ticker = nullptr;
    shell::FrameScheduler* frames = nullptr;
    async::TimerFactory* timers = nullptr;
  };

  explicit ProxiesListController(QObject* parent = nullptr);
  ProxiesListController(state::ProviderContainer& container, Deps deps, QObject* parent = nullptr);
  ~ProxiesListController() override;

  void classBegin() override {}
  void componentComplete() override;
  // Releases what the list set up: listeners, unfold controllers, scroll positions.
  void dispose();
  bool mounted() const { return started_ && !disposed_; }

  Shows shows() const { return shows_; }
  double availableWidth() const { return availableWidth_; }
  void setAvailableWidth(double width);
  double viewportHeight() const { return viewportHeight_; }
  void setViewportHeight(double height);
  double scrollOffset() const { return scrollOffset_; }
  void setScrollOffset(double offset);
  ui::FixedExtentLayout* groupedLayout() { return &grouped_; }
  ui::FixedExtentLayout* globalLayout() { return &global_; }
  double headerExtent() const { return headerExtent_; }
  double contentWidth() const { return contentWidth_; }
  bool pinnedVisible() const { return pinnedIndex_ >= 0; }
  double pinnedTop() const { return pinnedTop_; }
  QVariantMap pinnedHeader() const;
  QString pinnedGroupName() const { return pinnedHeader().value(QStringLiteral("groupName")).toString(); }
  bool pinnedUnfolded() const { return pinnedHeader().value(QStringLiteral("unfolded")).toBool(); }
  QString emptyText() const;
  QFont nameFont() const { return fonts_.name; }
  QFont delayFont() const { return fonts_.delay; }
  QFont tagFont() const { return fonts_.tag; }
  QFont titleFont() const { return fonts_.title; }
  QFont chipFont() const { return fonts_.chip; }
  double nameBoxHeight() const { return fonts_.nameBox; }
  double delayWidth() const { return fonts_.delayWidth; }
  double tagHeight() const { return fonts_.tagHeight; }
  double cornerHeight() const { return 2 * fonts_.tagHeight + 14 + fonts_.nameBox / 2; }
  double titleLineHeight() const { return fonts_.titleLine; }
  double chipLineHeight() const { return fonts_.chipLine; }

  Q_INVOKABLE void toggleGroupUnfold(const QString& groupName);
  Q_INVOKABLE void revealGroup(const QString& groupName);
  // A tap on a card and on its corner.
  Q_INVOKABLE void tapCard(const QString& groupName, const QString& proxyName);
  Q_INVOKABLE void tapCardCorner(const QString& groupName, const QString& proxyName);
  // Whether a card has its corner target (delay: the badge's value, undefined for none).
  Q_INVOKABLE bool cornerTarget(const QString& proxyName, const QVariant& delay) const;
  Q_INVOKABLE bool fixedMarker(const QString& groupType, const QString& proxyName, const QString& storedName) const;
  Q_INVOKABLE QString displayName(const QString& proxyName) const { return proxyDisplayName(proxyName.toStdString()); }
  // The footer's link: the plugins page on the page's navigator.
  Q_INVOKABLE void openPlugins(QObject* navigator, bool mobile);

  QCoro::Task<> reveal(std::string groupName);
  QCoro::Task<> waitForGroupAnimation(std::string groupName);
  void scrollToSelected(const std::string& groupName);
  void scrollTo(double offset);

  // For tests and the views.
  const std::optional<ProxiesListLayout>& layout() const { return layout_; }
  const ProxiesCollapseAnchor& collapseAnchor() const { return anchor_; }
  const std::optional<std::string>& pinnedCollapseGroup() const { return pinnedCollapseGroup_; }
  bool tickScheduled() const { return tickScheduled_; }
  std::size_t unfoldControllerCount() const { return unfold_.size(); }
  std::size_t unfoldCurveCount() const { return curves_.size(); }
  std::size_t scrollPositionCount() const { return positions_; }
  std::optional<double> unfoldFactor(const std::string& groupName) const;
  int rebuildCount() const { return rebuilds_; }
  std::int64_t pinnedIndex() const { return pinnedIndex_; }
  double maxScroll() const;
  const ProxiesListState& listState() const { return state_; }

 signals:
  void showsChanged();
  void mobileChanged();
  void availableWidthChanged();
  void viewportHeightChanged();
  void scrollOffsetChanged();
  void rebuilt();
  void pinnedChanged();
  // The view moves its grouped list: at once, or animated over ms with the
  // cubic (0, 0), (0, 1).
  void jumpRequested(double offset);
  void animateRequested(double offset, int ms);

 private:
  friend class ProxiesListItems;
  struct Unfold;

  void start();
  void onListState(const ProxiesListState* previous, const ProxiesListState& next);
  void onAutoScroll(bool flag);
  void onUnfoldTick();
  void tickRebuild();
  void rebuild();
  void updatePinned();
  void recordCollapseAnchor(const std::string& group, bool isPinned);
  void followCollapseAnchor();
  void jumpTo(double offset);
  double factorOf(const std::string& group) const;
  const std::vector<double>& rowHeightsOf(const Group& group, std::int64_t columns, double cellWidth);
  std::int64_t columns() const { return state_.columns <= 0 ? 1 : state_.columns; }
  bool hasPosition() const { return mounted() && shows_ == Grouped; }
  void afterFrame(std::function<void()> step);
  std::shared_ptr<const ui::Measure> measure() const;
  std::chrono::steady_clock::time_point now() const;

  state::ProviderContainer* container_ = nullptr;
  Deps deps_;
  std::unique_ptr<ui::FrameTicker> ownTicker_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool started_ = false;
  bool mobile_ = false;
  bool disposed_ = false;

  ProxiesListState state_;
  Shows shows_ = Empty;
  double availableWidth_ = 0;
  double viewportHeight_ = 0;
  double scrollOffset_ = 0;
  double globalOffset_ = 0;
  std::size_t positions_ = 0;  // the two scroll positions, while set up
  double contentWidth_ = 0;
  double cellWidth_ = 0;
  double headerExtent_ = 0;

  std::unordered_map<std::string, std::unique_ptr<Unfold>> unfold_;
  std::unordered_set<std::string> curves_;
  ProxiesCollapseAnchor anchor_;
  std::optional<ProxiesListLayout> layout_;
  bool tickScheduled_ = false;
  bool tickDirty_ = false;
  std::optional<std::string> pinnedCollapseGroup_;
  std::int64_t pinnedIndex_ = -1;
  double pinnedTop_ = 0;
  int rebuilds_ = 0;

  struct Fonts {
    const ui::Measure* measure = nullptr;
    QFont name, delay, tag, title, chip;
    double nameBox = 0, delayWidth = 0, tagHeight = 0, titleLine = 0, chipLine = 0;
  };
  Fonts fonts_;

  struct RowCache {
    List<Proxy> members;
    std::int64_t columns = 0;
    double cellWidth = -1;
    const ui::Measure* measure = nullptr;
    std::vector<double> heights;
  };
  std::unordered_map<std::string, RowCache> rowCache_;

  ProxiesListItems grouped_{*this};
  ProxiesListItems global_{*this};
  state::ProviderSubscription listSubscription_;
  state::ProviderSubscription autoScrollSubscription_;
};

}  // namespace qirvo::proxies

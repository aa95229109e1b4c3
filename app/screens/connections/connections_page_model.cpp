/*
 * Polls the core once a second and turns each reply, together with the request history, into the
 * rows, pager windows and totals of two tabs. A poll derives speeds from the previous poll's
 * counters, stores the reply, passes it to the history notifier, and only then replaces the
 * previous poll and rebuilds both row models. Changes of query, sort type or page don't ask the
 * core; they rebuild from the stored lists. The row pointers kept for the detail sheet point into
 * those lists, so replacing a list means clearing or rebuilding its pointers in the same step.
 */
#include "app/screens/connections/connections_page_model.h"

#include <algorithm>
#include <cmath>

#include "app/core/controller/core_controller.h"
#include "app/l10n/messages.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/registry/registry_core.h"
#include "app/shell/registry/startup_values.h"
#include "app/state/async/clock.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/async/timer_factory.h"
#include "app/state/derived/view_providers.h"
#include "app/state/models/requests_notifier.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/models/traffic_show.h"
#include "app/ui/navigation/nav_attached.h"
#include "app/ui/navigation/route.h"

namespace qirvo::screens {

using namespace std::chrono_literals;

namespace {

const QString kTag = QStringLiteral("Connections");
constexpr const char* kDetailSheetUrl = "qrc:/Qirvo/Screens/ConnectionDetailView.qml";
constexpr double kDetailMaxWidth = 480;
constexpr double kDetailHeightShare = 0.9;

std::string bytes(std::int64_t n) { return ui::TrafficShow::fromBytes(static_cast<double>(n)).label(); }

// Reverses a copy, so a stored chain a, b, c is shown as c, b, a while the connection keeps the
// core's order.
List<std::string> chainOf(const ConnectionInfo& c) {
  std::vector<std::string> names(c.chains.begin(), c.chains.end());
  std::reverse(names.begin(), names.end());
  return List<std::string>(std::move(names));
}

// Halves away from zero, and only for a counter that grew over a measured time.
std::int64_t rate(std::int64_t now, std::int64_t before, double elapsed) {
  // A counter that shrank or stood still gives 0, never a negative speed, and the elapsed test
  // keeps the division from a zero or negative time. 3,001 bytes grown in 2.0 s are 1500.5,
  // rounded to 1501.
  const std::int64_t grown = now - before;
  if (elapsed <= 0 || grown <= 0) return 0;
  return std::llround(static_cast<double>(grown) / elapsed);
}


}  // namespace

// Both row models are children of this object, so Qt deletes them with it. Rows are matched by
// connection id between updates.
ConnectionsPageModel::ConnectionsPageModel(QObject* parent)
    : QObject(parent),
      activeRows_(new ConnectionRowsModel([](const ConnectionRow& r) { return r.id; }, this)),
      requestRows_(new ConnectionRowsModel([](const ConnectionRow& r) { return r.id; }, this)) {}

// Sets the flag before letting go of the timer and the subscription, so a callback that still runs
// during teardown returns at once.
ConnectionsPageModel::~ConnectionsPageModel() {
  disposed_ = true;
  pollTimer_.reset();
  history_.close();
}

// A page already started by a direct call to start keeps that container; without a provider scope
// around it the page stays idle.
void ConnectionsPageModel::componentComplete() {
  if (container_) return;
  if (state::ProviderScope* scope = state::ProviderScope::of(this)) start(scope->container());
}

void ConnectionsPageModel::start(state::ProviderContainer& container, ui::ViewContextPtr context,
                                 SheetPresenter sheets) {
  container_ = &container;
  context_ = std::move(context);
  sheets_ = std::move(sheets);
  core_ = container.read(core::coreControllerProvider);
  timers_ = container.read(shell::containerTimersProvider);

  // The tab controller starts on Active; the history as it is now, then every
  // change of it. The page reads the history's shared entries in place: a copy
  // of 2,000 records per poll cost more than the rest of the poll's rows.
  tabIndex_ = 0;
  // The history is read before listening so that showRequests below has rows to work on without
  // waiting for a change.
  historyList_ = container.read(state::requestsProvider);
  history_ = container.listen(state::requestsProvider,
                              [this](const state::RequestList*, const state::RequestList& next) {
                                if (disposed_) return;
                                historyList_ = next;
                                // A poll shows its rows once it knows the new active ids;
                                // till then no row points into the list let go.
                                if (applyingPoll_)
                                  shownRequests_.clear();
                                else
                                  showRequests();
                              });
  // Shows both tabs before the first reply: Active from the still empty connection list, Requests
  // from the history just read.
  showActive();
  showRequests();
  // The first poll runs outside the guard; the timer's polls never overlap.
  async::spawnGuarded(refresh(), "ConnectionsPage.refresh");
  pollTimer_.reset();
  pollTimer_ = timers_->repeating(1s, [this] {
    // A reply slower than a second makes the timer skip its turns instead of stacking polls; tick
    // clears the flag when it ends.
    if (disposed_ || isPolling_) return;
    async::spawnGuarded(tick(), "ConnectionsPage.poll");
  });
}

// Wraps refresh with the isPolling_ flag that the timer looks at. Polls started directly, as after
// closing a connection, don't set it.
QCoro::Task<> ConnectionsPageModel::tick() {
  QPointer<ConnectionsPageModel> self(this);
  isPolling_ = true;
  try {
    auto poll = refresh();
    co_await std::move(poll);
  } catch (const std::exception& e) {
    shell::appLogger().tagWarn(kTag, QStringLiteral("polling error: ") + shell::describeErrorForLog(e));
  }
  // The page may have been destroyed while the poll was suspended, so the flag is only written if
  // the object is still there.
  if (self) isPolling_ = false;
}

QCoro::Task<> ConnectionsPageModel::refresh() {
  QPointer<ConnectionsPageModel> self(this);
  // The local shared pointer keeps the core controller alive across the wait, even if the page and
  // its own reference go away.
  const std::shared_ptr<core::CoreController> core = core_;
  if (!core) co_return;
  try {
    auto call = core->getConnections();
    const ConnectionsSnapshot snapshot = co_await std::move(call);
    // self has to be tested first: disposed_ is itself a member and can't be read once the page is
    // gone.
    if (!self || disposed_) co_return;

    const QDateTime at = now();
    // The first completed poll has no earlier time, so elapsed is 0 and rate returns 0 for each
    // connection.
    const double elapsed =
        lastPollTime_ ? static_cast<double>(lastPollTime_->msecsTo(at)) / 1000.0 : 0.0;
    SpeedMap speeds;
    speeds.reserve(snapshot.connections.size());
    // Must run while previous_ still holds the earlier poll. An id that wasn't in it keeps zero
    // speeds until the next poll can compare its counters.
    for (const ConnectionInfo& c : snapshot.connections) {
      const auto p = previous_.find(c.id);
      ConnectionSpeed s;
      if (p != previous_.end()) {
        s.upload = rate(c.upload, p->second->upload, elapsed);
        s.download = rate(c.download, p->second->download, elapsed);
      }
      speeds[c.id] = s;
    }
    setSpeeds(std::move(speeds));
    // Starting from a copy carries the query and the current page over; only the list and the
    // totals come from the reply.
    ConnectionsState next = connections_;
    next.connections = snapshot.connections;
    next.uploadTotal = snapshot.uploadTotal;
    next.downloadTotal = snapshot.downloadTotal;
    setConnectionsState(std::move(next));

    // While this is set, a history change only swaps the list and drops the old row pointers.
    // Showing the rows then would mark them active by the previous poll's ids.
    applyingPoll_ = true;
    state::ConnectionsById polled;
    try {
      polled = container_->readNotifier(state::requestsProvider)->applyPoll(snapshot.connections, previous_);
    } catch (...) {
      // If the flag stayed set after a failure, later history changes, such as a clear, would no
      // longer be shown by the listener.
      if (self) applyingPoll_ = false;
      throw;
    }
    if (!self || disposed_) co_return;
    applyingPoll_ = false;

    // The connections and their time move forward together, and only after the history took the
    // poll. If one poll fails, the next measures over the longer gap: 3,000 bytes grown in 2 s
    // still give 1500 per second. showRequests reads previous_ for its active marks, so it has to
    // come after this.
    previous_ = std::move(polled);
    lastPollTime_ = at;
    showActive();
    showRequests();
  } catch (const std::exception& e) {
    if (!self) co_return;
    shell::appLogger().tagWarn(kTag, QStringLiteral("getConnections error: ") + shell::describeErrorForLog(e));
  }
}

// Built anew from the last completed poll at each call, so the caller owns the set.
std::unordered_set<std::string> ConnectionsPageModel::activeIds() const {
  std::unordered_set<std::string> ids;
  ids.reserve(previous_.size());
  for (const auto& entry : previous_) ids.insert(entry.first);
  return ids;
}

void ConnectionsPageModel::setConnectionsState(ConnectionsState next) {
  shownActive_.clear();  // they point into the list let go; showActive makes them again
  connections_ = std::move(next);
}

// Query and page come from requests_, the rows from the shared history list; the result stays
// valid when that list is replaced.
RequestsState ConnectionsPageModel::requestsState() const {
  RequestsState r = requests_;
  r.requests = historyList_->items();
  return r;
}

void ConnectionsPageModel::setSpeeds(SpeedMap next) { speeds_ = std::move(next); }

// Uses the clock of the container's timers once started, and the system clock before that.
QDateTime ConnectionsPageModel::now() const {
  return timers_ ? timers_->clock().currentDateTimeUtc() : QDateTime::currentDateTimeUtc();
}

// The offset in force now, in seconds (7200 for two hours ahead of UTC). It is applied to all
// request times, even those from before a clock change.
int ConnectionsPageModel::zoneOffset() const { return now().toLocalTime().offsetFromUtc(); }

// Rebuilds the Active page from connections_, speeds_, the query and the sort type. Only the rows
// inside the window are turned into text, so the cost of formatting stays at one page however many
// connections match.
void ConnectionsPageModel::showActive() {
  const std::vector<const ConnectionInfo*> rows =
      filterAndSortActive(connections_.connections, connections_.query, sortType_, speeds_);
  // The stored page may lie past the end after connections closed: with 250 matches, page 5 is
  // shown as page 2, rows 200 to 249. The stored number is left as it is.
  activeWindow_ = pageWindow(static_cast<std::int64_t>(rows.size()), connections_.currentPage);
  const QDateTime at = now();
  std::vector<ConnectionRow> shown;
  shown.reserve(static_cast<std::size_t>(activeWindow_.end - activeWindow_.first));
  shownActive_.clear();
  for (std::int64_t i = activeWindow_.first; i < activeWindow_.end; ++i) {
    // The pointers lead into connections_.connections itself, which is why they may be kept below
    // until setConnectionsState replaces that list.
    const ConnectionInfo& c = *rows[static_cast<std::size_t>(i)];
    QStringList parts;
    if (const QString rule = ruleText(c); !rule.isEmpty()) parts << rule;
    parts << trafficText(c) << ageText(c.start, at);
    const auto s = speeds_.find(c.id);
    const ConnectionSpeed speed = s == speeds_.end() ? ConnectionSpeed{} : s->second;
    shown.push_back(ConnectionRow{.id = c.id,
                                  .title = connectionTitle(c).toStdString(),
                                  .chain = chainOf(c),
                                  .subtitle = parts.join(QStringLiteral(" · ")).toStdString(),
                                  .uploadSpeed = "↑ " + bytes(speed.upload) + "/s",
                                  .downloadSpeed = "↓ " + bytes(speed.download) + "/s",
                                  .active = true});
    shownActive_.emplace(c.id, &c);
  }
  activeRows_->update(List<ConnectionRow>(std::move(shown)));
  emit activeChanged();
}

// The Requests counterpart of showActive: newest start first whatever the sort type, a clock time
// in place of the age, and no speeds. It also runs when a poll changes nothing in the history,
// because the active marks follow previous_.
void ConnectionsPageModel::showRequests() {
  const std::vector<const ConnectionInfo*> rows = filterAndSortByStartRefs(*historyList_, requests_.query);
  requestsWindow_ = pageWindow(static_cast<std::int64_t>(rows.size()), requests_.currentPage);
  const int offset = zoneOffset();
  std::vector<ConnectionRow> shown;
  shown.reserve(static_cast<std::size_t>(requestsWindow_.end - requestsWindow_.first));
  shownRequests_.clear();
  for (std::int64_t i = requestsWindow_.first; i < requestsWindow_.end; ++i) {
    const ConnectionInfo& c = *rows[static_cast<std::size_t>(i)];
    QStringList parts{requestTimeText(c.start, offset)};
    if (const QString rule = ruleText(c); !rule.isEmpty()) parts << rule;
    parts << trafficText(c);
    shown.push_back(ConnectionRow{.id = c.id,
                                  .title = connectionTitle(c).toStdString(),
                                  .chain = chainOf(c),
                                  .subtitle = parts.join(QStringLiteral(" · ")).toStdString(),
                                  .uploadSpeed = {},
                                  .downloadSpeed = {},
                                  .active = previous_.contains(c.id)});
    shownRequests_.emplace(c.id, &c);
  }
  requestRows_->update(List<ConnectionRow>(std::move(shown)));
  emit requestsChanged();
}

// Only the index changes here; both tabs' rows are kept up to date all the time, so switching
// needs no rebuild.
void ConnectionsPageModel::setTabIndex(int index) {
  if (index == tabIndex_ || index < 0 || index > 1) return;
  tabIndex_ = index;
  emit tabIndexChanged();
}

QString ConnectionsPageModel::uploadTotalText() const {
  return QStringLiteral("↑ ") + QString::fromStdString(bytes(connections_.uploadTotal));
}

QString ConnectionsPageModel::downloadTotalText() const {
  return QStringLiteral("↓ ") + QString::fromStdString(bytes(connections_.downloadTotal));
}

// One query serves both tabs. Both go back to their first page, since the old page number means
// nothing in a newly filtered list.
void ConnectionsPageModel::setQuery(const QString& query) {
  const std::string q = query.toStdString();
  connections_.query = q;
  connections_.currentPage = 0;
  requests_.query = q;
  requests_.currentPage = 0;
  emit queryChanged();
  showActive();
  showRequests();
}

// The range test guards the cast to the enum. Only the Active tab is reordered, and it returns to
// its first page.
void ConnectionsPageModel::setSortType(int type) {
  if (type < 0 || type > 2) return;
  sortType_ = static_cast<state::ConnectionSortType>(type);
  emit sortTypeChanged();
  connections_.currentPage = 0;
  showActive();
}

// Takes the number as given; showActive clamps it when it works out the window.
void ConnectionsPageModel::setActivePage(int page) {
  connections_.currentPage = page;
  showActive();
}

void ConnectionsPageModel::setRequestsPage(int page) {
  requests_.currentPage = page;
  showRequests();
}

// Takes the id by value so that it lives in the coroutine's frame; the caller's reference may be
// gone after the first wait. The extra poll shows the result without waiting for the timer.
QCoro::Task<> ConnectionsPageModel::closeConnectionTask(QString id) {
  QPointer<ConnectionsPageModel> self(this);
  const std::shared_ptr<core::CoreController> core = core_;
  if (!core) co_return;
  auto closing = core->closeConnection(id);
  co_await std::move(closing);  // what the core still reports shows in the poll
  if (!self || disposed_) co_return;
  auto poll = refresh();
  co_await std::move(poll);
}

QCoro::Task<> ConnectionsPageModel::closeAllTask() {
  if (!core_) co_return;
  core_->closeConnections();
  auto poll = refresh();
  co_await std::move(poll);
}

void ConnectionsPageModel::closeConnection(const QString& id) {
  async::spawnGuarded(closeConnectionTask(id), "ConnectionsPage.closeConnection");
}

void ConnectionsPageModel::closeAllConnections() {
  async::spawnGuarded(closeAllTask(), "ConnectionsPage.closeAllConnections");
}

// The listener set up in start receives the notifier's change and redraws the tab, so nothing is
// shown from here.
void ConnectionsPageModel::clearRequests() {
  if (container_) container_->readNotifier(state::requestsProvider)->clear();
}

// A context passed to start wins; otherwise it is looked up from the parent, or from this object
// when it has none.
ui::ViewContextPtr ConnectionsPageModel::viewContext() {
  if (context_) return context_;
  return ui::viewContextOf(parent() ? parent() : this);
}

SheetPresenter ConnectionsPageModel::sheetPresenter() {
  if (sheets_) return sheets_;
  const bool mobile = container_ && container_->read(state::isMobileViewProvider);
  return navigatorSheetPresenter(parent() ? parent() : this, mobile);
}

// Exports all rows matching the query, not just the shown page, and by newest start even if the
// Active tab is sorted otherwise. An empty result gives a message instead of a sheet.
QCoro::Task<> ConnectionsPageModel::exportTask() {
  if (!container_) co_return;
  const l10n::Messages m;
  const bool active = tabIndex_ == 0;
  const ui::ViewContextPtr context = viewContext();
  // These are copies, so a poll that replaces the lists can't disturb the export.
  std::vector<ConnectionInfo> rows =
      active ? filterAndSortByStart(connections_.connections, connections_.query)
             : filterAndSortByStart(historyList_->items(), requests_.query);
  if (rows.empty()) {
    if (context && context->mounted()) ui::showAppMessage(*context, active ? m.noConnections() : m.noRequests());
    co_return;
  }
  // The totals are those of the core's last reply, not a sum over the exported rows; a filtered
  // export therefore carries the unfiltered totals. Requests have none.
  const std::optional<ExportTotals> totals =
      active ? std::optional(ExportTotals{connections_.uploadTotal, connections_.downloadTotal}) : std::nullopt;
  const std::string text = connectionsExportText(rows, totals, now());
  const QString fileName = connectionsExportFileName(active, now());
  if (!context || !context->mounted()) co_return;
  // The save callback captures the container rather than this, so it doesn't depend on the page
  // still existing when the user picks it. The container itself must outlive the sheet.
  state::ProviderContainer* container = container_;
  ExportRequest request{.bytes = QByteArray::fromStdString(text),
                        .text = QString::fromStdString(text),
                        .fileName = fileName,
                        .copyLabel = m.copyConnections(),
                        .failureMessage = m.exportFile(),
                        .save = [container](QString name, QByteArray data) {
                          return saveExportFile(*container, std::move(name), std::move(data));
                        }};
  auto shown = showExportActionSheet(*container, context, sheetPresenter(), std::move(request));
  co_await std::move(shown);
}

void ConnectionsPageModel::exportConnections() {
  async::spawnGuarded(exportTask(), "ConnectionsPage.exportConnections");
}

QVariantList ConnectionsPageModel::detailLinesOf(const ConnectionInfo& c, int offsetSeconds) {
  QVariantList lines;
  for (const DetailLine& line : connectionDetailLines(c, offsetSeconds))
    lines << QVariantMap{{QStringLiteral("label"), line.label}, {QStringLiteral("value"), line.value}};
  return lines;
}

// Finds the row only among those on the shown page of the tab; an id that has left it since the
// click does nothing. A tab other than 0 means Requests. The sheet gets finished texts, so it
// doesn't change with later polls.
void ConnectionsPageModel::openDetail(int tab, const QString& id) {
  const auto& shown = tab == 0 ? shownActive_ : shownRequests_;
  const auto it = shown.find(id.toStdString());
  if (it == shown.end() || !container_) return;
  // A view 800 high limits the sheet to 720; a height of 0 sets no limit instead of collapsing the
  // sheet.
  const double height = container_->read(state::runtimeAppStateProvider).viewSize.height;
  ui::SheetOptions options{.maxWidth = kDetailMaxWidth,
                           .maxHeight = height > 0 ? std::optional(height * kDetailHeightShare) : std::nullopt,
                           .scrollControlled = true,
                           .forceBottomSheet = true,
                           .bottomSheetMaxWidth = kDetailMaxWidth};
  QVariantMap props{{QStringLiteral("lines"), detailLinesOf(*it->second, zoneOffset())}};
  // The lambda captures nothing and takes its values as parameters, which are kept in the
  // coroutine's frame. Captures would be lost with the temporary lambda at the end of this
  // statement, while the sheet is still open.
  async::spawnGuarded(
      [](SheetPresenter sheets, QVariantMap p, ui::SheetOptions o) -> QCoro::Task<> {
        auto shown = sheets(QUrl(QString::fromLatin1(kDetailSheetUrl)), std::move(p), o);
        co_await std::move(shown);
      }(sheetPresenter(), std::move(props), options),
      "ConnectionsPage.openDetail");
}

}  // namespace qirvo::screens

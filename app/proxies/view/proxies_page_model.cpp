/*
 * Connects the proxies page and its TV counterpart to the app state and to the slow actions
 * started from them. Both page models get a container from their constructor or from the enclosing
 * scope in componentComplete, then subscribe in start and copy what arrives into fields announced
 * by signals. Updates and delay tests are coroutines launched through spawnGuarded. Those that
 * write to the model after a suspension first check a shared alive flag, because the model may be
 * gone by then. Both models update through runSubscriptionUpdate, and the free functions at the
 * end hold the index arithmetic of the TV group list.
 */
#include "app/proxies/view/proxies_page_model.h"

#include <QUrl>
#include <algorithm>

#include "app/config/apply/config_apply_service.h"
#include "app/l10n/message_lookup.h"
#include "app/proxies/delay/delay_test.h"
#include "app/proxies/proxies_providers.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/registry/registry_config.h"
#include "app/state/actions/async_guard.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/derived/group_providers.h"
#include "app/state/derived/view_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/ports/user_interface_context.h"
#include "app/ui/sheets/adaptive_sheet.h"

namespace qirvo::proxies {

namespace {
QString text(const char* english, const char* key) {
  return l10n::lookupMessage(QString::fromUtf8(english), QString::fromLatin1(key));
}

// Does nothing when the object is null or not a Navigator, since qobject_cast then gives null.
void showProviders(state::ProviderContainer& container, QObject* navigator) {
  auto* nav = qobject_cast<ui::Navigator*>(navigator);
  if (!nav) return;
  ui::showSheetOrPage(nav, QUrl(QString::fromLatin1(kProvidersPageUrl)), {}, ui::RouteDisplayOptions{},
                      container.read(state::isMobileViewProvider));
}
}  // namespace

// Applies the configuration with a forced update and reports the outcome in a message. An
// exception from the run is caught and turned into text, so callers need not handle it. The
// container is taken by reference, but both services are read from it before the first suspension
// and it is not used afterwards.
QCoro::Task<bool> runSubscriptionUpdate(state::ProviderContainer& container, bool logFailure) {
  auto apply = container.read(config::configApplyServiceProvider);
  auto dialogs = container.read(ui::dialogPresenterProvider);
  QString failure;
  try {
    auto run = apply->applyConfig(config::ApplyConfigFlags{.forceUpdate = true, .silence = false});
    const bool done = co_await std::move(run);
    // A run can end without an exception and still not have applied anything; that counts as a
    // failure too.
    if (!done) failure = QStringLiteral("the run stopped before the configuration was applied");
  } catch (...) {
    failure = QString::fromStdString(ui::guard_detail::errorText(std::current_exception()));
  }
  if (failure.isEmpty()) {
    dialogs->showMessage(text("Update Success", "updateSuccess"));
    co_return true;
  }
  // The cause goes only to the log, and only if the caller asked for it; the user sees the general
  // message below.
  if (logFailure) shell::appLogger().tagWarn(QStringLiteral("PROXIES"), QStringLiteral("刷新订阅失败: ") + failure);
  dialogs->showMessage(text("Update failed, please try again later", "updateFailed"));
  co_return false;
}

ProxiesPageModel::ProxiesPageModel(QObject* parent) : QObject(parent) {}

// Starts listening at once. componentComplete then finds container_ set and returns, which keeps
// start from subscribing a second time.
ProxiesPageModel::ProxiesPageModel(state::ProviderContainer& container, QObject* parent)
    : QObject(parent), container_(&container) {
  start();
}

ProxiesPageModel::~ProxiesPageModel() { dispose(); }

void ProxiesPageModel::componentComplete() {
  if (container_) return;
  state::ProviderScope* scope = state::ProviderScope::of(this);
  if (!scope) return;
  container_ = &scope->container();
  start();
}

// The first two subscriptions reduce the app state to a yes or no, and their callbacks compare it
// with the stored value, so going from 3 groups to 5 signals nothing while going from 0 to 1 does.
// The callbacks capture this, so the subscriptions must not outlive the model; dispose clears
// them.
void ProxiesPageModel::start() {
  subscriptions_.push_back(container_->listen(
      state::runtimeAppStateProvider.select([](const state::AppState& s) { return !s.providers.empty(); }),
      [this](const bool*, const bool& has) {
        if (has == hasProviders_) return;
        hasProviders_ = has;
        emit hasProvidersChanged();
      },
      state::ListenOptions::immediately()));
  subscriptions_.push_back(container_->listen(
      state::runtimeAppStateProvider.select([](const state::AppState& s) { return !s.groups.empty(); }),
      [this](const bool*, const bool& has) {
        if (has == hasGroups_) return;
        hasGroups_ = has;
        emit hasGroupsChanged();
      },
      state::ListenOptions::immediately()));
  subscriptions_.push_back(container_->listen(
      state::isMobileViewProvider,
      [this](const bool*, const bool& m) {
        mobile_ = m;
        emit viewChanged();
      },
      state::ListenOptions::immediately()));
  subscriptions_.push_back(container_->listen(
      state::isTVProvider,
      [this](const bool*, const bool& t) {
        tv_ = t;
        emit viewChanged();
      },
      state::ListenOptions::immediately()));
}

// Can be called more than once, and the destructor calls it as well. Clearing the flag tells a
// suspended refresh to leave the model alone; it does not cancel the run.
void ProxiesPageModel::dispose() {
  *alive_ = false;
  subscriptions_.clear();
}

void ProxiesPageModel::setUpdating(bool updating) {
  if (updating == isUpdating_) return;
  isUpdating_ = updating;
  emit isUpdatingChanged();
}

void ProxiesPageModel::refreshSubscription() { async::spawnGuarded(refresh(), "proxies update"); }

QCoro::Task<> ProxiesPageModel::refresh() {
  // A second request during a run ends here. The flag is set before the first suspension, so two
  // runs of one model cannot overlap.
  if (isUpdating_ || !container_) co_return;
  setUpdating(true);
  // The coroutine keeps its own share of the flag, so it can still be read after the model is
  // destroyed, when reading a member could not be allowed.
  std::shared_ptr<bool> alive = alive_;
  state::ProviderContainer& container = *container_;
  try {
    auto update = runSubscriptionUpdate(container, true);
    co_await std::move(update);
  } catch (...) {
    if (*alive) setUpdating(false);
    // Passed on to spawnGuarded after the flag is reset, so a failed run does not leave the page
    // marked as updating.
    throw;
  }
  // Leaving the page lets the run finish; its flag is not touched any more.
  if (*alive) setUpdating(false);
}

void ProxiesPageModel::testAllDelays() { async::spawnGuarded(testAll(), "proxies test all"); }

QCoro::Task<> ProxiesPageModel::testAll() {
  if (!container_) co_return;
  // Filled from all groups of the runtime state, not from a filtered view. A proxy that belongs to
  // two groups is added twice.
  std::vector<Proxy> members;
  for (const Group& g : container_->read(state::runtimeAppStateProvider).groups)
    for (const Proxy& p : g.all) members.push_back(p);
  auto tests = container_->read(delayTestServiceProvider);
  auto run = tests->testAll(List<Proxy>(std::move(members)));
  co_await std::move(run);
}

// The query is written to the app state and not kept here, so whatever reads that state sees it.
void ProxiesPageModel::setQuery(const QString& query) {
  if (!container_) return;
  container_->readNotifier(state::runtimeAppStateProvider)->setProxiesQuery(query.toStdString());
}

void ProxiesPageModel::openProviders(QObject* navigator) {
  if (container_) showProviders(*container_, navigator);
}

// Without an enclosing scope the container stays unset, and open then does nothing.
void ProvidersOpener::componentComplete() {
  if (state::ProviderScope* scope = state::ProviderScope::of(this)) container_ = &scope->container();
}

void ProvidersOpener::open(QObject* navigator) {
  if (container_) showProviders(*container_, navigator);
}

TvProxiesModel::TvProxiesModel(QObject* parent) : QObject(parent) {}

TvProxiesModel::TvProxiesModel(state::ProviderContainer& container, QObject* parent)
    : QObject(parent), container_(&container) {
  start();
}

// Runs still suspended see the cleared flag and skip their last writes. The subscription is a
// member and ends with the object.
TvProxiesModel::~TvProxiesModel() { *alive_ = false; }

void TvProxiesModel::componentComplete() {
  if (container_) return;
  state::ProviderScope* scope = state::ProviderScope::of(this);
  if (!scope) return;
  container_ = &scope->container();
  start();
}

void TvProxiesModel::start() {
  subscription_ = container_->listen(
      state::currentGroupsStateProvider,
      [this](const state::GroupsState*, const state::GroupsState& next) { show(next.value); },
      state::ListenOptions::immediately());
}

// Keeps the groups as a snapshot that the other methods index into, and gives the view a list of
// names only.
void TvProxiesModel::show(const List<Group>& groups) {
  shown_ = groups;
  groups_.clear();
  for (const Group& g : groups) groups_.push_back(QVariantMap{{QStringLiteral("name"), QString::fromStdString(g.name)}});
  // Sent before the selection is clamped, so a reader may still meet an old index. If 5 groups
  // shrink to 3 with index 4 chosen, selectedGroupName and members return empty here, and the
  // clamp then chooses 2.
  emit groupsChanged();
  // A shrunken list keeps its last group chosen.
  selected_ = clampTvGroupIndex(selected_, static_cast<std::int64_t>(groups.size()));
  // Sent even if the index did not change, because another group or other members may now be at
  // it.
  emit selectionChanged();
}

QString TvProxiesModel::selectedGroupName() const {
  if (selected_ >= static_cast<std::int64_t>(shown_.size())) return {};
  return QString::fromStdString(shown_[static_cast<std::size_t>(selected_)].name);
}

QVariantList TvProxiesModel::members() const {
  QVariantList out;
  if (selected_ >= static_cast<std::int64_t>(shown_.size())) return out;
  const Group& g = shown_[static_cast<std::size_t>(selected_)];
  for (const Proxy& p : g.all) {
    // Each entry carries its group's name and test URL, so a card needs no lookup of its own; a
    // group without a test URL gives a null string.
    out.push_back(QVariantMap{{QStringLiteral("groupName"), QString::fromStdString(g.name)},
                              {QStringLiteral("proxyName"), QString::fromStdString(p.name)},
                              {QStringLiteral("testUrl"), g.testUrl ? QString::fromStdString(*g.testUrl) : QString()}});
  }
  return out;
}

// Out-of-range input is clamped and not rejected: -1 chooses the first group. Choosing the current
// group again emits nothing.
void TvProxiesModel::choose(int index) {
  const std::int64_t i = clampTvGroupIndex(index, static_cast<std::int64_t>(shown_.size()));
  if (i == selected_) return;
  selected_ = i;
  emit selectionChanged();
}

// Returns the index that should get the focus, or -1 when the focus should stay where it is. A
// negative focusedIndex means that nothing is focused. Moving onto a group also chooses it, before
// the view moves the focus.
int TvProxiesModel::listMove(int focusedIndex, bool down, int focusableCount) {
  const auto move = tvGroupListMove(focusedIndex < 0 ? std::nullopt : std::optional<std::int64_t>(focusedIndex), down,
                                    static_cast<std::int64_t>(shown_.size()), focusableCount);
  if (!move) return -1;
  if (move->choosesGroup) choose(static_cast<int>(move->target));
  return static_cast<int>(move->target);
}

void TvProxiesModel::update() { async::spawnGuarded(runUpdate(), "tv proxies update"); }

QCoro::Task<> TvProxiesModel::runUpdate() {
  // Update and test have separate flags, so one can run during the other, but both announce
  // changes through busyChanged.
  if (updateBusy_ || !container_) co_return;
  updateBusy_ = true;
  emit busyChanged();
  std::shared_ptr<bool> alive = alive_;
  // The same outcome as the page's Update: a run that stopped early fails.
  auto run = runSubscriptionUpdate(*container_, false);
  co_await std::move(run);
  if (!*alive) co_return;
  updateBusy_ = false;
  emit busyChanged();
}

void TvProxiesModel::testDelay() { async::spawnGuarded(runTest(), "tv proxies test"); }

QCoro::Task<> TvProxiesModel::runTest() {
  if (testBusy_ || !container_) co_return;
  testBusy_ = true;
  emit busyChanged();
  std::shared_ptr<bool> alive = alive_;
  std::vector<Proxy> members;
  // Tests the groups this model shows, from its snapshot, whereas the page's testAll reads the
  // runtime state.
  for (const Group& g : shown_)
    for (const Proxy& p : g.all) members.push_back(p);
  auto tests = container_->read(delayTestServiceProvider);
  // Holding the exception lets success and failure share one reset of the busy flag before it is
  // thrown on to spawnGuarded.
  std::exception_ptr failure;
  try {
    auto run = tests->testAll(List<Proxy>(std::move(members)));
    co_await std::move(run);
  } catch (...) {
    failure = std::current_exception();
  }
  if (*alive) {
    testBusy_ = false;
    emit busyChanged();
  }
  if (failure) std::rethrow_exception(failure);
}

// Gives 0 for an empty list, which is not a valid index there, so callers still compare it with
// the size.
std::int64_t clampTvGroupIndex(std::int64_t index, std::int64_t groupCount) {
  if (groupCount <= 0) return 0;
  return std::clamp<std::int64_t>(index, 0, groupCount - 1);
}

// Two positions after the groups can also take the focus, without choosing anything. With 3 groups
// and 5 focusable items, down from 2 goes to 3 with choosesGroup false, and down from 4 gives no
// move. focusableCount can end the list earlier.
std::optional<TvListMove> tvGroupListMove(std::optional<std::int64_t> focusedIndex, bool down,
                                          std::int64_t groupCount, std::int64_t focusableCount) {
  if (!focusedIndex) return std::nullopt;
  const std::int64_t target = *focusedIndex + (down ? 1 : -1);
  if (target < 0 || target >= groupCount + 2 || target >= focusableCount) return std::nullopt;
  return TvListMove{.target = target, .choosesGroup = target < groupCount};
}

double tvGroupListScroll(std::int64_t index, double maxExtent) {
  // Each index counts for 72, up to the maximum: index 5 wants 360 but stops at 300 if that is
  // maxExtent. The inner max keeps the upper bound from falling below 0, which std::clamp does not
  // allow.
  return std::clamp(static_cast<double>(index) * 72, 0.0, std::max(0.0, maxExtent));
}

}  // namespace qirvo::proxies

/*
 * Runs the life of transient messages from show through a timed exit to removal, and mirrors the
 * visible ones in a list model. A message enters visible_ if there is room and queue_ otherwise;
 * its dismissal timer leads to beginRemoval, and the exit timer to finishRemoval, which frees the
 * place for promoteQueued. Counts, exit marks and timers are kept by message id beside the lists.
 * Changes to what is visible have to be followed by publish, which brings rows_ up to date and
 * signals the views. The health-check banner is separate state on the same object.
 */
#include "app/ui/messages/app_message_overlay_state.h"

#include <algorithm>

#include "app/shell/logging/app_logger.h"
#include "app/state/models/startup_health_check.h"
#include "app/state/provider/provider_bridge.h"
#include "app/state/util/random_uuid.h"
#include "app/ui/ports/app_dialog_presenter.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::ui {

const state::Provider<std::shared_ptr<async::TimerFactory>> uiTimerFactoryProvider{
    "uiTimerFactoryProvider",
    [](state::Ref&) -> std::shared_ptr<async::TimerFactory> { return std::make_shared<async::SystemTimerFactory>(); },
    state::Lifetime::keepAlive};

namespace {
// Works for both the vector and the deque; a miss gives the list's end.
template <class List>
auto findId(List& list, const QString& id) {
  return std::ranges::find(list, id, &AppMessage::id);
}
}  // namespace

// The timers made here serve until componentComplete replaces them with those of the container, if
// there is one.
AppMessageOverlayState::AppMessageOverlayState(QObject* parent)
    : QAbstractListModel(parent), ownTimers_(std::make_unique<async::SystemTimerFactory>()), timers_(ownTimers_.get()) {}

// The factory is only pointed to, so it must outlive this object.
AppMessageOverlayState::AppMessageOverlayState(async::TimerFactory& timers, QObject* parent)
    : QAbstractListModel(parent), timers_(&timers) {}

AppMessageOverlayState::~AppMessageOverlayState() {
  // Timers first: none may fire into a half-destroyed state.
  autoDismissTimers_.clear();
  removalTimers_.clear();
  setNavigator(nullptr);
}

// ---- list model -------------------------------------------------------------------------------

int AppMessageOverlayState::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant AppMessageOverlayState::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case IdRole: return row.message.id;
    case TextRole: return row.message.text;
    case CountRole: return row.count;
    case RemovingRole: return row.removing;
    case ShowProgressRole: return row.message.showProgress;
    // Clamped only for the view: a progress of 1.2 reads as 1.0 here, while the message keeps 1.2.
    // Without a progress the role is an invalid QVariant, apart from a real 0.
    case ProgressRole: return row.message.progress ? QVariant(std::clamp(*row.message.progress, 0.0, 1.0)) : QVariant();
    default: return {};
  }
}

QHash<int, QByteArray> AppMessageOverlayState::roleNames() const {
  return {{IdRole, "messageId"},         {TextRole, "text"},
          {CountRole, "repeatCount"},    {RemovingRole, "removing"},
          {ShowProgressRole, "showProgress"}, {ProgressRole, "progress"}};
}

// Brings rows_ in line with visible_ through the smallest model signals, so that delegates of
// unchanged rows are left alone. From A, B, C to B, C, D it removes row 0, finds B and C equal,
// and inserts D at row 2. The second pass relies on the kept messages having the same order in
// both lists.
void AppMessageOverlayState::publish() {
  std::vector<Row> next;
  next.reserve(visible_.size());
  for (const AppMessage& m : visible_) next.push_back({m, repeatCount(m.id), removing_.contains(m.id)});
  // The visible list only ever drops messages, appends them or changes them in
  // place: remove the rows that left, then update or insert in order.
  auto inNext = [&](const QString& id) {
    return std::ranges::any_of(next, [&](const Row& r) { return r.message.id == id; });
  };
  // Runs backwards so that erasing a row does not shift the ones still to be checked.
  for (int i = static_cast<int>(rows_.size()) - 1; i >= 0; --i) {
    if (inNext(rows_[static_cast<std::size_t>(i)].message.id)) continue;
    beginRemoveRows({}, i, i);
    rows_.erase(rows_.begin() + i);
    endRemoveRows();
  }
  for (std::size_t i = 0; i < next.size(); ++i) {
    const int row = static_cast<int>(i);
    if (i < rows_.size() && rows_[i].message.id == next[i].message.id) {
      if (rows_[i] == next[i]) continue;
      rows_[i] = next[i];
      emit dataChanged(index(row), index(row));
      continue;
    }
    beginInsertRows({}, row, row);
    rows_.insert(rows_.begin() + row, next[i]);
    endInsertRows();
  }
  ++published_;
  emit messagesChanged();
}

// ---- operations -------------------------------------------------------------------------------

AppMessage AppMessageOverlayState::make(QString id, const QString& text, const AppMessageOptions& options) const {
  // The duration is not taken from the options, so it stays at the 3000 ms default.
  return AppMessage{.id = std::move(id),
                    .text = text,
                    .showProgress = options.showProgress,
                    .progress = options.progress,
                    .autoDismiss = options.autoDismiss};
}

int AppMessageOverlayState::repeatCount(const QString& id) const {
  const auto it = repeatCounts_.find(id);
  return it == repeatCounts_.end() ? 0 : it->second;
}

void AppMessageOverlayState::cancelTimer(std::map<QString, std::unique_ptr<async::Timer>>& timers, const QString& id) {
  timers.erase(id);  // destroying the handle cancels it
}

void AppMessageOverlayState::logShown(const AppMessage& message) const {
  // Each progress update under one id comes through show, and would otherwise add a log line of
  // its own.
  if (message.showProgress) return;
  shell::AppLogger::logInfo(QStringLiteral("MSG"), QStringLiteral("message: ") + message.text);
}

// With an id, the message replaces the one that carries it, visible or queued, and text is not
// compared. Without one, an equal text is merged into the earlier message, whose id is returned:
// showing "Copy success" twice gives the same id both times and a count of 2. On a merge the new
// call's options are dropped. If nothing matches, a new message is added.
QString AppMessageOverlayState::show(const QString& text, const AppMessageOptions& options) {
  QString id;
  if (options.id) {
    id = *options.id;
    if (auto v = findId(visible_, id); v != visible_.end()) {
      // The card may already be leaving. Stopping the exit timer and clearing the mark brings it
      // back; otherwise the old timer would remove the new content.
      cancelTimer(removalTimers_, id);
      removing_.erase(id);
      *v = make(id, text, options);
      repeatCounts_[id] = 1;
      // Copied because publish emits signals, and a handler may change visible_ and invalidate the
      // iterator.
      const AppMessage message = *v;
      publish();
      startAutoDismiss(message);
      logShown(message);
      promoteQueued();
      return id;
    }
    // A queued message keeps its place in the queue. No row shows it, so nothing is published, and
    // no timer starts before it is promoted.
    if (auto q = findId(queue_, id); q != queue_.end()) {
      *q = make(id, text, options);
      repeatCounts_[id] = 1;
      logShown(*q);
      promoteQueued();
      return id;
    }
  } else {
    id = state::randomUuidV4();
    // Only the earlier message's options decide whether it takes the text.
    auto sameText = [&](const AppMessage& m) { return m.text == text && mergeable(m); };
    if (auto v = std::ranges::find_if(visible_, sameText); v != visible_.end()) {
      const AppMessage message = *v;
      cancelTimer(removalTimers_, message.id);
      removing_.erase(message.id);
      repeatCounts_[message.id] = std::max(repeatCount(message.id), 1) + 1;
      startAutoDismiss(message);
      publish();
      logShown(message);
      promoteQueued();
      return message.id;
    }
    if (auto q = std::ranges::find_if(queue_, sameText); q != queue_.end()) {
      // The count grows while the message waits, so its card can first appear with a count of 2 or
      // more.
      repeatCounts_[q->id] = std::max(repeatCount(q->id), 1) + 1;
      const AppMessage message = *q;
      logShown(message);
      promoteQueued();
      return message.id;
    }
  }
  const AppMessage message = make(id, text, options);
  repeatCounts_[id] = 1;
  // Cards in their exit are still in visible_ and take up a place, so a fourth message waits until
  // one of them is really gone.
  if (static_cast<int>(visible_.size()) >= kMaxVisibleMessages) {
    queue_.push_back(message);
  } else {
    visible_.push_back(message);
    publish();
    startAutoDismiss(message);
  }
  logShown(message);
  promoteQueued();
  return id;
}

// Restarts the full duration on each call. A message without autoDismiss only loses its old timer,
// which matters when it replaces one that had it.
void AppMessageOverlayState::startAutoDismiss(const AppMessage& message) {
  cancelTimer(autoDismissTimers_, message.id);
  if (!message.autoDismiss) return;
  const QString id = message.id;
  autoDismissTimers_[id] = timers_->singleShot(message.duration, [this, id] { beginRemoval(id); });
}

void AppMessageOverlayState::promoteQueued() {
  bool moved = false;
  // Cards still playing their exit count towards the three.
  while (!queue_.empty() && static_cast<int>(visible_.size()) < kMaxVisibleMessages) {
    visible_.push_back(queue_.front());
    queue_.pop_front();
    // The time starts here, not in show, so waiting in the queue does not shorten the time on
    // screen.
    startAutoDismiss(visible_.back());
    moved = true;
  }
  if (moved) publish();
}

// Only marks a visible message, so its row stays while the view plays the exit. A message shown at
// 0 ms is marked at 3000 and dropped by finishRemoval at 3260. For an id that is not visible, just
// the leftover state is cleared.
void AppMessageOverlayState::beginRemoval(const QString& id) {
  cancelTimer(autoDismissTimers_, id);
  if (findId(visible_, id) != visible_.end()) {
    // A second request must not restart the exit time.
    if (removing_.contains(id)) return;
    removing_.insert(id);
    publish();
    removalTimers_[id] = timers_->singleShot(kMessageExitTime, [this, id] { finishRemoval(id); });
    return;
  }
  cancelTimer(removalTimers_, id);
  removing_.erase(id);
  repeatCounts_.erase(id);
}

// The message leaves before promoteQueued runs, because that counts the visible messages to find a
// free place. If one moves up, a second publish follows.
void AppMessageOverlayState::finishRemoval(const QString& id) {
  cancelTimer(removalTimers_, id);
  removing_.erase(id);
  repeatCounts_.erase(id);
  std::erase_if(visible_, [&](const AppMessage& m) { return m.id == id; });
  publish();
  promoteQueued();
}

// Skips the exit, so both timers have to go: either could still fire for a message that no longer
// exists.
void AppMessageOverlayState::removeNow(const QString& id) {
  cancelTimer(autoDismissTimers_, id);
  cancelTimer(removalTimers_, id);
  removing_.erase(id);
  std::erase_if(visible_, [&](const AppMessage& m) { return m.id == id; });
  publish();
  repeatCounts_.erase(id);
  promoteQueued();
}

void AppMessageOverlayState::dismiss(const QString& id) {
  // A queued message has no card and no timer, so it is dropped without an exit or a publish.
  if (findId(queue_, id) != queue_.end()) {
    std::erase_if(queue_, [&](const AppMessage& m) { return m.id == id; });
    repeatCounts_.erase(id);
    return;
  }
  beginRemoval(id);
}

// ---- the navigator and the banner -------------------------------------------------------------

void AppMessageOverlayState::setNavigator(Navigator* navigator) {
  if (navigator_ == navigator) return;
  // Clears the registration only if it is still this overlay's, so one that another overlay has
  // since made stays.
  if (navigator_ && navigator_->messageOverlay() == this) navigator_->setMessageOverlay(nullptr);
  navigator_ = navigator;
  if (navigator_) navigator_->setMessageOverlay(this);
  emit navigatorChanged();
}

void AppMessageOverlayState::componentComplete() {
  state::ProviderScope* scope = state::ProviderScope::of(this);
  // Without a scope the overlay keeps its own timers, and the banner stays hidden because its
  // inputs are never fed.
  if (!scope) return;
  state::ProviderContainer& container = scope->container();
  // timers_ is a plain pointer; holding the shared one keeps the factory alive behind it.
  sharedTimers_ = container.read(uiTimerFactoryProvider);
  timers_ = sharedTimers_.get();
  auto check = std::make_shared<state::StartupHealthCheck>(
      [] { return true; }, healthCheckNavigator(container.read(navigatorHandleProvider)));
  healthCheck_ = check;
  // Runs once during this call and again on each change of availability, repeating the health
  // check every time, so the banner's lines follow the present state.
  availability_ = container.listen(
      dialogAvailabilityProvider,
      [this, check](const DialogAvailability*, const DialogAvailability& availability) {
        QStringList problems;
        for (const std::string& p : check->run().problems) problems << QString::fromStdString(p);
        std::optional<QString> reason;
        if (availability.reason) reason = QString::fromStdString(*availability.reason);
        setBannerInputs(problems, availability.available, reason);
      },
      state::ListenOptions::immediately());
}

void AppMessageOverlayState::setBannerInputs(QStringList problems, bool dialogsAvailable,
                                             std::optional<QString> unavailableReason) {
  // The line about unavailable dialogs is formed, but the banner shows only
  // while dialogs are available, so it never reaches the screen.
  if (!dialogsAvailable)
    problems << QStringLiteral("Dialogs unavailable: ") + unavailableReason.value_or(QStringLiteral("unavailable"));
  bannerLines_ = std::move(problems);
  dialogsAvailable_ = dialogsAvailable;
  emit bannerChanged();
}

// Closing lasts for the life of this object: new inputs do not reset bannerDismissed_, so later
// problems stay hidden too.
bool AppMessageOverlayState::bannerShown() const {
  return dialogsAvailable_ && !bannerLines_.isEmpty() && !bannerDismissed_;
}

void AppMessageOverlayState::dismissBanner() {
  // Only the first call changes anything, so only that one signals.
  if (std::exchange(bannerDismissed_, true)) return;
  emit bannerChanged();
}

}  // namespace qirvo::ui

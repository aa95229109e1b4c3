/*
 * Keeps a filtered, measured copy of the log ring for a list view and follows the ring as it
 * grows. A change signal only marks work as pending; the next frame, or the next event loop turn
 * without a scheduler, copies the entries from seen_ onward, drops rows the ring has lost and asks
 * the view to scroll if it is following. Searching and resuming rebuild the list from the whole
 * ring instead. start must run before the lines, the export or the folder action do anything,
 * since they return early while the buffer or container pointer is null.
 */
#include "app/screens/logs/logs_page_model.h"

#include <QFontMetricsF>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "app/l10n/messages.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/timers/frame_scheduler.h"
#include "app/state/async/clock.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/async/timer_factory.h"
#include "app/state/derived/view_providers.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/navigation/nav_attached.h"
#include "app/ui/navigation/route.h"
#include "app/ui/ports/late_frame_scheduler.h"

namespace qirvo::screens {

namespace {

constexpr double kFollowSlack = 100;

// The width of a line in the log font. Shaping every arriving line is most of
// an update's time; in a font whose printable ASCII characters all advance by
// one cell (checked once, on the font actually resolved) a line of only those
// is as wide as its length in cells, and only other lines are shaped.
std::function<qreal(const QString&)> lineMeasurer(const QFont& font) {
  const QFontMetricsF metrics(font);
  QString probe;
  for (char16_t c = 0x20; c < 0x7F; ++c) probe.append(QChar(c));
  const qreal cell = metrics.horizontalAdvance(QChar(u'0'));
  // The whole probe is measured as well as each character, because kerning or ligatures change the
  // width of a run while the single advances stay equal.
  bool uniform = cell > 0 && std::abs(metrics.horizontalAdvance(probe) - cell * probe.size()) < 0.01;
  for (qsizetype i = 0; uniform && i < probe.size(); ++i)
    uniform = std::abs(metrics.horizontalAdvance(probe.at(i)) - cell) < 0.01;
  // The returned functions hold their own copy of the metrics, as the local one ends with this
  // call.
  if (!uniform) return [metrics](const QString& line) { return metrics.horizontalAdvance(line); };
  return [metrics, cell](const QString& line) {
    // One character outside 0x20 to 0x7E, a tab for instance, sends the whole line to be shaped.
    for (const QChar ch : line)
      if (ch.unicode() < 0x20 || ch.unicode() >= 0x7F) return metrics.horizontalAdvance(line);
    // With a cell of 6.5, a line of 40 characters is 260 wide.
    return cell * static_cast<qreal>(line.size());
  };
}


}  // namespace

// The tags are tested by severity, not by their place in the line: one holding both [DEBUG] and
// [ERROR] is Error whichever comes first. A line without any of these tags is Info.
LogTone lineTone(const QString& line) {
  if (line.contains(QLatin1String("[ERROR]")) || line.contains(QLatin1String("[FATAL]"))) return LogTone::Error;
  if (line.contains(QLatin1String("[WARNING]"))) return LogTone::Warning;
  if (!line.contains(QLatin1String("[DEBUG]")) && !line.contains(QLatin1String("[TRACE]"))) return LogTone::Info;
  return LogTone::Debug;
}

// The caller lower-cases the search once, so that only the line is converted here; a search with
// capitals would never match.
bool lineMatches(const QString& line, const QString& lowerSearch) {
  return lowerSearch.isEmpty() || line.toLower().contains(lowerSearch);
}

// --- the rows ----------------------------------------------------------------

int LogLinesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant LogLinesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case TextRole:
      return row.text;
    case ToneRole:
      return static_cast<int>(row.tone);
    default:
      return {};
  }
}

QHash<int, QByteArray> LogLinesModel::roleNames() const { return {{TextRole, "line"}, {ToneRole, "tone"}}; }

void LogLinesModel::reset(std::deque<Row> rows) {
  const int before = count();
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
  if (before != count()) emit countChanged();
}

// Rows are in ascending sequence, so the scan can stop at the first one kept. A search leaves gaps
// in the numbers, so rows must be counted, not subtracted: with rows 3, 7 and 9, dropping before 8
// removes two.
void LogLinesModel::dropBefore(quint64 sequence) {
  std::size_t n = 0;
  while (n < rows_.size() && rows_[n].sequence < sequence) ++n;
  if (n == 0) return;
  beginRemoveRows(QModelIndex(), 0, static_cast<int>(n) - 1);
  rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(n));
  endRemoveRows();
  emit countChanged();
}

void LogLinesModel::append(std::vector<Row> rows) {
  // Without this return the inserted range would end before it starts, which beginInsertRows does
  // not accept.
  if (rows.empty()) return;
  const int first = count();
  // The last index is inclusive: three rows added to ten are 10 to 12.
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
  for (Row& r : rows) rows_.push_back(std::move(r));
  endInsertRows();
  emit countChanged();
}

// --- the page ----------------------------------------------------------------

LogsPageModel::LogsPageModel(QObject* parent) : QObject(parent), lines_(new LogLinesModel(this)) {
  measure_ = lineMeasurer(lineFont());
}

// Frame callbacks still queued in the scheduler captured this object. They check the flag through
// a weak pointer, so they do nothing once it is false or gone.
LogsPageModel::~LogsPageModel() {
  *alive_ = false;
  QObject::disconnect(subscription_);
}

QFont LogsPageModel::lineFont() {
  QFont font(QStringLiteral("JetBrainsMono"));
  font.setPointSizeF(11);
  font.setStyleHint(QFont::Monospace);
  return font;
}

void LogsPageModel::componentComplete() {
  // A container is already set when start was called directly; starting again would subscribe
  // twice.
  if (container_) return;
  state::ProviderScope* scope = state::ProviderScope::of(this);
  if (!scope) return;
  state::ProviderContainer& container = scope->container();
  start(container, shell::viewerLogBuffer(), nullptr, {}, container.read(ui::uiFrameSchedulerProvider).get());
}

// The container, buffer and scheduler are kept as plain pointers and must outlive the page. The
// reload comes before the connection so that seen_ is set when the first change arrives.
void LogsPageModel::start(state::ProviderContainer& container, shell::MemoryLogOutput& buffer,
                          ui::ViewContextPtr context, SheetPresenter sheets, shell::FrameScheduler* frames) {
  container_ = &container;
  buffer_ = &buffer;
  context_ = std::move(context);
  sheets_ = std::move(sheets);
  frames_ = frames;
  reload();
  subscription_ = QObject::connect(&buffer.changes(), &shell::LogChangeNotifier::changed, this,
                                   &LogsPageModel::onRingChanged);
  subscribed_ = true;
}

// A record of several lines (a multi-line message) keeps to its one 20 px
// row: its line breaks are shown as a mark, else its lines would be drawn
// over the rows below. The tone is the whole record's.
LogLinesModel::Row LogsPageModel::rowOf(quint64 sequence, const QString& text) const {
  if (!text.contains(u'\n') && !text.contains(u'\r')) return {sequence, text, lineTone(text)};
  QString shown = text;
  // The pair is replaced before the lone carriage return, else a "\r\n" would show two marks.
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
  shown.replace(u'\n', QStringLiteral(" \u21B5 "));
  return {sequence, shown, lineTone(text)};
}

// The width only grows here, even when the widest row has left the ring; reload and clearLogs are
// what bring it down.
void LogsPageModel::widen(double width) {
  if (width <= widest_) return;
  widest_ = width;
  emit contentWidthChanged();
}

// Every line of the ring that matches, all measured.
void LogsPageModel::reload() {
  if (!buffer_) return;
  const shell::LogSlice slice = buffer_->entriesFrom(0);
  std::deque<LogLinesModel::Row> rows;
  double widest = 0;
  for (std::size_t i = 0; i < slice.entries.size(); ++i) {
    const QString& text = slice.entries[i].text;
    if (!lineMatches(text, lowerSearch_)) continue;
    // The number counts entries that do not match too, so it stays the entry's place in the ring
    // under any search.
    rows.push_back(rowOf(slice.first + i, text));
    widest = std::max(widest, measure_(rows.back().text));
  }
  // Entries passed over by the search count as seen: a slice starting at 500 with 200 entries
  // gives 700, however many matched.
  seen_ = slice.first + slice.entries.size();
  total_ = static_cast<int>(slice.entries.size());
  lines_->reset(std::move(rows));
  if (widest != widest_) {
    widest_ = widest;
    emit contentWidthChanged();
  }
  emit countsChanged();
}

void LogsPageModel::onRingChanged() {
  // Changes during a pause are not remembered, because resuming reloads the whole ring.
  if (paused_ || changePending_) return;
  changePending_ = true;
  std::weak_ptr<bool> alive = alive_;
  const auto apply = [this, alive] {
    if (const auto a = alive.lock(); a && *a) applyPendingChange();
  };
  // Applied once per frame, however many changes came meanwhile.
  if (frames_)
    frames_->addPostFrameCallback(apply);
  else
    QTimer::singleShot(0, this, apply);
}

void LogsPageModel::applyPendingChange() {
  if (!changePending_) return;
  // Cleared before the pause check, so a change that was pending when the page was paused cannot
  // block later ones after resuming.
  changePending_ = false;
  if (paused_ || !buffer_) return;
  applyChange();
}

void LogsPageModel::applyChange() {
  const shell::LogSlice slice = buffer_->entriesFrom(seen_);
  // Entries the ring dropped since: their rows go from the front, by number.
  const quint64 firstKept = slice.first > seen_ ? slice.first : std::min(buffer_->firstSequence(), slice.first);
  // With seen_ at 120 and a ring now holding 50 to 129, rows below 50 go and 120 to 129 are added.
  // If the ring already starts at 200, unseen entries were lost as well, and every row below 200
  // goes.
  lines_->dropBefore(firstKept);
  std::vector<LogLinesModel::Row> added;
  for (std::size_t i = 0; i < slice.entries.size(); ++i) {
    const QString& text = slice.entries[i].text;
    if (!lineMatches(text, lowerSearch_)) continue;
    added.push_back(rowOf(slice.first + i, text));
    // The displayed text is measured, not the raw record, since line break marks change its width.
    widen(measure_(added.back().text));
  }
  lines_->append(std::move(added));
  seen_ = slice.first + slice.entries.size();
  // The slice holds only the new entries, so the total comes from the ring's bounds.
  total_ = static_cast<int>(buffer_->endSequence() - buffer_->firstSequence());
  emit countsChanged();
  if (following_) scheduleScrollToEnd();
}

// The request is deferred so that the list can take up the new rows before it is told to scroll to
// their end.
void LogsPageModel::scheduleScrollToEnd() {
  std::weak_ptr<bool> alive = alive_;
  const auto scroll = [this, alive] {
    if (const auto a = alive.lock(); a && *a) emit scrollToEndRequested();
  };
  if (frames_)
    frames_->addPostFrameCallback(scroll);
  else
    QTimer::singleShot(0, this, scroll);
}

int LogsPageModel::status() const {
  if (paused_) return LogStatus::Paused;
  return following_ ? LogStatus::Live : LogStatus::ScrollLocked;
}

QString LogsPageModel::statusText() const {
  if (search_.isEmpty()) return QStringLiteral("%1 lines").arg(total_);
  // With 300 lines in the ring and 12 matching, this reads "12 / 300 lines".
  return QStringLiteral("%1 / %2 lines").arg(shownCount()).arg(total_);
}

void LogsPageModel::setFollowing(bool following) {
  if (following == following_) return;
  following_ = following;
  emit stateChanged();
}

void LogsPageModel::applySearch(const QString& text) {
  search_ = text;
  lowerSearch_ = text.toLower();
  emit searchTextChanged();
  // Also while paused: the list shows the ring as it is now.
  reload();
}

void LogsPageModel::togglePause() {
  paused_ = !paused_;
  if (!paused_) {
    reload();
    // Set directly rather than through setFollowing, so that the single stateChanged below covers
    // both flags.
    following_ = true;
    scheduleScrollToEnd();
  }
  emit stateChanged();
}

void LogsPageModel::clearLogs() {
  if (!buffer_) return;
  buffer_->clear();  // the whole app's ring; the log files stay
  // Moving seen_ to the ring's end lets a change still pending find only entries that arrived
  // after the clearing.
  seen_ = buffer_->endSequence();
  total_ = 0;
  lines_->reset({});
  if (widest_ != 0) {
    widest_ = 0;
    emit contentWidthChanged();
  }
  emit countsChanged();
}

void LogsPageModel::scrolled(double position, double maxPosition) {
  // With a maximum of 1000, position 900 follows and 899 does not. A list shorter than the slack
  // therefore follows at any position from zero up.
  setFollowing(position >= maxPosition - kFollowSlack);
}

void LogsPageModel::followEnd() {
  setFollowing(true);
  // Scheduled even when already following, as the view may still be a little short of the end.
  scheduleScrollToEnd();
}

ui::ViewContextPtr LogsPageModel::viewContext() {
  if (context_) return context_;
  return ui::viewContextOf(parent() ? parent() : this);
}

SheetPresenter LogsPageModel::sheetPresenter() {
  if (sheets_) return sheets_;
  const bool mobile = container_ && container_->read(state::isMobileViewProvider);
  return navigatorSheetPresenter(parent() ? parent() : this, mobile);
}

QCoro::Task<> LogsPageModel::exportTask() {
  if (!container_) co_return;
  const l10n::Messages m;
  QStringList shown;
  // The export takes the rows as shown: only lines matching the search, with marks in place of
  // line breaks inside a record.
  for (const LogLinesModel::Row& row : lines_->rows()) shown << row.text;
  const QString text = shown.join(QLatin1Char('\n'));
  const ui::ViewContextPtr context = viewContext();
  if (text.isEmpty()) {
    if (context && context->mounted()) ui::showAppMessage(*context, m.noData());
    co_return;
  }
  const QDateTime now = container_->read(shell::containerTimersProvider)->clock().currentDateTimeUtc();
  if (!context || !context->mounted()) co_return;
  // The save function captures the container rather than this, so it does not depend on the page
  // still existing when the user picks an action.
  state::ProviderContainer* container = container_;
  ExportRequest request{.bytes = text.toUtf8(),
                        .text = text,
                        .fileName = logsExportFileName(now),
                        .copyLabel = m.copyLog(),
                        .failureMessage = m.exportLogs(),
                        .save = [container](QString name, QByteArray data) {
                          return saveExportFile(*container, std::move(name), std::move(data));
                        }};
  auto shown2 = showExportActionSheet(*container, context, sheetPresenter(), std::move(request));
  co_await std::move(shown2);
}

void LogsPageModel::exportLogs() { async::spawnGuarded(exportTask(), "LogsPage.exportLogs"); }

QCoro::Task<> LogsPageModel::openLogFolderTask() {
  if (!container_) co_return;
  // The page can be destroyed while the launcher is awaited; after that point only locals and this
  // guarded pointer are used.
  QPointer<LogsPageModel> self(this);
  const ui::ViewContextPtr context = viewContext();
  QString failure;
  try {
    const QString dir = shell::logsDirectory();
    auto launched = container_->read(fileLauncherProvider)(QUrl::fromLocalFile(dir));
    // A refusal is thrown so that it shares the path of a launcher that fails with an exception.
    if (!co_await std::move(launched))
      throw std::runtime_error(("the desktop did not open " + dir).toStdString());
  } catch (const std::exception& e) {
    failure = shell::describeErrorForLog(e);
  }
  if (failure.isEmpty()) co_return;
  shell::appLogger().tagWarn(QStringLiteral("LOGS"), QStringLiteral("Open log folder failed: ") + failure);
  // The warning above is logged in any case, but the message needs a page and a view that still
  // exist.
  if (self && context && context->mounted()) ui::showAppMessage(*context, l10n::Messages().openLogFolderFailed());
}

void LogsPageModel::openLogFolder() { async::spawnGuarded(openLogFolderTask(), "LogsPage.openLogFolder"); }

}  // namespace qirvo::screens

// The log viewer: the lines of the app's log ring that match the search, live
// as they arrive. Lines are known by their number in the ring, so an update
// copies only the new ones, drops rows from the front by number (the view keeps
// its place) and measures only the lines that arrived, also once the ring is
// full. Nothing here logs while it updates: its lines would feed the ring.
//
//   LogsPageModel { id: logs }                 // subscribes when complete
//   ListView { model: logs.lines; contentWidth: Math.max(width, logs.contentWidth) }
#pragma once

#include <QAbstractListModel>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <deque>
#include <functional>
#include <memory>

#include "app/screens/connections/export_actions.h"
#include "app/state/provider/provider.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::shell {
class FrameScheduler;
class MemoryLogOutput;
}  // namespace qirvo::shell
namespace qirvo::async {
class TimerFactory;
}

namespace qirvo::screens {

// How a line is coloured: by the first level tag found anywhere in it.
class LogTones : public QObject {
  Q_OBJECT
 public:
  enum Tone { Error, Warning, Info, Debug };
  Q_ENUM(Tone)
};
using LogTone = LogTones::Tone;
LogTone lineTone(const QString& line);

// With an empty search, every line; else those whose lower-cased text holds
// the lower-cased search.
bool lineMatches(const QString& line, const QString& lowerSearch);

class LogStatus : public QObject {
  Q_OBJECT
 public:
  enum Kind { Live, Paused, ScrollLocked };
  Q_ENUM(Kind)
};

// The shown lines, oldest first: roles text and tone.
class LogLinesModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)
 public:
  struct Row {
    quint64 sequence;
    QString text;
    LogTone tone;
  };
  enum Role { TextRole = Qt::UserRole + 1, ToneRole };

  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  int count() const { return static_cast<int>(rows_.size()); }
  const std::deque<Row>& rows() const { return rows_; }

  void reset(std::deque<Row> rows);
  // Removes the rows numbered below `sequence` from the front.
  void dropBefore(quint64 sequence);
  void append(std::vector<Row> rows);

 signals:
  void countChanged();

 private:
  std::deque<Row> rows_;
};

class LogsPageModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QObject* lines READ lines CONSTANT)
  Q_PROPERTY(QString searchText READ searchText NOTIFY searchTextChanged)
  Q_PROPERTY(bool following READ following NOTIFY stateChanged)
  Q_PROPERTY(bool paused READ paused NOTIFY stateChanged)
  Q_PROPERTY(int status READ status NOTIFY stateChanged)
  Q_PROPERTY(bool showScrollButton READ showScrollButton NOTIFY stateChanged)
  Q_PROPERTY(QString statusText READ statusText NOTIFY countsChanged)
  Q_PROPERTY(int shownCount READ shownCount NOTIFY countsChanged)
  Q_PROPERTY(int totalCount READ totalCount NOTIFY countsChanged)
  Q_PROPERTY(double contentWidth READ contentWidth NOTIFY contentWidthChanged)
  Q_PROPERTY(QFont lineFont READ lineFont CONSTANT)

 public:
  using Measure = std::function<double(const QString&)>;

  explicit LogsPageModel(QObject* parent = nullptr);
  ~LogsPageModel() override;

  // Opens the page over a ring (QML: the viewer's ring and the engine's
  // container, when complete). Without a frame scheduler updates apply at the
  // next turn of the event loop.
  void start(state::ProviderContainer& container, shell::MemoryLogOutput& buffer, ui::ViewContextPtr context = nullptr,
             SheetPresenter sheets = {}, shell::FrameScheduler* frames = nullptr);
  void setMeasure(Measure measure) { measure_ = std::move(measure); }

  void classBegin() override {}
  void componentComplete() override;

  QObject* lines() const { return lines_; }
  const LogLinesModel& lineModel() const { return *lines_; }
  QString searchText() const { return search_; }
  bool following() const { return following_; }
  bool paused() const { return paused_; }
  int status() const;
  bool showScrollButton() const { return !following_ && !paused_; }
  QString statusText() const;
  int shownCount() const { return lines_->count(); }
  int totalCount() const { return total_; }
  double widest() const { return widest_; }
  double contentWidth() const { return widest_ + 24; }
  static QFont lineFont();
  bool subscribed() const { return subscribed_; }
  bool hasMeasure() const { return static_cast<bool>(measure_); }

  Q_INVOKABLE void applySearch(const QString& text);
  Q_INVOKABLE void togglePause();
  Q_INVOKABLE void clearLogs();
  Q_INVOKABLE void exportLogs();
  Q_INVOKABLE void openLogFolder();
  // The list's position changed: following within 100 of the end.
  Q_INVOKABLE void scrolled(double position, double maxPosition);
  // The floating button: back to the end and following.
  Q_INVOKABLE void followEnd();

  QCoro::Task<> exportTask();
  QCoro::Task<> openLogFolderTask();
  // Applies a pending change of the ring now (what the frame does).
  void applyPendingChange();

 signals:
  void searchTextChanged();
  void stateChanged();
  void countsChanged();
  void contentWidthChanged();
  // After the next frame, animate to the end of the list.
  void scrollToEndRequested();

 private:
  void onRingChanged();
  void reload();
  void applyChange();
  void scheduleScrollToEnd();
  void setFollowing(bool following);
  LogLinesModel::Row rowOf(quint64 sequence, const QString& text) const;
  void widen(double width);
  ui::ViewContextPtr viewContext();
  SheetPresenter sheetPresenter();

  state::ProviderContainer* container_ = nullptr;
  shell::MemoryLogOutput* buffer_ = nullptr;
  shell::FrameScheduler* frames_ = nullptr;
  ui::ViewContextPtr context_;
  SheetPresenter sheets_;
  QMetaObject::Connection subscription_;
  bool subscribed_ = false;
  Measure measure_;
  LogLinesModel* lines_;
  QString search_;
  QString lowerSearch_;
  bool following_ = true;
  bool paused_ = false;
  bool changePending_ = false;
  int total_ = 0;
  double widest_ = 0;
  quint64 seen_ = 0;  // one past the newest ring entry shown or passed over
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qirvo::screens

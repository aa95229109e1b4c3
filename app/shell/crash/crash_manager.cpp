#include "app/shell/crash/crash_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QThread>
#include <QtGlobal>
#include <atomic>
#include <cstdio>

#include "app/shell/crash/process_crash_sinks.h"
#include "app/shell/settings/shared_settings.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/util/random_uuid.h"

namespace qirvo::shell {

namespace {

const QString kTag = QStringLiteral("CRASH");

QString platformText() {
  return QStringLiteral("macos ") + platform::operatingSystemVersionText() + QStringLiteral(" (Desktop)");
}

}  // namespace

// The process-wide hooks are plain function pointers, so they reach the manager
// that installed them through this one slot.
struct CrashManagerHooks {
  static inline std::atomic<CrashManager*> owner{nullptr};
  static inline QtMessageHandler previousQtHandler = nullptr;
  static inline std::terminate_handler previousTerminate = nullptr;
  static inline async::ErrorSink previousSink;

  struct Sink {
    CrashManager* manager;
    void operator()(std::exception_ptr error, const std::string& source) const {
      manager->captureError(describeErrorForLog(error), {},
                            QString::fromUtf8(kDispatcherErrorSource) + QStringLiteral(" (") +
                                QString::fromStdString(source) + QLatin1Char(')'));
    }
  };

  static bool isErrorMessage(QtMsgType type, const QMessageLogContext& context) {
    if (type == QtCriticalMsg || type == QtFatalMsg) return true;
    // Script and binding errors of the UI arrive as warnings of these categories.
    const QByteArray category = context.category ? QByteArray(context.category) : QByteArray();
    return type == QtWarningMsg && (category == "qml" || category == "js");
  }

  static void qtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // First the framework's standard presentation.
    const QString formatted = qFormatLogMessage(type, context, message);
    std::fprintf(stderr, "%s\n", formatted.toLocal8Bit().constData());
    std::fflush(stderr);
    thread_local bool inside = false;
    CrashManager* m = owner.load();
    if (!m || inside || !isErrorMessage(type, context)) return;
    if (!CrashManager::isReportableFrameworkError(message, {})) return;
    inside = true;
    QString where;
    if (context.category) where = QString::fromUtf8(context.category);
    if (context.file) {
      where += QStringLiteral(" at ") + QString::fromUtf8(context.file) + QLatin1Char(':') +
               QString::number(context.line);
    }
    try {
      m->storeRecord(message, QString::fromUtf8(kFrameworkErrorSource), std::nullopt,
                     where.isEmpty() ? std::nullopt : std::optional<QString>(where.trimmed()));
    } catch (...) {
    }
    inside = false;
  }

  [[noreturn]] static void terminate() {
    if (CrashManager* m = owner.load()) {
      QString text = QStringLiteral("terminate called without an active exception");
      if (auto e = std::current_exception()) text = describeErrorForLog(e);
      try {
        m->captureError(text, {}, QString::fromUtf8(kMainContextErrorSource));
      } catch (...) {
      }
    }
    std::abort();
  }
};

CrashManager::CrashManager(CrashManagerOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : std::make_shared<async::SystemClock>()) {
  if (!options_.reporter) options_.reporter = processCrashEventReporter();
}

CrashManager::~CrashManager() {
  if (hooksInstalled_) uninstallHooks();
}

void CrashManager::init() {
  if (initialized_) return;
  {
    std::lock_guard lock(mutex_);
    feedClosed_ = false;
    QString version = options_.appVersion;
    if (version.isEmpty()) version = QCoreApplication::applicationVersion();
    appVersionLabel_ = appVersionLabel(version);
  }
  try {
    crashLogDirectory();
  } catch (const std::exception&) {
    // No crash-log file then: every later write and read reports it.
  }
  if (options_.installHooks) installHooks();
  initialized_ = true;
  logCrash(QStringLiteral("CrashManager 初始化完成"));
}

void CrashManager::dispose() {
  if (hooksInstalled_) uninstallHooks();
  std::lock_guard lock(mutex_);
  initialized_ = false;
  runtimeLog_.clear();
  listeners_.clear();
  feedClosed_ = true;
}

QString CrashManager::appVersionLabelText() const {
  std::lock_guard lock(mutex_);
  return appVersionLabel_;
}

void CrashManager::installHooks() {
  CrashManager* expected = nullptr;
  if (!CrashManagerHooks::owner.compare_exchange_strong(expected, this)) return;  // another manager holds them
  CrashManagerHooks::previousQtHandler = qInstallMessageHandler(&CrashManagerHooks::qtMessage);
  CrashManagerHooks::previousSink = async::setErrorSink(CrashManagerHooks::Sink{this});
  CrashManagerHooks::previousTerminate = std::set_terminate(&CrashManagerHooks::terminate);
  hooksInstalled_ = true;
}

void CrashManager::uninstallHooks() {
  // Each hook goes back only when it is still ours: a handler installed after us
  // by someone else stays in place.
  QtMessageHandler current = qInstallMessageHandler(CrashManagerHooks::previousQtHandler);
  if (current != &CrashManagerHooks::qtMessage) qInstallMessageHandler(current);
  async::ErrorSink currentSink = async::setErrorSink(std::move(CrashManagerHooks::previousSink));
  const auto* ours = currentSink.target<CrashManagerHooks::Sink>();
  if (!ours || ours->manager != this) async::setErrorSink(std::move(currentSink));
  if (std::get_terminate() == &CrashManagerHooks::terminate) std::set_terminate(CrashManagerHooks::previousTerminate);
  CrashManagerHooks::previousQtHandler = nullptr;
  CrashManagerHooks::previousSink = nullptr;
  CrashManagerHooks::previousTerminate = nullptr;
  CrashManagerHooks::owner.store(nullptr);
  hooksInstalled_ = false;
}

QString CrashManager::nowText() const { return crashTimeText(clock_->wallNow()); }

void CrashManager::addRuntimeLog(const QString& line) {
  QString stamped = QLatin1Char('[') + nowText() + QStringLiteral("] ") + redactLinkToken(line);
  std::lock_guard lock(mutex_);
  runtimeLog_.push_back(std::move(stamped));
  while (runtimeLog_.size() > kRuntimeLogCapacity) runtimeLog_.pop_front();
}

void CrashManager::logImportant(const QString& event, const std::vector<std::pair<QString, QString>>& data) {
  QString line = QStringLiteral("[IMPORTANT] ") + event;
  if (!data.empty()) {
    QStringList entries;
    for (const auto& [key, value] : data) entries << key + QLatin1Char('=') + value;
    line += QStringLiteral(" | ") + entries.join(QStringLiteral(", "));
  }
  addRuntimeLog(line);
}

QStringList CrashManager::runtimeLogSnapshot() const {
  std::lock_guard lock(mutex_);
  return QStringList(runtimeLog_.begin(), runtimeLog_.end());
}

void CrashManager::recordError(const QString& error, const QString& source, const QString& stackTrace,
                               const std::optional<QString>& context) {
  appLogger().tagInfo(kTag, QStringLiteral("手动记录错误 [") + source + QStringLiteral("]: ") +
                                SensitiveValue(error).toString());
  storeRecord(error, source, stackTrace.isEmpty() ? std::nullopt : std::optional<QString>(stackTrace), context);
}

void CrashManager::recordError(const std::exception_ptr& error, const QString& source, const QString& stackTrace,
                               const std::optional<QString>& context) {
  recordError(describeErrorForLog(error), source, stackTrace, context);
}

void CrashManager::captureError(const QString& error, const QString& stackTrace, const QString& source) {
  appLogger().tagInfo(kTag, QStringLiteral("捕获到错误 [") + source + QStringLiteral("]: ") +
                                SensitiveValue(error).toString());
  storeRecord(error, source, stackTrace.isEmpty() ? std::nullopt : std::optional<QString>(stackTrace),
              std::nullopt);
}

void CrashManager::storeRecord(const QString& error, const QString& source,
                               const std::optional<QString>& stackTrace, const std::optional<QString>& context) {
  CrashRecord record;
  record.id = state::randomUuidV4();
  record.occurredAt = nowText();
  record.source = source;
  record.platform = platformText();
  record.appVersion = appVersionLabelText();
  record.error = SensitiveValue(error).toString();
  if (stackTrace) record.stackTrace = SensitiveValue(*stackTrace).toString();
  if (context) record.context = redactLinkToken(*context);
  const QStringList logs = runtimeLogSnapshot();
  record.runtimeLogs = records::List<QString>(std::vector<QString>(logs.begin(), logs.end()));

  writeCrashLog(record);

  std::vector<std::function<void(const CrashRecord&)>> listeners;
  {
    std::lock_guard lock(mutex_);
    if (!feedClosed_) {
      for (const auto& [id, fn] : listeners_) listeners.push_back(fn);
    }
  }
  for (const auto& fn : listeners) fn(record);

  if (options_.reporter) submitRealtime(options_.reporter, record);
}

namespace {

// The id it answers is of no use here: the record stays in crash_log.json
// until a later start has re-sent it.
QCoro::Task<void> submitRecord(std::shared_ptr<CrashEventReporter> reporter, CrashRecord record) {
  try {
    const QString error = record.error;
    const QString stackTrace = record.stackTrace.value_or(QString());
    QCoro::Task<QString> sending = reporter->sendCrashRecord(record, error, stackTrace, false);
    co_await sending;
  } catch (const std::exception& e) {
    appLogger().tagInfo(kTag, QStringLiteral("实时提交崩溃日志失败: ") + describeErrorForLog(e));
  } catch (...) {
    appLogger().tagInfo(kTag, QStringLiteral("实时提交崩溃日志失败: unknown exception"));
  }
}

}  // namespace

void CrashManager::submitRealtime(std::shared_ptr<CrashEventReporter> reporter, const CrashRecord& record) {
  // The reporter's network work belongs to the UI thread; a hook on another
  // thread hands the record over.
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) {
    submitRecord(std::move(reporter), record);
    return;
  }
  QMetaObject::invokeMethod(app, [reporter = std::move(reporter), record] { submitRecord(reporter, record); },
                            Qt::QueuedConnection);
}

void CrashManager::writeCrashLog(const CrashRecord& record) {
  try {
    const QString path = crashLogPath();
    const std::string text =
        record.toJson().dump(2, ' ', false, records::Json::error_handler_t::replace);
    // Written beside the target and renamed over it, so a crash mid-write leaves
    // the previous record rather than a truncated file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error(file.errorString().toStdString());
    file.write(text.data(), static_cast<qint64>(text.size()));
    if (!file.commit()) throw std::runtime_error(file.errorString().toStdString());
    logCrash(QStringLiteral("崩溃日志已记录到: ") + path);
  } catch (const std::exception& e) {
    appLogger().tagError(QStringLiteral("CRASH_MANAGER"), QStringLiteral("记录崩溃日志失败: ") + describeErrorForLog(e));
  }
}

QString CrashManager::crashLogDirectory() {
  {
    std::lock_guard lock(mutex_);
    if (crashLogDir_) return *crashLogDir_;
  }
  QString dir = options_.crashLogDirectory;
  if (!dir.isEmpty()) {
    QDir().mkpath(dir);
  } else {
    // Only the app's own logs directory: the system's temporary directory is
    // shared with every other user and program, so without it there is no file.
    dir = logsDirectory();
  }
  std::lock_guard lock(mutex_);
  crashLogDir_ = dir;
  return dir;
}

QString CrashManager::crashLogPath() { return QDir(crashLogDirectory()).filePath(QStringLiteral("crash_log.json")); }

std::optional<CrashRecord> CrashManager::readPendingCrash() {
  try {
    QFile file(crashLogPath());
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
    const QByteArray text = file.readAll();
    if (text.trimmed().isEmpty()) return std::nullopt;
    const auto json = records::Json::parse(text.constData(), text.constData() + text.size());
    if (!json.is_object()) return std::nullopt;
    CrashRecord record = CrashRecord::fromJson(json);
    if (record.id.isEmpty() || record.error.isEmpty()) return std::nullopt;
    return record;
  } catch (const std::exception& e) {
    logCrash(QStringLiteral("读取崩溃日志失败: ") + describeErrorForLog(e));
    return std::nullopt;
  }
}

void CrashManager::acknowledge(const QString& recordId) {
  const auto pending = readPendingCrash();
  if (!pending || pending->isAcknowledged()) return;
  if (pending->id != recordId) {
    logCrash(QStringLiteral("跳过确认崩溃日志：当前日志已变化"));
    return;
  }
  writeCrashLog(pending->withAcknowledgedAt(nowText()));
  logCrash(QStringLiteral("崩溃日志已确认"));
}

void CrashManager::logCrash(const QString& text) { appLogger().tagInfo(kTag, text); }

int CrashManager::addRecordListener(std::function<void(const CrashRecord&)> listener) {
  std::lock_guard lock(mutex_);
  const int id = nextListenerId_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void CrashManager::removeRecordListener(int id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

bool CrashManager::isReportableFrameworkError(const QString& error, const QString& stackTrace) {
  const QString e = error.toLower();
  const QString s = stackTrace.toLower();
  // The framework's own layout and painting complaints are not ours to report.
  static const QStringList uiNoise = {QStringLiteral("qquickitem"), QStringLiteral("qquickrow"),
                                      QStringLiteral("overflow"),   QStringLiteral("layout"),
                                      QStringLiteral("paint"),      QStringLiteral("animation"),
                                      QStringLiteral("ticker"),     QStringLiteral("gesture")};
  for (const auto& w : uiNoise) {
    if (e.contains(w)) return false;
  }
  static const QStringList words = {
      QStringLiteral("core"),    QStringLiteral("socket"),  QStringLiteral("connection"), QStringLiteral("network"),
      QStringLiteral("service"), QStringLiteral("thread"),  QStringLiteral("file"),       QStringLiteral("permission"),
      QStringLiteral("state"),   QStringLiteral("null"),    QStringLiteral("range"),      QStringLiteral("type"),
      QStringLiteral("argument"), QStringLiteral("format"), QStringLiteral("json"),       QStringLiteral("parse"),
      QStringLiteral("decode"),  QStringLiteral("encode"),  QStringLiteral("geo"),        QStringLiteral("profile"),
      QStringLiteral("config"),  QStringLiteral("clash"),   QStringLiteral("vpn"),        QStringLiteral("proxy"),
      QStringLiteral("tunnel")};
  for (const auto& w : words) {
    if (e.contains(w) || s.contains(w)) return true;
  }
  // Frames of the application's own code.
  return s.contains(QLatin1String("qirvo::"));
}

}  // namespace qirvo::shell

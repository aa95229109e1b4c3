/*
 * Builds the JSON text and the UTC-stamped file names for an export, then runs the chooser that
 * delivers it. The sheet presenter answers with the index of the picked entry, and that index
 * selects copying to the clipboard, opening a temporary file with the desktop's handler, or saving
 * through the request's own function. Clipboard, launcher and application paths come from the
 * provider container, which is read when an action needs them. An exception from any of the three
 * actions ends in one place, where the request's failure message is shown.
 */
#include "app/screens/connections/export_actions.h"

#include <QDir>
#include <QPointer>
#include <QTemporaryDir>

#include <stdexcept>

#include "app/l10n/message_lookup.h"
#include "app/l10n/messages.h"
#include "app/network/system_proxy/shell_proxy_export.h"
#include "app/platform/url_launcher_client.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/startup/app_path.h"
#include "app/state/persist/persist_providers.h"
#include "app/ui/files/file_picker.h"
#include "app/ui/navigation/nav_attached.h"
#include "app/ui/sheets/adaptive_sheet.h"

namespace qirvo::screens {

namespace {

// Converts to UTC before taking the fields apart, so one instant gives the same stamp in each time
// zone. Fields other than the year are padded to two digits: 5 January 2026, 08:09:10 UTC gives
// 20260105_080910, and names with the same prefix sort by time.
QString utcStamp(const QDateTime& now) {
  const QDateTime utc = now.toUTC();
  const QDate d = utc.date();
  const QTime t = utc.time();
  return QStringLiteral("%1%2%3_%4%5%6")
      .arg(d.year())
      .arg(d.month(), 2, 10, QLatin1Char('0'))
      .arg(d.day(), 2, 10, QLatin1Char('0'))
      .arg(t.hour(), 2, 10, QLatin1Char('0'))
      .arg(t.minute(), 2, 10, QLatin1Char('0'))
      .arg(t.second(), 2, 10, QLatin1Char('0'));
}

// The file the share hands over: the bytes under the file name in a directory
// of its own, left for the handler that opens it.
QString writeShareFile(const QString& fileName, const QByteArray& bytes) {
  // The X's are replaced by a unique suffix, so two shares with the same file name cannot
  // overwrite each other.
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/qirvo-share-XXXXXX"));
  if (!dir.isValid()) throw std::runtime_error(("Cannot make a share directory: " + dir.errorString()).toStdString());
  // Otherwise the destructor would delete the directory on return, before the handler has read the
  // file.
  dir.setAutoRemove(false);
  const QString path = dir.filePath(fileName);
  ui::writePickedFile(path, bytes);
  return path;
}

}  // namespace

// Whether activeTotals is present decides two things together: the type word and whether the two
// total fields are written at all. Totals of zero are still written, since only their absence
// counts.
std::string connectionsExportText(const std::vector<ConnectionInfo>& rows, std::optional<ExportTotals> activeTotals,
                                  const QDateTime& exportedAt) {
  records::Json doc = records::Json::object();
  doc["exportedAt"] = state::IsoDateTime::fromQDateTime(exportedAt.toUTC()).toUtc().toIso8601();
  doc["type"] = activeTotals ? "active" : "requests";
  // Made as an array up front, so an export without rows still carries an empty list.
  records::Json list = records::Json::array();
  for (const ConnectionInfo& c : rows) list.push_back(c.toJson());
  doc["connections"] = std::move(list);
  if (activeTotals) {
    doc["uploadTotal"] = activeTotals->upload;
    doc["downloadTotal"] = activeTotals->download;
  }
  return doc.dump(2);
}

// Uses the same two words as the document's type field; change them together.
QString connectionsExportFileName(bool active, const QDateTime& now) {
  return QStringLiteral("qirvo_connections_") + (active ? QStringLiteral("active") : QStringLiteral("requests")) +
         QLatin1Char('_') + utcStamp(now) + QStringLiteral(".json");
}

QString logsExportFileName(const QDateTime& now) {
  return QStringLiteral("qirvo_logs_") + utcStamp(now) + QStringLiteral(".log");
}

const state::Provider<std::shared_ptr<ExportDirectoryService>> exportDirectoryServiceProvider{
    "exportDirectoryServiceProvider",
    [](state::Ref& ref) {
      return std::make_shared<ExportDirectoryService>(ExportDirectoryService{ref.read(shell::appPathProvider)});
    },
    state::Lifetime::keepAlive};

// A coroutine, so the exception for missing paths reaches the caller at its co_await, not at the
// call. The service is taken by value, which keeps it and its paths alive while the task is
// suspended.
QCoro::Task<QString> downloadsDirectoryPath(std::shared_ptr<ExportDirectoryService> service) {
  if (!service || !service->paths) throw std::runtime_error("No application paths");
  auto pending = service->paths->downloadsDirectory();
  co_return co_await std::move(pending);
}

const state::Provider<std::shared_ptr<network::Clipboard>> exportClipboardProvider{
    "exportClipboardProvider",
    [](state::Ref&) -> std::shared_ptr<network::Clipboard> { return std::make_shared<network::SystemClipboard>(); },
    state::Lifetime::keepAlive};

const state::Provider<FileLauncher> fileLauncherProvider{
    "fileLauncherProvider",
    [](state::Ref& ref) -> FileLauncher {
      platform::Messenger* messenger = ref.read(state::hostMessengerProvider);
      // The captured messenger belongs to the closure, not to the coroutine's frame, and the
      // function object may be gone when the coroutine resumes. It is therefore used only before
      // the co_await; the launcher is a local and lives on in the frame.
      return [messenger](QUrl url) -> QCoro::Task<bool> {
        if (!messenger) throw std::runtime_error("No host messenger");
        const std::shared_ptr<platform::UrlLauncherClient> launcher = platform::UrlLauncherClient::of(*messenger);
        auto launched = launcher->launch(url);
        co_return co_await std::move(launched);
      };
    },
    state::Lifetime::keepAlive};

// The container is held by reference and read again after the first wait, so it must outlive the
// returned task. The bytes travel inside the picker's request; nothing is written here.
QCoro::Task<std::optional<QString>> saveExportFile(state::ProviderContainer& container, QString fileName,
                                                   QByteArray bytes) {
  QString folder;
  try {
    // Failing to find the folder must not stop the save, so this step has its own try block, while
    // an exception from the picker still reaches the caller.
    auto downloads = downloadsDirectoryPath(container.read(exportDirectoryServiceProvider));
    folder = co_await std::move(downloads);
  } catch (const std::exception&) {
    folder.clear();  // the dialog opens where the platform likes
  }
  const std::shared_ptr<ui::FilePicker> picker = container.read(ui::filePickerProvider);
  auto picked = picker->saveFile(
      ui::SaveFileRequest{.title = QString(), .suggestedName = fileName, .initialDirectory = folder, .bytes = bytes});
  co_return co_await std::move(picked);
}

// Matches by prefix, so regional forms such as zh_CN are covered too; other locales get the
// English word.
QString shareLabel() {
  const QString locale = l10n::currentLocaleName();
  if (locale.startsWith(QLatin1String("ja"))) return QStringLiteral("共有");
  if (locale.startsWith(QLatin1String("ru"))) return QStringLiteral("Поделиться");
  if (locale.startsWith(QLatin1String("zh"))) return QStringLiteral("分享");
  return QStringLiteral("Share");
}

// Parameters other than the container are taken by value because they are used after the sheet
// closes. The container must stay alive until the task ends.
QCoro::Task<> showExportActionSheet(state::ProviderContainer& container, ui::ViewContextPtr page,
                                    SheetPresenter sheets, ExportRequest request) {
  const l10n::Messages m;
  QVariantMap props{{QStringLiteral("title"), m.exportFile()},
                    {QStringLiteral("entries"),
                     QStringList{request.copyLabel, shareLabel(), m.exportFile()}}};
  auto shown = sheets(QUrl(QString::fromLatin1(kExportSheetUrl)), props, ui::SheetOptions{.forceBottomSheet = true});
  const std::optional<QVariant> chosen = co_await std::move(shown);
  // The page can disappear while the sheet is open, so it is checked again here. Dismissal gives
  // no value and ends quietly, without a failure message.
  if (!page || !page->mounted() || !chosen || !chosen->isValid()) co_return;
  const int index = chosen->toInt();
  // Keeps the cast below within the enum; a fourth action needs a higher bound.
  if (index < 0 || index > 2) co_return;
  const auto action = static_cast<ExportAction>(index);
  bool failed = false;
  try {
    switch (action) {
      case ExportAction::copy:
        container.read(exportClipboardProvider)->setText(request.text);
        if (page->mounted()) ui::showAppMessage(*page, m.copySuccess());
        break;
      case ExportAction::share: {
        const QString path = writeShareFile(request.fileName, request.bytes);
        auto launched = container.read(fileLauncherProvider)(QUrl::fromLocalFile(path));
        // A refusal becomes an exception so that it takes the same path as a launcher that throws.
        // A successful share shows no message.
        if (!co_await std::move(launched)) throw std::runtime_error("The desktop refused to open the shared file");
        break;
      }
      case ExportAction::saveFile: {
        auto saved = request.save(request.fileName, request.bytes);
        const std::optional<QString> path = co_await std::move(saved);
        // No path, or an empty one, means the dialog was cancelled, which is neither success nor
        // failure.
        if (page->mounted() && path && !path->isEmpty()) ui::showAppMessage(*page, m.exportSuccess());
        break;
      }
    }
  } catch (const std::exception&) {
    failed = true;
  }
  if (failed && page->mounted()) ui::showAppMessage(*page, request.failureMessage);
}

namespace {

// The anchor is looked up when the sheet is shown, not when the presenter is made. Without a route
// the answer is none, which callers treat as a dismissal.
QCoro::Task<std::optional<QVariant>> presentOnNavigator(QPointer<QObject> anchor, bool mobile, QUrl url,
                                                        QVariantMap props, ui::SheetOptions options) {
  ui::Navigator* navigator = anchor ? ui::nearestNavigator(anchor) : nullptr;
  ui::Route* route = ui::showAdaptiveSheet(navigator, url, std::move(props), options, mobile);
  if (!route) co_return std::nullopt;
  auto result = route->result();
  co_return co_await std::move(result);
}

}  // namespace

SheetPresenter navigatorSheetPresenter(QObject* anchor, bool mobile) {
  QPointer<QObject> guarded(anchor);
  // This lambda only forwards to the coroutine above, whose parameters are copied into its own
  // frame, so a suspended sheet does not depend on the presenter staying alive. The guarded
  // pointer turns null when the anchor is destroyed.
  return [guarded, mobile](QUrl url, QVariantMap props, ui::SheetOptions options) {
    return presentOnNavigator(guarded, mobile, std::move(url), std::move(props), options);
  };
}

}  // namespace qirvo::screens

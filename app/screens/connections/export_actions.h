// Export of the viewers' rows: the connections document and the file names,
// the chooser with its three actions (copy, share, save) and the save through
// the file-picker service into the downloads folder.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/screens/models/connection_info.h"
#include "app/state/provider/provider.h"
#include "app/ui/ports/view_context.h"
#include "app/ui/sheets/adaptive_sheet.h"

namespace qirvo::network {
class Clipboard;
}
namespace qirvo::shell {
class AppPath;
}

namespace qirvo::screens {

enum class ExportAction { copy, share, saveFile };

// The pretty-printed document (two spaces, no newline at the end); the totals
// only for the Active tab.
struct ExportTotals {
  std::int64_t upload = 0;
  std::int64_t download = 0;
};
std::string connectionsExportText(const std::vector<ConnectionInfo>& rows, std::optional<ExportTotals> activeTotals,
                                  const QDateTime& exportedAt);
// "qirvo_connections_active_20260105_080910.json" from a UTC time.
QString connectionsExportFileName(bool active, const QDateTime& now);
// "qirvo_logs_20261219_130507.log" from a UTC time.
QString logsExportFileName(const QDateTime& now);

// Holds the application paths; the downloads folder is what they resolved at start-up.
struct ExportDirectoryService {
  std::shared_ptr<shell::AppPath> paths;
};
extern const state::Provider<std::shared_ptr<ExportDirectoryService>> exportDirectoryServiceProvider;
QCoro::Task<QString> downloadsDirectoryPath(std::shared_ptr<ExportDirectoryService> service);

// The system clipboard, as the export's copy action reaches it.
extern const state::Provider<std::shared_ptr<network::Clipboard>> exportClipboardProvider;

// Opens a file URL with the desktop's handler (the host's URL launcher); false
// when the handler refused.
using FileLauncher = std::function<QCoro::Task<bool>(QUrl)>;
extern const state::Provider<FileLauncher> fileLauncherProvider;

// Shows content as an adaptive sheet and gives what it closed with (none:
// dismissed). The app's own pushes it on the navigator nearest to the page.
using SheetPresenter = std::function<QCoro::Task<std::optional<QVariant>>(QUrl, QVariantMap, ui::SheetOptions)>;
// The app's: adaptive sheets on the navigator nearest to `anchor` (none once
// it is gone), as a bottom sheet on the mobile layout.
SheetPresenter navigatorSheetPresenter(QObject* anchor, bool mobile);

using SaveExportFunction = std::function<QCoro::Task<std::optional<QString>>(QString fileName, QByteArray bytes)>;

// The save dialog opened at the downloads folder (no initial folder when that
// fails); the chosen path, or none when cancelled.
QCoro::Task<std::optional<QString>> saveExportFile(state::ProviderContainer& container, QString fileName,
                                                   QByteArray bytes);

// The share entry's label, as the platform's share sheet names itself.
QString shareLabel();

struct ExportRequest {
  QByteArray bytes;
  QString text;
  QString fileName;
  QString copyLabel;
  QString failureMessage;
  SaveExportFunction save;
};

inline constexpr const char* kExportSheetUrl = "qrc:/Qirvo/Screens/ExportActionSheet.qml";

// The chooser, then the chosen action; its messages only while the page is mounted.
QCoro::Task<> showExportActionSheet(state::ProviderContainer& container, ui::ViewContextPtr page,
                                    SheetPresenter sheets, ExportRequest request);

}  // namespace qirvo::screens

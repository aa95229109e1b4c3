#include "app/network/system_proxy/shell_proxy_export.h"

#include <QClipboard>
#include <QGuiApplication>

#include "app/core/control/system_proxy_platform.h"

namespace qirvo::network {

void SystemClipboard::setText(const QString& text) {
  if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

QString shellProxyExportLine(int port) {
  return QStringLiteral("export all_proxy=") + QStringLiteral("http://127.0.0.1:") + QString::number(port);
}

void copyShellProxyExport(Clipboard& clipboard, int port) { clipboard.setText(shellProxyExportLine(port)); }

void copyShellProxyExport(int port) {
  SystemClipboard clipboard;
  copyShellProxyExport(clipboard, port);
}

}  // namespace qirvo::network

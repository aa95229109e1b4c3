#pragma once
// The shell line that points command-line programs at the core's mixed port:
// "export all_proxy=http://127.0.0.1:" + port, put on the clipboard.
#include <QString>

namespace qirvo::network {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual void setText(const QString& text) = 0;
};

// The system clipboard (QGuiApplication's).
class SystemClipboard final : public Clipboard {
 public:
  void setText(const QString& text) override;
};

QString shellProxyExportLine(int port);
void copyShellProxyExport(Clipboard& clipboard, int port);

}  // namespace qirvo::network

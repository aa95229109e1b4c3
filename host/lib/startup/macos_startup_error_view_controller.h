#pragma once
// The view the main window shows instead of the engine when a preflight check
// fails: title, explanation, the diagnostics report, copy / quit / force start.
#include <QWidget>
#include <functional>
#include <optional>

#include "host/lib/startup/macos_startup_diagnostics.h"

class QPushButton;

namespace qirvo::host {

class MacOSStartupErrorViewController final : public QWidget {
  Q_OBJECT
 public:
  // forceStart is used exactly when forceStartMessage is present.
  MacOSStartupErrorViewController(QString errorTitle, QStringList messageLines, MacOSStartupDiagnostics diagnostics,
                                  std::optional<QString> forceStartMessage, std::function<void()> quit,
                                  std::function<void()> forceStart, QWidget* parent = nullptr);

  const QString& errorTitle() const { return errorTitle_; }
  const QStringList& messageLines() const { return messageLines_; }
  const MacOSStartupDiagnostics& diagnostics() const { return diagnostics_; }
  const std::optional<QString>& forceStartMessage() const { return forceStartMessage_; }

 public slots:
  void copyDiagnostics();
  void quitApplication();
  void forceStartEngine();

 private:
  void loadView();

  const QString errorTitle_;
  const QStringList messageLines_;
  const MacOSStartupDiagnostics diagnostics_;
  const std::optional<QString> forceStartMessage_;
  const std::function<void()> quit_;
  const std::function<void()> forceStart_;
};

}  // namespace qirvo::host

#include "host/lib/channels/login_item.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace qirvo::host {

XdgAutostartLoginItem::XdgAutostartLoginItem(QString executablePath, QString autostartDirectory)
    : executablePath_(std::move(executablePath)),
      directory_(autostartDirectory.isEmpty() ? defaultAutostartDirectory() : std::move(autostartDirectory)) {}

QString XdgAutostartLoginItem::defaultAutostartDirectory() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty() || !QDir::isAbsolutePath(config)) config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/autostart");
}

QString XdgAutostartLoginItem::entryPath() const { return directory_ + QStringLiteral("/qirvovpn.desktop"); }

QString XdgAutostartLoginItem::execValue(const QString& executablePath) {
  // Desktop entry rules: the argument in double quotes with ", `, $ and \ escaped
  // by a backslash; then the string-value escaping doubles every backslash.
  QString quoted;
  for (QChar c : executablePath) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
      quoted += QLatin1Char('\\');
    quoted += c;
  }
  quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
  quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  // A line break would start a new key in the entry.
  quoted.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
  return quoted;
}

bool XdgAutostartLoginItem::isEnabled() const {
  QFile file(entryPath());
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  bool inEntry = false;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      inEntry = line == QStringLiteral("[Desktop Entry]");
      continue;
    }
    if (!inEntry) continue;
    const QString key = line.section(QLatin1Char('='), 0, 0).trimmed();
    const QString value = line.section(QLatin1Char('='), 1).trimmed();
    if ((key == QStringLiteral("Hidden") && value == QStringLiteral("true")) ||
        (key == QStringLiteral("X-GNOME-Autostart-enabled") && value == QStringLiteral("false")))
      return false;
  }
  return true;
}

bool XdgAutostartLoginItem::setEnabled(bool enabled) {
  if (!enabled) {
    QFile file(entryPath());
    return !file.exists() || file.remove();
  }
  if (!QDir().mkpath(directory_)) return false;
  QSaveFile file(entryPath());
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
  const QString entry = QStringLiteral(
                            "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=QirvoVPN\n"
                            "Exec=%1\n"
                            "Terminal=false\n"
                            "X-GNOME-Autostart-enabled=true\n")
                            .arg(execValue(executablePath_));
  file.write(entry.toUtf8());
  return file.commit();
}

}  // namespace qirvo::host

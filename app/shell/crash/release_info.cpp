/*
 * Turns the build constants into display text and builds the version label from them.
 */
#include "app/shell/crash/release_info.h"

#include <QStringList>

#include "qirvo/build_secrets.h"

namespace qirvo::shell {

namespace {

QString fromView(std::string_view v) { return QString::fromUtf8(v.data(), qsizetype(v.size())); }

}  // namespace

QString releaseText() { return QString::fromStdString(build::release()); }

QString distText() { return QString::fromStdString(build::dist()); }

QString releaseVersionOf(const QString& release, const QString& packageVersion) {
  if (release.isEmpty()) return packageVersion;
  const qsizetype at = release.indexOf(QLatin1Char('@'));
  if (at < 0 || at + 1 == release.size()) return release;
  return release.mid(at + 1);
}

QString appVersionLabel(const QString& packageVersion) { return appVersionLabel(packageVersion, releaseText()); }

QString appVersionLabel(const QString& packageVersion, const QString& release) {
  // The second member is the build constant, empty for release builds.
  QStringList parts;
  for (const QString& p : {releaseVersionOf(release, packageVersion), QString(), QStringLiteral("release"),
                           fromView(build::artifactTarget())}) {
    // Skipping empty parts before the join avoids doubled separators: "1.2" without a target gives
    // "1.2 | release".
    if (!p.isEmpty()) parts << p;
  }
  return parts.join(QStringLiteral(" | "));
}

}  // namespace qirvo::shell

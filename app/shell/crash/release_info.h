#pragma once
// The build's release texts as crash reports and start-up diagnostics show them.
#include <QString>

namespace qirvo::shell {

// "qirvo_vpn@0.17.5+22a756ce".
QString releaseText();
// "macos-<build time in ms>".
QString distText();

// The version part of a release text: what follows the first "@"; the whole text
// when it has no "@" or nothing follows it; the package's version when empty.
QString releaseVersionOf(const QString& release, const QString& packageVersion);

// "<release version> | release | <artifact target>", empty parts left out
// (for this build "0.17.5+22a756ce | release | macos-amd64").
QString appVersionLabel(const QString& packageVersion);
QString appVersionLabel(const QString& packageVersion, const QString& release);

}  // namespace qirvo::shell

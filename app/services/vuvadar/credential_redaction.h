#pragma once
// Credentials never reach a log line: the values of JSON members and query
// parameters named "password", "token" or "*_token", and of JSON members named
// "profile", become "<redacted>", before any sealing of sensitive values.
#include <QString>

namespace qirvo::services {

QString redactCredentials(const QString& text);

}  // namespace qirvo::services

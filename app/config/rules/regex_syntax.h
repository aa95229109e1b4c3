// Whether a pattern is a valid ECMAScript regular expression (no flags, so
// case-sensitive and not multi-line). The rule patterns are matched by an
// ECMAScript-style engine, whose syntax PCRE2 and std::regex do not share, so
// the check asks a JavaScript engine: one per thread, made on first use and
// reused. The pattern is handed to the RegExp constructor as a value and only
// compiled, never spliced into script text or run against input.
#pragma once

#include <QString>

namespace qirvo::config {

bool compilesAsEcmaScriptRegex(const QString& pattern);

}  // namespace qirvo::config

// Whether a pattern is a valid ECMAScript regular expression (no flags, so
// case-sensitive and not multi-line). The rule patterns are matched by an
// ECMAScript-style engine, whose syntax PCRE2 and std::regex do not share, so
// the check asks a JavaScript engine: one per thread, made on first use and
// reused; on the application's thread it goes with the application object,
// which must exist. The pattern is handed to the RegExp constructor as a
// value and only compiled, never spliced into script text or run.
#pragma once

#include <QString>

namespace qirvo::config {

bool compilesAsEcmaScriptRegex(const QString& pattern);
// Frees the compiled patterns the engine still holds (its collector would in
// time); for callers that account for every allocation, such as a fuzzer.
void releaseRegexCheckMemory();

}  // namespace qirvo::config

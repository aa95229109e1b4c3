#pragma once
// The calling frames, one per line, as the platform names them: C++
// exceptions carry no stack of their own, so a catch site records where it is.
#include <QString>

namespace qirvo::shell {

QString currentStackTrace();

}  // namespace qirvo::shell

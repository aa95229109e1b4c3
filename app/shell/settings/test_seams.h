#pragma once
// Test seams: settings that tests and `make run` hand the app through the
// environment (the native library's path, where its files live, the instance
// address, the built-in outside endpoints). Only builds made with the
// QIRVO_TEST_SEAMS definition read them; a release build ignores them, so
// nothing in a user's environment can make the app load another library, send
// an authenticated call it was not built with or move its files.
//
//   if (const auto dir = platform::testSeam("QIRVO_APP_SUPPORT_DIR")) return *dir;
#include <QString>
#include <optional>

namespace qirvo::platform {

// Whether this build reads test seams.
bool testSeamsEnabled();

// The environment variable's value when this build reads test seams and it is
// set and not empty; none otherwise.
std::optional<QString> testSeam(const char* name);

}  // namespace qirvo::platform

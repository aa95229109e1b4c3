// Compiled with QIRVO_TEST_SEAMS in the dev and test builds only (see the build).
// Defines nothing but the two functions of its header: the release-configuration
// test links its own copy of this file, built without the definition, in place
// of the library's.
#include "app/shell/settings/test_seams.h"

#include <QtGlobal>

namespace qirvo::platform {

bool testSeamsEnabled() {
#ifdef QIRVO_TEST_SEAMS
  return true;
#else
  return false;
#endif
}

std::optional<QString> testSeam(const char* name) {
#ifdef QIRVO_TEST_SEAMS
  QString value = qEnvironmentVariable(name);
  if (!value.isEmpty()) return value;
#else
  (void)name;
#endif
  return std::nullopt;
}

}  // namespace qirvo::platform

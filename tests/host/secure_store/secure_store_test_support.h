#pragma once
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "tests/support/umask_guard.h"

namespace qirvo::host::test {

std::filesystem::path testdataPath(const std::string& name);
// The committed test-only RSA 3072 key.
const std::string& testKeyPem();
// A second key, made once per run, for "another key under the tag".
const std::string& otherKeyPem();
// Permission bits of a path (without the file type).
unsigned modeOf(const std::filesystem::path& path);

using qirvo::test::UmaskGuard;

}  // namespace qirvo::host::test

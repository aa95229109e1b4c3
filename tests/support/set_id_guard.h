#pragma once
// For every test that runs the macOS tools emulator: when the guard goes (after
// the test's own teardown), no file under the test's directory may carry a
// set-user-ID or set-group-ID bit or belong to anyone but this user. The
// emulator only records ownership and set-ID; this checks that it never made
// them real.
//
//   struct MyTest : testing::Test {
//     test::TempDir dir{"x"};
//     test::SetIdGuard guard{dir.path()};   // declared after the directory
//   };
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace qirvo::test {

// Adds a test failure for every such file under `root`.
inline void expectNoSetIdOrForeignOwner(const std::filesystem::path& root) {
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID), 0u) << "set-ID bit on " << it->path();
    EXPECT_EQ(st.st_uid, ::geteuid()) << "owner changed on " << it->path();
  }
}

class SetIdGuard {
 public:
  explicit SetIdGuard(std::filesystem::path root) : root_(std::move(root)) {}
  ~SetIdGuard() { expectNoSetIdOrForeignOwner(root_); }
  SetIdGuard(const SetIdGuard&) = delete;
  SetIdGuard& operator=(const SetIdGuard&) = delete;

 private:
  std::filesystem::path root_;
};

}  // namespace qirvo::test

#pragma once
// The home of a test program: a fresh directory under the run's test area
// (QIRVO_TEST_TMP), set as HOME and as every XDG base directory, so that no test
// reads or writes the user's own files (settings, caches, the app's support
// directory), and removed with its contents when the program ends. Set up
// first in main, before Qt or a test reads the environment.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace qirvo::test {

class TestHome {
 public:
  TestHome() {
    const char* base = std::getenv("QIRVO_TEST_TMP");
    const std::filesystem::path root =
        base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(root);
    std::string templ = (root / "home-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make a test home under " + root.string());
    path_ = templ;
    setenv("HOME", path_.c_str(), 1);
    setenv("XDG_DATA_HOME", (path_ / ".local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (path_ / ".config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (path_ / ".cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (path_ / ".local/state").c_str(), 1);
  }
  ~TestHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace qirvo::test

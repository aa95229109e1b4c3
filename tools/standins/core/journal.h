#pragma once
// The stand-in's journal: one JSON object per line for every line it received or
// wrote, stamped with CLOCK_MONOTONIC microseconds (the clock of
// std::chrono::steady_clock), so that tests can order what the core saw.
#include <cstdint>
#include <string>
#include <string_view>

namespace qirvo::standin {

std::int64_t monotonicMicros();

class Journal {
 public:
  explicit Journal(const std::string& path);  // empty path: no journal
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // dir: "in" (stdin), "out" (stdout), "err" (stderr), "control" or "note".
  void record(std::string_view dir, std::string_view line);
  bool ok() const { return path_.empty() || fd_ >= 0; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace qirvo::standin

#include "tools/standins/core/journal.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace qirvo::standin {

std::int64_t monotonicMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

Journal::Journal(const std::string& path) : path_(path) {
  if (!path.empty()) fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);
}

void Journal::record(std::string_view dir, std::string_view line) {
  if (fd_ < 0) return;
  nlohmann::ordered_json e;
  e["t"] = monotonicMicros();
  e["dir"] = dir;
  e["line"] = std::string(line);
  if (dir == "in" || dir == "out") {
    // Method and id copied out of protocol lines save every test a second parse.
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (parsed.is_object()) {
      if (auto m = parsed.find("method"); m != parsed.end() && m->is_string()) e["method"] = *m;
      if (auto id = parsed.find("id"); id != parsed.end()) e["id"] = *id;
    }
  }
  std::string text = e.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // One write per entry keeps entries whole even when a test reads while we write.
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace qirvo::standin

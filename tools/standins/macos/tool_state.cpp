#include "tools/standins/macos/tool_state.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace qirvo::macos_tools {

namespace {

class FileLock {
 public:
  FileLock(const std::filesystem::path& path, int operation) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::runtime_error("cannot open lock " + path.string() + ": " + std::strerror(errno));
    while (::flock(fd_, operation) != 0) {
      if (errno != EINTR) {
        int e = errno;
        ::close(fd_);
        throw std::runtime_error("cannot lock " + path.string() + ": " + std::strerror(e));
      }
    }
  }
  ~FileLock() { ::close(fd_); }  // closing releases the lock
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

json proxyOff() { return json{{"enabled", false}, {"host", ""}, {"port", 0}}; }

json service(const std::string& name, const std::string& device) {
  return json{{"name", name},
              {"device", device},
              {"hardwarePort", name},
              {"enabled", true},
              {"dns", json::array()},
              {"webProxy", proxyOff()},
              {"secureWebProxy", proxyOff()},
              {"socksProxy", proxyOff()},
              {"autoProxy", json{{"enabled", false}, {"url", ""}}},
              {"bypassDomains", json::array()}};
}

// Written under a new name, then renamed over the old file.
void replaceFile(const std::filesystem::path& path, const std::string& content) {
  static std::atomic<unsigned> counter{0};
  const auto tmp = path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()) + "." +
                                         std::to_string(counter++));
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + tmp.string());
    f << content;
    if (!f.flush()) throw std::runtime_error("cannot write " + tmp.string());
  }
  std::filesystem::rename(tmp, path);
}

// A fault's identity in the uses file: its place and its whole definition, so a
// fault replaced by another at the same place starts afresh.
std::string faultId(size_t index, const json& fault) { return std::to_string(index) + ":" + dumpJson(fault); }

std::string readWhole(const std::filesystem::path& path, bool& exists) {
  std::ifstream f(path, std::ios::binary);
  exists = static_cast<bool>(f);
  if (!exists) return {};
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

json defaultState() {
  return json{
      {"services", json::array({service("Wi-Fi", "en0"), service("Thunderbolt Bridge", "bridge0")})},
      {"defaultRoute", json{{"device", "en0"}, {"gateway", "192.168.1.1"}}},
      {"resolvers", nullptr},
      {"scopedResolvers", nullptr},
      {"dhcp", json{{"en0", json{{"domainNameServers", json::array({"192.168.1.1"})},
                                  {"address", "192.168.1.23"},
                                  {"router", "192.168.1.1"}}}}},
      {"routes", nullptr},
      {"processes", json::array({"/sbin/launchd", "/usr/libexec/logd", "/usr/libexec/configd",
                                 "/usr/sbin/mDNSResponder",
                                 "/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder"})},
      {"ownership", json::array()},
      {"osascript", json{{"mode", "grant"}, {"delayMs", 0}}},
      {"faults", json::array()}};
}

json normalizeState(json state) {
  if (!state.is_object()) throw std::runtime_error("state must be a JSON object");
  const json defaults = defaultState();
  for (const auto& [key, value] : defaults.items())
    if (!state.contains(key)) state[key] = value;
  if (!state["services"].is_array()) throw std::runtime_error("\"services\" must be an array");
  for (auto& s : state["services"]) {
    if (!s.is_object() || !s.contains("name") || !s["name"].is_string())
      throw std::runtime_error("every service needs a \"name\"");
    json full = service(s["name"].get<std::string>(), s.value("device", std::string()));
    for (const auto& [key, value] : full.items()) {
      if (!s.contains(key)) {
        s[key] = key == "hardwarePort" ? s["name"] : value;
      } else if (s[key].is_object() && value.is_object()) {
        for (const auto& [k, v] : value.items())
          if (!s[key].contains(k)) s[key][k] = v;
      }
    }
  }
  if (!state["osascript"].is_object()) state["osascript"] = defaults["osascript"];
  for (const auto& [k, v] : defaults["osascript"].items())
    if (!state["osascript"].contains(k)) state["osascript"][k] = v;
  return state;
}

StateStore::StateStore(std::filesystem::path root) : root_(std::move(root)) {}

json StateStore::readUnlocked() const {
  bool exists = false;
  std::string text = readWhole(statePath(), exists);
  if (!exists) return defaultState();
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) throw std::runtime_error("state file is not valid JSON: " + statePath().string());
  return normalizeState(std::move(parsed));
}

void StateStore::writeUnlocked(const json& state) { replaceFile(statePath(), dumpJson(state, 2) + "\n"); }

json StateStore::read() const {
  FileLock lock(root_ / ".state.lock", LOCK_SH);
  return readUnlocked();
}

void StateStore::write(const json& state) {
  json normal = normalizeState(state);
  FileLock lock(root_ / ".state.lock", LOCK_EX);
  writeUnlocked(normal);
  std::error_code ec;
  std::filesystem::remove(faultUsesPath(), ec);
}

json StateStore::update(const std::function<void(json&)>& change) {
  FileLock lock(root_ / ".state.lock", LOCK_EX);
  json state = readUnlocked();
  const json before = state;
  change(state);
  // A call that changes nothing leaves the file alone, so watchers of the state
  // see only real changes.
  if (state != before || !std::filesystem::exists(statePath())) writeUnlocked(state);
  return state;
}

void StateStore::reset() {
  FileLock lock(root_ / ".state.lock", LOCK_EX);
  std::error_code ec;
  std::filesystem::remove(statePath(), ec);
  std::filesystem::remove(faultUsesPath(), ec);
}

json StateStore::takeFault(const std::function<bool(const json&)>& matches) {
  FileLock lock(root_ / ".state.lock", LOCK_EX);
  const json state = readUnlocked();
  bool exists = false;
  json uses = json::parse(readWhole(faultUsesPath(), exists), nullptr, false);
  if (!uses.is_object()) uses = json::object();
  const json& faults = state["faults"];
  for (size_t i = 0; faults.is_array() && i < faults.size(); ++i) {
    const json& fault = faults[i];
    if (!fault.is_object() || !matches(fault)) continue;
    if (!fault.contains("times")) return fault;
    const std::string id = faultId(i, fault);
    const int used = uses.value(id, 0);
    if (!fault["times"].is_number() || used >= fault["times"].get<int>()) continue;
    uses[id] = used + 1;
    replaceFile(faultUsesPath(), dumpJson(uses, 2) + "\n");
    return fault;
  }
  return nullptr;
}

void StateStore::appendJournal(const json& entry) {
  // One write of one line on an O_APPEND descriptor, under the journal's own lock.
  const std::string line = dumpJson(entry) + "\n";
  FileLock lock(root_ / ".journal.lock", LOCK_EX);
  int fd = ::open(journalPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open journal " + journalPath().string());
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

std::vector<json> StateStore::journal() const {
  FileLock lock(root_ / ".journal.lock", LOCK_SH);
  std::vector<json> out;
  std::ifstream f(journalPath());
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty()) continue;
    json j = json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}

void StateStore::clearJournal() {
  FileLock lock(root_ / ".journal.lock", LOCK_EX);
  std::error_code ec;
  std::filesystem::remove(journalPath(), ec);
}

std::string dumpJson(const json& value, int indent) {
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

}  // namespace qirvo::macos_tools

#pragma once
// Shared pieces of the network-conflict tests: log capture, a scripted
// interface list, a scripted fingerprint storage and a container whose
// conflict parts run on fake time.
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/network/conflict/environment_snapshot.h"
#include "app/network/conflict/ignored_fingerprints.h"
#include "app/network/conflict/network_conflict_detector.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/state/async/completer.h"
#include "app/state/async/fake_time.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::network::test {

inline int loggedCount(const QString& part) {
  int n = 0;
  for (const QString& l : shell::viewerLogBuffer().lines())
    if (l.contains(part)) ++n;
  return n;
}
inline bool logged(const QString& part) { return loggedCount(part) > 0; }

class ScriptedInterfaces : public InterfaceLister {
 public:
  explicit ScriptedInterfaces(records::List<InterfaceEntry> entries = {}) : entries(std::move(entries)) {}
  records::List<InterfaceEntry> entries;
  std::function<void()> before;  // runs on the worker first (may throw or block)
  records::List<InterfaceEntry> listInterfaces() override {
    if (before) before();
    return entries;
  }
};

// A key-value store whose reads or writes can be made to fail.
class ScriptedFingerprintStorage : public FingerprintStorage {
 public:
  std::map<std::string, std::string> values;
  int failReads = 0;
  int failWrites = 0;
  int reads = 0;
  int writes = 0;
  // While set, reads wait until the test completes it.
  std::optional<async::Completer<void>> readGate;
  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    ++reads;
    if (readGate) {
      auto gate = readGate->future();
      co_await gate;
    }
    if (failReads > 0) {
      --failReads;
      throw std::runtime_error("storage unreadable");
    }
    auto it = values.find(key);
    co_return it == values.end() ? std::nullopt : std::optional(it->second);
  }
  QCoro::Task<void> write(std::string key, std::string value) override {
    ++writes;
    if (failWrites > 0) {
      --failWrites;
      throw std::runtime_error("storage unwritable");
    }
    values[key] = std::move(value);
    co_return;
  }
};

inline NetworkConflictPlatform fakePlatform(std::shared_ptr<async::FakeTime> time,
                                            std::shared_ptr<platform::CommandRunner> runner = nullptr,
                                            std::shared_ptr<InterfaceLister> interfaces = nullptr) {
  return NetworkConflictPlatform{
      .runner = std::move(runner),
      .interfaces = interfaces ? std::move(interfaces) : std::make_shared<ScriptedInterfaces>(),
      .timers = std::move(time),
  };
}

inline state::Override platformOverride(NetworkConflictPlatform platform) {
  return networkConflictPlatformProvider.overrideWithValue(
      std::make_shared<const NetworkConflictPlatform>(std::move(platform)));
}

}  // namespace qirvo::network::test

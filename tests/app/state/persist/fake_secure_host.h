#pragma once
// A scripted host end of the secure-store channel, and log capture, for the
// tests of the application's storage client and what sits on it.
#include <QString>
#include <QVariant>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/messenger.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/state/persist/secure_storage.h"

namespace qirvo::test {

// Keeps a map like the real host. Calls can be held (answered later by
// releaseHeld) or made to fail with a channel error.
class FakeSecureHost {
 public:
  struct Call {
    QString method;
    QVariantMap arguments;
  };

  explicit FakeSecureHost(platform::Messenger& messenger) {
    messenger.setMethodCallHandler(platform::MessengerSide::Host, state::kSecureStorageChannel,
                                   [this](const platform::MethodCall& call, platform::MethodReply reply) {
                                     calls.push_back({call.method, call.arguments.toMap()});
                                     if (holdNext > 0) {
                                       --holdNext;
                                       held.push_back({call, reply});
                                       return;
                                     }
                                     answer(call, reply);
                                   });
  }

  std::map<std::string, std::string> store;
  std::vector<Call> calls;
  std::map<QString, int> failNext;  // method -> number of calls to fail
  std::map<QString, QVariant> replyOverride;
  int holdNext = 0;

  // Answers the held calls in the order they came.
  void releaseHeld() {
    auto pending = std::move(held);
    held.clear();
    for (auto& [call, reply] : pending) answer(call, reply);
  }
  size_t heldCount() const { return held.size(); }
  std::vector<QString> methods() const {
    std::vector<QString> out;
    for (const auto& c : calls) out.push_back(c.method);
    return out;
  }

 private:
  void answer(const platform::MethodCall& call, const platform::MethodReply& reply) {
    const QVariantMap args = call.arguments.toMap();
    const std::string key = args.value("key").toString().toStdString();
    if (auto it = failNext.find(call.method); it != failNext.end() && it->second > 0) {
      --it->second;
      reply.error("MAC_ENCRYPTED_SECURE_STORAGE", "boom");
      return;
    }
    if (auto it = replyOverride.find(call.method); it != replyOverride.end()) {
      reply.success(it->second);
      return;
    }
    if (call.method == "write") {
      store[key] = args.value("value").toString().toStdString();
      reply.success();
    } else if (call.method == "read") {
      auto it = store.find(key);
      reply.success(it == store.end() ? QVariant() : QVariant(QString::fromStdString(it->second)));
    } else if (call.method == "delete") {
      store.erase(key);
      reply.success();
    } else if (call.method == "deleteAll") {
      store.clear();
      reply.success();
    } else if (call.method == "readAll") {
      QVariantMap m;
      for (const auto& [k, v] : store) m.insert(QString::fromStdString(k), QString::fromStdString(v));
      reply.success(m);
    } else if (call.method == "needsRepair") {
      reply.success(false);
    } else if (call.method == "repair") {
      reply.success(QVariant());
    } else {
      reply.notImplemented();
    }
  }
  std::vector<std::pair<platform::MethodCall, platform::MethodReply>> held;
};

// The lines of the process's log ring since the last clear, as "[LEVEL] [TAG] message".
inline std::vector<std::string> loggedLines() {
  std::vector<std::string> out;
  for (const auto& e : shell::viewerLogBuffer().entries()) {
    if (!e.level) continue;
    const QString& t = e.text;
    const qsizetype at = t.indexOf(" [");
    out.push_back((at < 0 ? t : t.mid(at + 1)).toStdString());
  }
  return out;
}
inline bool logged(const std::string& line) {
  for (const auto& l : loggedLines())
    if (l == line) return true;
  return false;
}
inline size_t loggedCount(const std::string& contains) {
  size_t n = 0;
  for (const auto& l : loggedLines())
    if (l.find(contains) != std::string::npos) ++n;
  return n;
}

}  // namespace qirvo::test

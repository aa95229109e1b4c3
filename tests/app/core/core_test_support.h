#pragma once
#include <QString>
#include <vector>

#include "app/core/events/core_event_dispatcher.h"

namespace qirvo::test {

// Records what the dispatcher hands to a listener.
class RecordingCoreListener : public core::CoreEventListener {
 public:
  bool disposed = false;
  std::vector<core::CoreLogEntry> logs;
  std::vector<QString> crashes;
  std::vector<core::CoreDelay> delays;
  std::vector<core::Json> requests;
  std::vector<std::optional<core::Json>> providers;
  int groupRefreshes = 0;

  bool isDisposed() const override { return disposed; }
  void onLogEntry(const core::CoreLogEntry& e) override { logs.push_back(e); }
  void onCrash(const QString& text) override { crashes.push_back(text); }
  void recordDelay(const core::CoreDelay& d) override { delays.push_back(d); }
  QCoro::Task<> updateGroups() override {
    ++groupRefreshes;
    co_return;
  }
  QCoro::Task<std::optional<core::Json>> getExternalProvider(const QString& name) override {
    co_return core::Json{{"name", name.toStdString()}};
  }
  void updateProvider(const std::optional<core::Json>& p) override { providers.push_back(p); }
  void upsertRequest(const core::Json& c) override { requests.push_back(c); }
};

}  // namespace qirvo::test

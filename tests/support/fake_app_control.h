#pragma once
// Recording fakes of what the app control actions hand on: the machine's proxy
// settings (the SystemProxyPlatform slot), the clipboard line of the tray's
// "Copying environment variables", and the application's exit.
#include <QCoroTask>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "app/core/control/app_controller.h"
#include "app/core/control/system_proxy_platform.h"

namespace qirvo::test {

class RecordingSystemProxyPlatform : public network::SystemProxyPlatform {
 public:
  struct Set {
    int port;
    std::vector<std::string> bypass;
  };
  std::vector<Set> sets;
  int clears = 0;
  bool answer = true;

  QCoro::Task<bool> setAll(int port, std::vector<std::string> bypassDomains) override {
    sets.push_back({port, std::move(bypassDomains)});
    co_return answer;
  }
  QCoro::Task<bool> clearAll() override {
    ++clears;
    co_return answer;
  }
  QCoro::Task<QString> lastWriteDiagnostics() override { co_return QStringLiteral("unavailable"); }
  QCoro::Task<QString> collectDiagnostics() override { co_return QStringLiteral("unavailable"); }
};

// Stands in for copyShellProxyExport: the ports it was asked to copy.
struct RecordingShellProxyExport {
  std::vector<int> ports;
  std::function<void(int)> function() {
    return [this](int port) { ports.push_back(port); };
  }
};

class RecordingAppController : public core::AppController {
 public:
  using AppController::AppController;
  int exits = 0;
  QCoro::Task<> exit() override {
    ++exits;
    co_return;
  }
};

}  // namespace qirvo::test

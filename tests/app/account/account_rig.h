#pragma once
// The backend side of the account tests: the test build of the native library,
// the stand-in backend, an API client with its "API" lines captured, and a
// device whose name the test sets.
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/platform/device_info.h"
#include "app/services/api/api_client.h"
#include "app/services/vuvadar/vuvadar_bindings.h"
#include "app/services/vuvadar/vuvadar_bridge_codec.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "tests/app/config/wait_task.h"
#include "tools/standins/http/backend_account_routes.h"
#include "tools/standins/http/backend_standin.h"

namespace qirvo::account::test {

inline constexpr const char* kInstallationIdForTests = "0f8fad5b-d9cb-469f-a165-70867728950e";

class FakeDeviceInfo : public platform::DeviceInfo {
 public:
  std::optional<QString> name = QStringLiteral("Ann's Mac");
  bool fail = false;
  int queries = 0;
  QCoro::Task<std::optional<QString>> computerName() override {
    ++queries;
    if (fail) throw std::runtime_error("scutil could not be started: No such file or directory");
    std::optional<QString> answer = name;  // a returned member would be moved out
    co_return answer;
  }
};

class BackendRig {
 public:
  BackendRig() {
    services::setBridgeSecretForTesting("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    qputenv(services::kVuvaDarPathVariable, CORVEL_TESTING_LIBRARY);
    service = std::static_pointer_cast<services::VuvaDarService>(
        config::test::waitOrThrow(services::VuvaDarService::initialize([](auto, auto&, auto&) {})));
    api = std::make_shared<services::ApiClient>(
        service, "QirvoVPN/0.17.5", [this](services::VuvaDarLogLevel, const QString& tag, const QString& msg) {
          apiLines.push_back(tag + " " + msg);
        });
    api->setDeviceIdentity({.installationId = []() -> QCoro::Task<QString> { co_return kInstallationIdForTests; },
                            .deviceInfo = device,
                            .nameSources = {.hostName = [] { return QStringLiteral("host"); },
                                            .environment = [](const char*) { return std::nullopt; }}});
    wasSealing = shell::sensitiveEncryptEnabled();
    shell::setSensitiveEncryptEnabled(false);
  }
  ~BackendRig() {
    shell::setSensitiveEncryptEnabled(wasSealing);
    api.reset();
    service.reset();
    qunsetenv(services::kVuvaDarPathVariable);
    services::setBridgeSecretForTesting(std::nullopt);
  }
  BackendRig(const BackendRig&) = delete;
  BackendRig& operator=(const BackendRig&) = delete;

  QString apiBase() const { return QString::fromStdString(backend.url("/api/v2")); }
  void addAccountRoutes(const standins::AccountStandIn& account) {
    for (auto& route : standins::accountRoutes(account)) backend.addRoute(route);
  }
  // A route of one reply for every bearer, tried before the others.
  void answer(const std::string& name, const std::string& method, const std::string& path, int status,
              const standins::ScenarioJson& body) {
    standins::ScenarioRoute route;
    route.name = name;
    route.match.method = method;
    route.match.path = "/api/v2" + path;
    route.replies.push_back(standins::ScriptedReply::json(status, body));
    if (!backend.replaceRoute(route)) backend.prependRoute(route);
  }

  standins::BackendStandIn backend;
  std::shared_ptr<services::VuvaDarService> service;
  std::shared_ptr<FakeDeviceInfo> device = std::make_shared<FakeDeviceInfo>();
  std::shared_ptr<services::ApiClient> api;
  std::vector<QString> apiLines;
  bool wasSealing = false;
};

}  // namespace qirvo::account::test

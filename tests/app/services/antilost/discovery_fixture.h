#pragma once
// What the tests of endpoint selection and discovery share: the native library
// (its test build) on loopback, the app's opener and a sealer that seals to
// it, TXT answers as public resolvers give them, and settings with short
// time-outs and loopback addresses.
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "app/services/antilost/anti_lost_handler.h"
#include "app/services/endpoint/discovery_settings.h"
#include "app/services/vuvadar/vuvadar_service.h"
#include "tools/standins/http/backend_standin.h"

namespace qirvo::services::test {

inline constexpr const char* kBuiltInKey = "sdk-builtin0000000k";

// Made once per test program: RSA key generation is slow.
struct DiscoveryKeys {
  std::shared_ptr<const shell::UnsafeBox> opener;  // the app's
  std::string appPublicJwk;
  std::string strangerPublicJwk;  // of another key pair
};
const DiscoveryKeys& discoveryKeys();

// A JSON payload sealed for the app, as the discovery endpoints serve it.
QString sealed(const std::string& json);
std::string sealedStd(const std::string& json);
// Sealed for another key: the app cannot open it.
std::string sealedForStranger(const std::string& json);

// The library's test build, started once per program and stopped when its
// tests are over.
std::shared_ptr<VuvaDarService> libraryService();

// One-second time-outs (the library's smallest), plain http to loopback
// allowed, no public resolvers.
DiscoverySettings testSettings();
AntiLostContext testContext(DiscoverySettings settings = testSettings());

// A DNS-over-HTTPS JSON answer: the value split into quoted segments of at
// most 255 characters, after any extra entries (CNAMEs, numeric data).
standins::ScenarioJson txtAnswer(const std::string& value, std::vector<standins::ScenarioJson> before = {});
std::string quotedSegments(const std::string& value);

standins::ScenarioRoute route(std::string name, std::string method, std::string path,
                              std::vector<standins::ScriptedReply> replies, std::map<std::string, std::string> query = {});
standins::ScriptedReply jsonReply(const standins::ScenarioJson& body, std::string contentType = "application/json");

// A service host that answers its health check.
struct HealthyHost {
  HealthyHost();
  std::string url() const { return "http://127.0.0.1:" + std::to_string(backend.port()); }
  standins::BackendStandIn backend;
};

// "[LEVEL] [TAG] message" lines of the log ring since the last clear.
std::vector<std::string> loggedLines();
bool logged(const std::string& line);
size_t loggedCount(const std::string& contains);
// The lines of one tag, in order.
std::vector<std::string> linesTagged(const std::string& tag);

}  // namespace qirvo::services::test

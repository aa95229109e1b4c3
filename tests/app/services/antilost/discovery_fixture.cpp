/*
 * Gives the discovery tests cached keys, one running library and small builders for DNS answers,
 * routes and replies, so that a test can script a whole discovery on loopback. The sealing helpers
 * and the context's opener draw on the same cached key pairs, which is why a handler can open what
 * a test sealed. The library starts when it is first asked for, and a registered test environment
 * lets go of it after the last test. The log helpers read the shared log ring without clearing it,
 * so a test that counts lines has to clear it beforehand.
 */
#include "tests/app/services/antilost/discovery_fixture.h"

#include <gtest/gtest.h>

#include "app/shell/logging/memory_log_output.h"
#include "app/shell/sensitive/unsafe_box.h"
#include "app/services/vuvadar/vuvadar_bindings.h"
#include "app/services/vuvadar/vuvadar_bridge_codec.h"
#include "tests/app/config/wait_task.h"
#include "tools/standins/sealing/seal_for_app.h"

namespace qirvo::services::test {

using standins::ScenarioJson;
using standins::ScriptedReply;

// The other pair's private half is dropped when the lambda returns, so what is sealed for the
// stranger stays closed to the opener made here.
const DiscoveryKeys& discoveryKeys() {
  static const DiscoveryKeys keys = [] {
    const standins::StandInKeyPair app = standins::makeStandInKeyPair();
    const standins::StandInKeyPair other = standins::makeStandInKeyPair();
    const auto q = [](const std::string& s) { return QString::fromStdString(s); };
    return DiscoveryKeys{shell::UnsafeBox::fromJwk(q(app.privateJwk), q(other.publicJwk)), app.publicJwk,
                         other.publicJwk};
  }();
  return keys;
}

std::string sealedStd(const std::string& json) { return standins::sealForApp(discoveryKeys().appPublicJwk, json); }
QString sealed(const std::string& json) { return QString::fromStdString(sealedStd(json)); }
std::string sealedForStranger(const std::string& json) {
  return standins::sealForApp(discoveryKeys().strangerPublicJwk, json);
}

namespace {

// Handed out by reference so that libraryService can fill the holder and the environment's
// TearDown can empty the same one.
std::shared_ptr<VuvaDarService>& sharedService() {
  static std::shared_ptr<VuvaDarService> service;
  return service;
}

// The service goes when the tests are over, inside main: left to static
// destruction it would stop the library's threads after the log ring and the
// library's own statics they write to are gone.
class LibraryServiceRelease : public ::testing::Environment {
 public:
  // Drops the holder's reference first, then takes back the two settings made before the start.
  // Anyone still keeping a copy of the pointer would keep the service alive past this point.
  void TearDown() override {
    sharedService().reset();
    qunsetenv(kVuvaDarPathVariable);
    setBridgeSecretForTesting(std::nullopt);
  }
};
// Runs during static initialization, so the environment is known before the tests start.
// GoogleTest takes ownership of it, hence the bare new.
[[maybe_unused]] const auto* const kRelease = ::testing::AddGlobalTestEnvironment(new LibraryServiceRelease);

}  // namespace

std::shared_ptr<VuvaDarService> libraryService() {
  auto& service = sharedService();
  // If the start throws, the holder stays empty and the next caller tries again.
  if (!service) {
    setBridgeSecretForTesting("000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0");
    qputenv(kVuvaDarPathVariable, CORVEL_TESTING_LIBRARY);
    auto started = config::test::waitOrThrow(VuvaDarService::initialize([](auto, auto&, auto&) {}));
    // The cast checks nothing at run time, so initialize has to hand back a real VuvaDarService.
    service = std::static_pointer_cast<VuvaDarService>(started);
  }
  return service;
}

DiscoverySettings testSettings() {
  DiscoverySettings s;
  const std::chrono::milliseconds second{1000};
  s.selectorConnectTimeout = s.selectorReceiveTimeout = second;
  s.healthConnectTimeout = s.healthReceiveTimeout = second;
  s.fetchConnectTimeout = s.fetchReceiveTimeout = second;
  s.dohConnectTimeout = s.dohReceiveTimeout = second;
  s.publicDohServers = {};
  s.allowLoopbackHttp = true;
  return s;
}

AntiLostContext testContext(DiscoverySettings settings) {
  return AntiLostContext{kBuiltInKey, libraryService(), discoveryKeys().opener, std::move(settings)};
}

// A value of 600 characters gives segments of 255, 255 and 90, parted by one space. An empty value
// gives an empty string, not a pair of quotes. Nothing is escaped, so the value must hold no quote
// of its own.
std::string quotedSegments(const std::string& value) {
  std::string out;
  for (size_t at = 0; at < value.size(); at += 255) {
    if (!out.empty()) out += ' ';
    out += '"' + value.substr(at, 255) + '"';
  }
  return out;
}

// The TXT record (type 16) comes after the extra entries, so a reader that takes the first entry
// unseen would fail. Its name is the same whatever domain was asked for.
ScenarioJson txtAnswer(const std::string& value, std::vector<ScenarioJson> before) {
  ScenarioJson answer = ScenarioJson::array();
  for (auto& entry : before) answer.push_back(std::move(entry));
  answer.push_back({{"name", "d.example."}, {"type", 16}, {"TTL", 60}, {"data", quotedSegments(value)}});
  return {{"Status", 0}, {"Answer", answer}};
}

standins::ScenarioRoute route(std::string name, std::string method, std::string path,
                              std::vector<ScriptedReply> replies, std::map<std::string, std::string> query) {
  standins::ScenarioRoute r;
  r.name = std::move(name);
  r.match.method = std::move(method);
  r.match.path = std::move(path);
  r.match.query = std::move(query);
  r.replies = std::move(replies);
  return r;
}

ScriptedReply jsonReply(const ScenarioJson& body, std::string contentType) {
  ScriptedReply r = ScriptedReply::json(200, body);
  r.contentType = std::move(contentType);
  return r;
}

HealthyHost::HealthyHost() { backend.addRoute(route("health", "GET", "/healthcheck", {ScriptedReply::text(200, "ok")})); }

std::vector<std::string> loggedLines() {
  std::vector<std::string> out;
  // Entries without a level are left out. The text is cut before the first bracket that follows a
  // space: "10:15 [INFO] [X] hi" gives "[INFO] [X] hi". Without such a bracket the whole text is
  // kept.
  for (const auto& e : shell::viewerLogBuffer().entries()) {
    if (!e.level) continue;
    const qsizetype at = e.text.indexOf(" [");
    out.push_back((at < 0 ? e.text : e.text.mid(at + 1)).toStdString());
  }
  return out;
}

bool logged(const std::string& line) {
  for (const auto& l : loggedLines())
    if (l == line) return true;
  return false;
}

// Counts lines, not occurrences: a line that holds the text twice counts once.
size_t loggedCount(const std::string& contains) {
  size_t n = 0;
  for (const auto& l : loggedLines())
    if (l.find(contains) != std::string::npos) ++n;
  return n;
}

std::vector<std::string> linesTagged(const std::string& tag) {
  std::vector<std::string> out;
  for (const auto& l : loggedLines())
    if (l.find("] [" + tag + "] ") != std::string::npos) out.push_back(l);
  return out;
}

}  // namespace qirvo::services::test

#pragma once
// The stand-in backend: the service's API, the feature-flag service, the
// crash-report collector, managed assets and domain discovery answered from a
// scenario, on the shared routed server, with a journal of every request.
//
//   BackendStandIn backend(loadScenarioFile("scenario.json"));
//   backend.addRoute({"me", {"GET", "/api/v2/me"}, {ScriptedReply::json(401, {...})}});
//   ... requests to backend.url("/api/v2/me") ...
//   backend.journal()  // what arrived, which route served it, which reply
//
// Routes are tried in order; the first whose match takes the request serves its
// next reply. A request no route takes gets 404 "not found". Routes may be
// changed while the server runs; a route that is replaced starts its replies
// again from the first.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/standins/http/backend_scenario.h"
#include "tools/standins/http/routed_http_server.h"

namespace qirvo::standins {

struct JournalEntry {
  std::int64_t atMs = 0;  // since the stand-in started
  HttpRequest request;
  std::string route;  // the name of the route that served it; "" for none
  int reply = -1;     // the index of the reply in that route's list; -1 for none
  int status = 404;

  ScenarioJson toJson() const;
};

class BackendStandIn {
 public:
  struct Options {
    RoutedHttpServerOptions server;
    std::filesystem::path journalFile;  // when set, one JSON line per request
  };

  explicit BackendStandIn(Scenario scenario = {});
  BackendStandIn(Scenario scenario, Options options);  // throws std::runtime_error when it cannot listen
  ~BackendStandIn();
  BackendStandIn(const BackendStandIn&) = delete;
  BackendStandIn& operator=(const BackendStandIn&) = delete;

  // Route changes, safe while requests are served.
  void setScenario(Scenario scenario);
  void addRoute(ScenarioRoute route);    // after the others
  void prependRoute(ScenarioRoute route);  // before the others
  // Replaces the route of that name (its replies start again); false when none has it.
  bool replaceRoute(ScenarioRoute route);
  bool removeRoute(const std::string& name);

  uint16_t port() const { return server_.port(); }
  std::string url(const std::string& path = "/") const { return server_.url(path); }

  std::vector<JournalEntry> journal() const;
  std::vector<JournalEntry> journalFor(const std::string& routeName) const;
  void clearJournal();
  // Blocks until the journal holds n entries (false after the timeout).
  bool waitForRequests(size_t n, std::chrono::milliseconds timeout) const;

 private:
  struct LiveRoute {
    ScenarioRoute route;
    size_t served = 0;
  };
  HttpReply answer(const HttpRequest& request);

  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<LiveRoute> routes_;
  std::vector<JournalEntry> journal_;
  std::ofstream journalFile_;
  RoutedHttpServer server_;  // last: it stops (joining its threads) before the rest goes
};

}  // namespace qirvo::standins

/*
 * Answers each request from an ordered list of live routes and records it in a journal. The server
 * hands requests to answer, which picks a reply under the mutex, builds it with the lock released,
 * then takes the lock again to journal it and wakes waiters. The same mutex guards the routes,
 * their served counters and the journal, so routes can be changed between requests. Each route
 * change that puts in a route starts its counter at 0; the journal is left alone.
 */
#include "tools/standins/http/backend_standin.h"

#include <algorithm>
#include <stdexcept>

namespace qirvo::standins {

// The body is dumped with invalid UTF-8 replaced and parsed back, so such bytes appear as U+FFFD
// in the entry.
ScenarioJson JournalEntry::toJson() const {
  ScenarioJson headers = ScenarioJson::object();
  for (const auto& [name, value] : request.headers) headers[name] = value;
  // Bodies may be binary: the journal stays valid JSON either way.
  const std::string body = ScenarioJson(request.body).dump(-1, ' ', false, ScenarioJson::error_handler_t::replace);
  return ScenarioJson{{"atMs", atMs},
                      {"method", request.method},
                      {"target", request.target},
                      {"headers", headers},
                      {"body", ScenarioJson::parse(body)},
                      {"route", route},
                      {"reply", reply},
                      {"status", status}};
}

BackendStandIn::BackendStandIn(Scenario scenario) : BackendStandIn(std::move(scenario), Options{}) {}

BackendStandIn::BackendStandIn(Scenario scenario, Options options) : server_(options.server) {
  if (!options.journalFile.empty()) {
    // Opened for appending, so earlier runs' lines stay.
    journalFile_.open(options.journalFile, std::ios::app);
    if (!journalFile_) throw std::runtime_error("stand-in backend: cannot write " + options.journalFile.string());
  }
  setScenario(std::move(scenario));
  // "*": also the absolute targets a proxy sends its upstream.
  server_.route("*", "*", [this](const HttpRequest& request) { return answer(request); });
}

BackendStandIn::~BackendStandIn() = default;

void BackendStandIn::setScenario(Scenario scenario) {
  std::lock_guard lock(mutex_);
  routes_.clear();
  for (auto& r : scenario.routes) routes_.push_back({std::move(r), 0});
}

void BackendStandIn::addRoute(ScenarioRoute route) {
  std::lock_guard lock(mutex_);
  routes_.push_back({std::move(route), 0});
}

void BackendStandIn::prependRoute(ScenarioRoute route) {
  std::lock_guard lock(mutex_);
  routes_.insert(routes_.begin(), {std::move(route), 0});
}

// Only the first route of that name is replaced, and it keeps its place in the order; removeRoute
// drops all of that name.
bool BackendStandIn::replaceRoute(ScenarioRoute route) {
  std::lock_guard lock(mutex_);
  for (auto& live : routes_) {
    if (live.route.name != route.name) continue;
    live = {std::move(route), 0};
    return true;
  }
  return false;
}

bool BackendStandIn::removeRoute(const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto before = routes_.size();
  std::erase_if(routes_, [&](const LiveRoute& r) { return r.route.name == name; });
  return routes_.size() != before;
}

HttpReply BackendStandIn::answer(const HttpRequest& request) {
  JournalEntry entry;
  entry.atMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count();
  entry.request = request;
  std::optional<ScriptedReply> chosen;
  {
    std::lock_guard lock(mutex_);
    for (auto& live : routes_) {
      if (!live.route.match.matches(request)) continue;
      entry.route = live.route.name;
      const size_t count = live.route.replies.size();
      // Counted under the lock, so two simultaneous requests get successive replies.
      const size_t n = live.served++;
      if (count > 0 && (n < count || live.route.then != AfterLastReply::notFound)) {
        // With three replies, the fifth request has n = 4: cycle gives index 1, repeat gives 2.
        // Under notFound it gets a 404, journaled with the route's name but reply -1.
        const size_t index = n < count ? n : live.route.then == AfterLastReply::cycle ? n % count : count - 1;
        entry.reply = static_cast<int>(index);
        chosen = live.route.replies[index];
      }
      // A route that has run out still takes the request; later routes are not tried.
      break;
    }
  }
  // A body file is read outside the lock: a large one must not hold up other requests.
  const HttpReply reply = chosen ? chosen->toHttpReply() : HttpReply{404, "not found"};
  entry.status = reply.status;
  {
    // Journaled before the reply is returned, so a client that has its answer finds the entry.
    // Entries stand in the order they finish here, which may differ from atMs.
    std::lock_guard lock(mutex_);
    if (journalFile_.is_open()) journalFile_ << entry.toJson().dump() << '\n' << std::flush;
    journal_.push_back(std::move(entry));
  }
  changed_.notify_all();
  return reply;
}

std::vector<JournalEntry> BackendStandIn::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

std::vector<JournalEntry> BackendStandIn::journalFor(const std::string& routeName) const {
  std::vector<JournalEntry> out;
  // journal() locks and copies by itself; holding the non-recursive mutex here would deadlock.
  for (auto& e : journal())
    if (e.route == routeName) out.push_back(std::move(e));
  return out;
}

void BackendStandIn::clearJournal() {
  std::lock_guard lock(mutex_);
  // Empties the list in memory only; the journal file keeps its lines.
  journal_.clear();
}

bool BackendStandIn::waitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts entries since the last clearJournal, and returns at once if there are already enough.
  return changed_.wait_for(lock, timeout, [&] { return journal_.size() >= n; });
}

}  // namespace qirvo::standins

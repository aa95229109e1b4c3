// The stand-in backend: which route takes a request, the reply sequence of a
// route, the faults it can play, its journal, route changes while it runs, and
// the standalone program reading a scenario file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/platform/spawn.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/standins/http/raw_exchange.h"
#include "tools/standins/http/backend_standin.h"

namespace qirvo::standins {
namespace {

using namespace std::chrono_literals;
using test::bodyOf;
using test::rawExchange;
using test::statusLineOf;
using Json = ScenarioJson;

// Asking for Connection: close makes the server hang up after its reply. rawExchange reads until
// the close, so on a kept connection every call would wait out the read limit first.
std::string get(uint16_t port, const std::string& target) {
  return rawExchange(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
}

std::string post(uint16_t port, const std::string& target, const std::string& body) {
  return rawExchange(port, "POST " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::string header(const std::string& response, const std::string& name) {
  const std::string head = response.substr(0, response.find("\r\n\r\n"));
  const size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "<none>";
  // Skips the line break before the name and the colon and space after it, four characters in all.
  // For "X-Trace" the value starts 11 past the match.
  const size_t from = at + name.size() + 4;
  // The last header has no line break after it, because the head was cut before the blank line.
  // The find then gives npos, the count stays huge, and substr stops at the end of the head.
  return head.substr(from, head.find("\r\n", from) - from);
}

ScenarioRoute route(std::string name, std::string method, std::string path, std::vector<ScriptedReply> replies,
                    std::map<std::string, std::string> query = {}) {
  ScenarioRoute r;
  r.name = std::move(name);
  r.match.method = std::move(method);
  r.match.path = std::move(path);
  r.match.query = std::move(query);
  r.replies = std::move(replies);
  return r;
}

Scenario scenario(const char* json) { return parseScenario(Json::parse(json)); }

TEST(BackendStandIn, RoutesByMethodPathQueryAndBodyPointerFirstMatchWins) {
  BackendStandIn backend(scenario(R"({"routes": [
    {"name": "alice", "method": "POST", "path": "/login", "body": {"/user/name": "alice", "/remember": true},
     "replies": [{"text": "alice"}]},
    {"name": "any-login", "method": "POST", "path": "/login", "replies": [{"status": 401, "json": {"success": false}}]},
    {"name": "en", "method": "GET", "path": "/site/{code}", "query": {"lang": "en"}, "replies": [{"text": "en"}]},
    {"name": "site", "path": "/site/*", "replies": [{"text": "site"}]}
  ]})"));
  // The initialisers of a braced list run from left to right, so the requests go out in the order
  // of the rows. That is why the journal entries below can be checked by row number. Moving a row
  // moves the indexes.
  const struct {
    std::string response;
    std::string want;  // status line | body
  } cases[] = {
      {post(backend.port(), "/login", R"({"user":{"name":"alice"},"remember":true})"), "HTTP/1.1 200 OK | alice"},
      {post(backend.port(), "/login", R"({"user":{"name":"alice"},"remember":false})"),
       R"(HTTP/1.1 401 Unauthorized | {"success":false})"},
      {post(backend.port(), "/login", R"({"user":{"name":"alice"}})"), R"(HTTP/1.1 401 Unauthorized | {"success":false})"},
      {post(backend.port(), "/login", "not json"), R"(HTTP/1.1 401 Unauthorized | {"success":false})"},
      {get(backend.port(), "/site/a1?lang=en&x=1"), "HTTP/1.1 200 OK | en"},
      {get(backend.port(), "/site/a1?lang=ja"), "HTTP/1.1 200 OK | site"},
      {get(backend.port(), "/site/a1"), "HTTP/1.1 200 OK | site"},
      {get(backend.port(), "/login"), "HTTP/1.1 404 Not Found | not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(statusLineOf(c.response) + " | " + bodyOf(c.response), c.want);
  // The reply of "any-login" sets no content type, so this one follows from its body being given
  // as JSON.
  EXPECT_EQ(header(cases[1].response, "Content-Type"), "application/json");

  const auto journal = backend.journal();
  // Four POSTs and four GETs. The request that no route took is recorded too, so it counts here.
  ASSERT_EQ(journal.size(), 8u);
  EXPECT_EQ(journal[0].route, "alice");
  EXPECT_EQ(journal[0].request.body, R"({"user":{"name":"alice"},"remember":true})");
  EXPECT_EQ(journal[4].route, "en");
  EXPECT_EQ(journal[4].request.target, "/site/a1?lang=en&x=1");
  // A request without a route has an empty route name and -1 in place of a reply index.
  EXPECT_EQ(journal[7].route, "");
  EXPECT_EQ(journal[7].reply, -1);
  EXPECT_EQ(journal[7].status, 404);
  // The three bodies that "alice" turned down: remember is false, remember is missing, and the
  // text is not JSON. A body that does not parse just fails the pointer match and falls through to
  // the next route.
  EXPECT_EQ(backend.journalFor("any-login").size(), 3u);
}

TEST(BackendStandIn, EachRoutePlaysItsRepliesInTurnThenRepeatsCyclesOrStops) {
  BackendStandIn backend(scenario(R"({"routes": [
    {"name": "r", "path": "/r", "replies": [{"status": 503}, {"text": "b"}]},
    {"name": "c", "path": "/c", "replies": [{"text": "1"}, {"text": "2"}], "then": "cycle"},
    {"name": "o", "path": "/o", "replies": [{"text": "once"}], "then": "404"},
    {"name": "none", "path": "/none"}
  ]})"));
  // Gives one "code:body " entry for each request, in order. Each call moves the route on by n
  // replies, so a second call for the same path would go on where the first one stopped.
  auto bodies = [&](const std::string& path, int n) {
    std::string all;
    for (int i = 0; i < n; ++i) {
      const std::string r = get(backend.port(), path);
      // "HTTP/1.1 " is nine characters long, so the three from index 9 on are the status code.
      all += statusLineOf(r).substr(9, 3) + ":" + bodyOf(r) + " ";
    }
    return all;
  };
  // Without a "then" member the last reply repeats: 503 once, then "b" for every later request.
  EXPECT_EQ(bodies("/r", 4), "503: 200:b 200:b 200:b ");
  EXPECT_EQ(bodies("/c", 5), "200:1 200:2 200:1 200:2 200:1 ");
  EXPECT_EQ(bodies("/o", 2), "200:once 404:not found ");
  EXPECT_EQ(bodies("/none", 1), "404:not found ");
  const auto cycle = backend.journalFor("c");
  ASSERT_EQ(cycle.size(), 5u);
  // The journal holds the index within the route's list, not a running count. With two replies,
  // the third request is back at 0 and the fourth at 1.
  EXPECT_EQ(cycle[2].reply, 0);
  EXPECT_EQ(cycle[3].reply, 1);
  // A route that has used up its replies still takes the request, so the entry stays under "o" and
  // only the reply index turns to -1.
  EXPECT_EQ(backend.journalFor("o")[1].reply, -1);
  EXPECT_EQ(backend.journalFor("none")[0].status, 404);
}

TEST(BackendStandIn, BodiesFromTextBytesAndFilesWithHeaders) {
  qirvo::test::TempDir dir;
  // The length is given because the content starts with a zero byte, where a plain C string would
  // end at once. The hex escape stops at "g", which is no hex digit. The unnamed stream closes at
  // the end of the statement, so the file is complete before the scenario is loaded.
  std::ofstream(dir.path() / "asset.bin", std::ios::binary) << std::string("\0\x01geo", 5);
  std::ofstream(dir.path() / "profile.yaml") << "proxies:\n  - {name: \"a\"}\n";
  std::ofstream(dir.path() / "scenario.json") << R"({"routes": [
    {"path": "/text", "replies": [{"text": "hi", "contentType": "text/html", "headers": {"X-Trace": "7"}}]},
    {"path": "/bytes", "replies": [{"base64": "AAH/"}]},
    {"path": "/file", "replies": [{"file": "asset.bin"}]},
    {"path": "/gone", "replies": [{"file": "missing.bin"}]},
    {"path": "/profile", "replies": [{"json": {"data": {"id": 1}}, "jsonTexts": {"/data/profile": "profile.yaml"}}]}
  ]})";
  // The scenario names its files without a folder, and they exist only in the temporary directory,
  // so the names are looked up beside the scenario file.
  BackendStandIn backend(loadScenarioFile(dir.path() / "scenario.json"));
  const std::string text = get(backend.port(), "/text");
  EXPECT_EQ(bodyOf(text), "hi");
  EXPECT_EQ(header(text, "Content-Type"), "text/html");
  EXPECT_EQ(header(text, "X-Trace"), "7");
  // "AAH/" stands for the bytes 00 01 ff. They hold a zero and a byte that is not valid UTF-8, so
  // the body has to travel as raw bytes with a length.
  EXPECT_EQ(bodyOf(get(backend.port(), "/bytes")), std::string("\0\x01\xff", 3));
  const std::string file = get(backend.port(), "/file");
  EXPECT_EQ(bodyOf(file), std::string("\0\x01geo", 5));
  EXPECT_EQ(header(file, "Content-Type"), "application/octet-stream");
  // A missing "file" doesn't stop the scenario from loading; it shows up as a 500 when the route
  // is asked. A missing "jsonTexts" file is different: it already fails while the scenario is
  // parsed.
  EXPECT_EQ(statusLineOf(get(backend.port(), "/gone")), "HTTP/1.1 500 Internal Server Error");
  const std::string profile = get(backend.port(), "/profile");
  // Both sides are parsed first, so spacing and member order don't matter. The file's text becomes
  // one string at /data/profile, next to the "id" that was already there.
  EXPECT_EQ(Json::parse(bodyOf(profile)), Json::parse(R"({"data": {"id": 1, "profile": "proxies:\n  - {name: \"a\"}\n"}})"));
  EXPECT_EQ(header(profile, "Content-Type"), "application/json");
}

TEST(BackendStandIn, FaultsCutTheBodyLieAboutItsLengthSendItInTimedPiecesOrNeverAnswer) {
  BackendStandIn backend(scenario(R"({"routes": [
    {"path": "/cut", "replies": [{"text": "0123456789", "cutAfter": 4}]},
    {"path": "/cut0", "replies": [{"text": "0123456789", "cutAfter": 0}]},
    {"path": "/long", "replies": [{"text": "abc", "contentLength": 100}]},
    {"path": "/short", "replies": [{"text": "abcdef", "contentLength": 2}]},
    {"path": "/pieces", "replies": [{"chunks": [{"text": "ab"}, {"afterMs": 300, "base64": "Y2Q="}], "cutAfter": 3}]},
    {"path": "/hang", "replies": [{"hang": true}]}
  ]})"));
  // A false framing ends the connection, so the whole answer is what came before the close.
  const std::string cut = get(backend.port(), "/cut");
  // The cut leaves the announced length alone: 10 bytes are promised and 4 arrive.
  EXPECT_EQ(header(cut, "Content-Length"), "10");
  EXPECT_EQ(bodyOf(cut), "0123");
  // Zero is a real cut, before the first body byte, and not the same as having no cut.
  EXPECT_EQ(bodyOf(get(backend.port(), "/cut0")), "");
  const std::string lying = get(backend.port(), "/long");
  EXPECT_EQ(header(lying, "Content-Length"), "100");
  EXPECT_EQ(header(lying, "Connection"), "close");
  EXPECT_EQ(bodyOf(lying), "abc");
  // rawExchange doesn't interpret Content-Length, so it shows all six bytes that were sent
  // although the head announces two.
  EXPECT_EQ(bodyOf(get(backend.port(), "/short")), "abcdef");
  EXPECT_EQ(header(get(backend.port(), "/short"), "Content-Length"), "2");

  // Keep-alive: a false length closes even when the client asked to keep the connection.
  const std::string kept =
      rawExchange(backend.port(), "GET /long HTTP/1.1\r\n\r\nGET /long HTTP/1.1\r\nConnection: close\r\n\r\n");
  // The search starts at 1 to pass over the first status line. Any further match would be an
  // answer to the second request on the same connection.
  EXPECT_EQ(kept.find("HTTP/1.1", 1), std::string::npos) << kept;
  // One request each for /cut and /cut0, two for /short, and two for /long, of which the last is
  // the first half of the pair above. The second half was never taken up.
  EXPECT_EQ(backend.journal().size(), 6u);

  // The pieces arrive apart: what a reader sees first is the head and the first piece.
  std::string first;
  {
    // A socket of its own is needed here, because rawExchange returns everything joined and can't
    // tell what came first.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(backend.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string request = "GET /pieces HTTP/1.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
      // Keeps what the first read brought. The 300 ms pause before the second piece is what holds
      // "cd" back from it.
      if (first.empty()) first.assign(buf, static_cast<size_t>(n));
      all.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    EXPECT_EQ(bodyOf(first), "ab");
    // The cut counts across the pieces: "ab" and "cd" make four bytes, of which three are sent, so
    // the second piece ends after "c". The announced length below is still the full 4.
    EXPECT_EQ(bodyOf(all), "abc");
    EXPECT_EQ(header(all, "Content-Length"), "4");
  }

  // A hanging route answers nothing; the client gives up first.
  EXPECT_EQ(rawExchange(backend.port(), "GET /hang HTTP/1.1\r\n\r\n", 300ms), "");
}

TEST(BackendStandIn, AReplysTimingAndFaultsReachTheServer) {
  // Checks the conversion on its own, without a server, so the delays can be compared as values
  // and nobody has to wait for them.
  const HttpReply r = parseScriptedReply(Json::parse(R"({"status": 206, "delayMs": 250, "close": true,
      "chunks": [{"text": "a"}, {"afterMs": 40, "base64": "Yg=="}], "cutAfter": 1, "contentLength": 9})"))
                          .toHttpReply();
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.delay, 250ms);
  EXPECT_TRUE(r.close);
  EXPECT_FALSE(r.hang);
  ASSERT_EQ(r.chunks.size(), 2u);
  EXPECT_EQ(r.chunks[0].after, 0ms);
  EXPECT_EQ(r.chunks[1].after, 40ms);
  // The full body is joined from the pieces before any cut is applied, so it is "ab" although
  // cutAfter is 1.
  EXPECT_EQ(r.fullBody(), "ab");
  EXPECT_EQ(r.cutAfter, 1u);
  EXPECT_EQ(r.contentLength, 9u);
  const HttpReply plain = parseScriptedReply(Json::parse(R"({"hang": true})")).toHttpReply();
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.delay, 0ms);
  EXPECT_TRUE(plain.hang);
  // An unset cut or length must stay empty rather than become 0, since 0 would mean a cut before
  // the first byte.
  EXPECT_EQ(plain.cutAfter, std::nullopt);
  EXPECT_EQ(plain.contentLength, std::nullopt);
}

TEST(BackendStandIn, RoutesChangeWhileItRuns) {
  BackendStandIn backend;
  EXPECT_EQ(statusLineOf(get(backend.port(), "/me")), "HTTP/1.1 404 Not Found");
  backend.addRoute(route("me", "GET", "/me", {ScriptedReply::text(200, "one"), ScriptedReply::text(200, "two")}));
  EXPECT_EQ(bodyOf(get(backend.port(), "/me")), "one");
  // Placed in front, this route wins for v=2 over "me", which would match the same path without
  // asking for a query.
  backend.prependRoute(route("first", "*", "/me", {ScriptedReply::json(200, Json{{"v", 2}})}, {{"v", "2"}}));
  EXPECT_EQ(bodyOf(get(backend.port(), "/me?v=2")), R"({"v":2})");
  // The request that "first" answered didn't move "me" on, so "me" now gives its second reply.
  EXPECT_EQ(bodyOf(get(backend.port(), "/me")), "two");
  // A replaced route starts its replies again.
  EXPECT_TRUE(
      backend.replaceRoute(route("me", "GET", "/me", {ScriptedReply::text(201, "new"), ScriptedReply::text(200, "after")})));
  EXPECT_EQ(bodyOf(get(backend.port(), "/me")), "new");
  // Replacing goes by name, and false reports that no route has it.
  EXPECT_FALSE(backend.replaceRoute(route("nobody", "*", "/*", {})));
  EXPECT_TRUE(backend.removeRoute("me"));
  EXPECT_FALSE(backend.removeRoute("me"));
  EXPECT_EQ(statusLineOf(get(backend.port(), "/me")), "HTTP/1.1 404 Not Found");
  backend.setScenario(scenario(R"({"routes": [{"path": "/*", "replies": [{"text": "all"}]}]})"));
  // The query v=2 used to be answered by "first". Getting "all" shows that a new scenario replaces
  // the earlier routes instead of adding to them.
  EXPECT_EQ(bodyOf(get(backend.port(), "/me?v=2")), "all");
  backend.clearJournal();
  EXPECT_TRUE(backend.journal().empty());
}

TEST(BackendStandIn, AScenarioFaultNamesTheMember) {
  // Each row pairs a faulty scenario with a part of the message it must cause. Most of these parts
  // hold the path to the faulty member, so a scenario's writer can find it. Routes without a name
  // appear as "(unnamed)".
  const struct {
    const char* json;
    const char* says;
  } cases[] = {
      {R"({"routes": {}})", "top level"},
      {R"({"routes": [{"name": "a", "replies": [{"status": "200"}]}]})", "reply.status: wrong type"},
      {R"({"routes": [{"name": "a", "then": "again"}]})", "route a.then"},
      {R"({"routes": [{"name": "a", "body": {"no-slash": 1}}]})", "not a JSON pointer: no-slash"},
      {R"({"routes": [{"query": {"a": 1}}]})", "route (unnamed).query.a"},
      {R"({"routes": [{"replies": [{"base64": "a*=="}]}]})", "reply.base64: not base64"},
      {R"({"routes": [{"replies": [{"headers": {"X": 1}}]}]})", "reply.headers.X"},
      {R"({"routes": [{"replies": [{"json": {}, "jsonTexts": {"/a": 1}}]}]})", "reply.jsonTexts./a: not a file name"},
      {R"({"routes": [{"replies": [{"json": {}, "jsonTexts": {"a": "f"}}]}]})", "not a JSON pointer into the body: a"},
      {R"({"routes": [{"replies": [{"json": {"a": 1}, "jsonTexts": {"/a/b": "f"}}]}]})", "into the body: /a/b"},
      {R"({"routes": [{"replies": [{"json": {}, "jsonTexts": {"/a": "no-such-file"}}]}]})", "cannot read"},
  };
  for (const auto& c : cases) {
    try {
      parseScenario(Json::parse(c.json));
      // Reached only when the faulty scenario was accepted. It records the failure and lets the
      // remaining rows run.
      ADD_FAILURE() << c.json;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(BackendStandInProgram, ServesAScenarioFileAndJournalsUntilTerminated) {
  qirvo::test::TempDir dir;
  std::ofstream(dir.path() / "scenario.json")
      << R"({"routes": [{"name": "health", "path": "/healthcheck", "replies": [{"text": "ok"}]}]})";
  const std::string program = std::string(std::getenv("QIRVO_BIN_DIR")) + "/qirvo-standin-backend";
  const auto urlFile = dir.path() / "url", journal = dir.path() / "journal.jsonl";
  const pid_t pid = platform::spawnChild({program, "--scenario", (dir.path() / "scenario.json").string(), "--journal",
                                            journal.string(), "--url-file", urlFile.string()});
  ASSERT_GT(pid, 0);
  // The URL file is the sign that the program is up. The wait gives it at most 500 times 10 ms,
  // about five seconds.
  for (int i = 0; i < 500 && !std::filesystem::exists(urlFile); ++i) std::this_thread::sleep_for(10ms);
  std::string url;
  std::ifstream(urlFile) >> url;
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test.
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  // The port follows the last colon; the first one belongs to "http:".
  const auto port = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  EXPECT_EQ(bodyOf(get(port, "/healthcheck")), "ok");
  EXPECT_EQ(statusLineOf(get(port, "/other")), "HTTP/1.1 404 Not Found");
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by the signal itself would make WIFEXITED false, so this asks for an orderly end with
  // code 0. Having waited for that end, the test can read the journal below as finished.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::ifstream lines(journal);
  std::vector<Json> entries;
  for (std::string line; std::getline(lines, line);) entries.push_back(Json::parse(line));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["route"], "health");
  EXPECT_EQ(entries[0]["target"], "/healthcheck");
  EXPECT_EQ(entries[1]["status"], 404);

  // Started by a script that then becomes another program, it ends with that program.
  const auto pidFile = dir.path() / "pid";
  const pid_t script = platform::spawnChild(
      {"/bin/bash", "-c", "\"$0\" --scenario \"$1\" --exit-with-parent $$ & echo $! > \"$2\"; exec sleep 0.3", program,
       (dir.path() / "scenario.json").string(), pidFile.string()});
  ::waitpid(script, &status, 0);
  pid_t backend = 0;
  std::ifstream(pidFile) >> backend;
  ASSERT_GT(backend, 0);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = ::kill(backend, 0) != 0;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);

  // A scenario that does not read ends the program at once, with the reason.
  std::ofstream(dir.path() / "bad.json") << "{";
  const pid_t bad = platform::spawnChild({program, "--scenario", (dir.path() / "bad.json").string()});
  ::waitpid(bad, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

}  // namespace
}  // namespace qirvo::standins

#pragma once
// What the stand-in backend answers: routes that match a request by method,
// path, query parameters, request headers and values inside a JSON body, each with the replies
// it gives in turn. Read from a scenario file (JSON) or built by a test.
//
//   {"routes": [{"name": "login", "method": "POST", "path": "/api/v2/login",
//                "query": {"lang": "en"}, "body": {"/user/name": "alice"},
//                "headers": {"Authorization": "Bearer t1"},
//                "replies": [{"status": 503, "delayMs": 200},
//                            {"json": {"success": true}, "headers": {"X-Trace": "1"}}],
//                "then": "repeat"}]}
//
// A reply's body is one of "text", "json" (written compactly, content type
// application/json), "base64" (bytes) or "file" (read when the reply is sent;
// relative to the scenario file); "jsonTexts" {"<JSON pointer>": "<file>"} puts
// each file's text (relative to the scenario file, read with the scenario) into
// the "json" body at that pointer, so a long text such as a profile stays a
// readable file of its own. Faults: "delayMs" before anything is sent,
// "chunks" [{"afterMs": n, "text"|"base64": ...}] in place of the body, "cutAfter"
// body bytes, "contentLength" (a false length), "hang", "close".
// "then" says what follows the last reply: "repeat" it (the default), "cycle"
// from the first, or "404".
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/standins/http/routed_http_server.h"

namespace qirvo::standins {

using ScenarioJson = nlohmann::ordered_json;

struct ScriptedReply {
  int status = 200;
  std::string contentType = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::filesystem::path> bodyFile;  // read at reply time, in place of body
  std::chrono::milliseconds delay{0};
  std::vector<HttpReply::Chunk> chunks;
  std::optional<size_t> cutAfter;
  std::optional<size_t> contentLength;
  bool hang = false;
  bool close = false;

  static ScriptedReply text(int status, std::string body);
  static ScriptedReply json(int status, const ScenarioJson& body);
  // The reply on the wire; a body file that cannot be read gives a 500.
  HttpReply toHttpReply() const;
};

struct RouteMatch {
  std::string method = "*";  // or "GET", ...
  std::string path = "/*";   // the routed server's patterns: exact, "{name}" segments, "prefix*"
  std::map<std::string, std::string> query = {};  // each parameter present with this value
  std::vector<std::pair<std::string, ScenarioJson>> bodyPointers = {};  // JSON pointer -> equal value
  std::map<std::string, std::string> headers = {};  // each header (name in any case) present with this value

  bool matches(const HttpRequest& request) const;
};

enum class AfterLastReply { repeat, cycle, notFound };

struct ScenarioRoute {
  std::string name;
  RouteMatch match;
  std::vector<ScriptedReply> replies;
  AfterLastReply then = AfterLastReply::repeat;
};

struct Scenario {
  std::vector<ScenarioRoute> routes;
};

// Throws std::invalid_argument naming the faulty member. `baseDir` anchors
// relative body files.
Scenario parseScenario(const ScenarioJson& json, const std::filesystem::path& baseDir = {});
Scenario loadScenarioFile(const std::filesystem::path& file);
ScenarioRoute parseScenarioRoute(const ScenarioJson& json, const std::filesystem::path& baseDir = {});
ScriptedReply parseScriptedReply(const ScenarioJson& json, const std::filesystem::path& baseDir = {});

}  // namespace qirvo::standins

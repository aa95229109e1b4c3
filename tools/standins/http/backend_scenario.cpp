/*
 * Turns scenario JSON into routes with scripted replies, decides whether a request fits a route,
 * and converts a scripted reply into the server's own reply type. Loading runs from the file
 * through parseScenario and parseScenarioRoute down to parseScriptedReply, with the scenario
 * file's directory passed along to anchor relative paths. Mistakes in the JSON's structure are
 * reported at load time by fail, with the place in the text, so that a bad scenario stops before
 * it serves anything. Which reply is next is not tracked here; the parsed routes hold no counters.
 */
#include "tools/standins/http/backend_scenario.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qirvo::standins {
namespace {

using Json = ScenarioJson;

[[noreturn]] void fail(const std::string& where, const std::string& why) {
  throw std::invalid_argument("scenario: " + where + ": " + why);
}

// Collects six bits per character and emits a byte once eight are there. For "TQ==", 19 and 16
// make the 12 bits 1232; 1232 >> 4 is 77, 'M', and the 4 bits left over are dropped. Padding may
// be missing, but line breaks and spaces are refused.
std::string decodeBase64(const std::string& text, const std::string& where) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] != '='; ++i) {
    const size_t v = alphabet.find(text[i]);
    if (v == std::string::npos) fail(where, "not base64");
    // Old bits run off the top of the unsigned value harmlessly, since at most the lowest 12 are
    // still needed.
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  // After the first '=' only more '=' may follow, so data behind the padding is an error and is
  // not silently cut off.
  for (; i < text.size(); ++i)
    if (text[i] != '=') fail(where, "not base64");
  return out;
}

// A null member counts as missing and gives the fallback. Only conversions the JSON library
// refuses are errors: a text for an int fails, while 1.5 read as an int becomes 1.
template <class T>
T member(const Json& object, const char* key, const std::string& where, T fallback) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  try {
    return it->get<T>();
  } catch (const Json::exception&) {
    fail(where + "." + key, "wrong type");
  }
}

// "text" or "base64" of a reply or a chunk.
std::optional<std::string> bytesOf(const Json& object, const std::string& where) {
  if (object.contains("text")) return member<std::string>(object, "text", where, "");
  if (object.contains("base64")) return decodeBase64(member<std::string>(object, "base64", where, ""), where + ".base64");
  return std::nullopt;
}

// Throws std::runtime_error when the file cannot be opened. toHttpReply turns that into a 500,
// parseScriptedReply into an error naming the pointer, and loadScenarioFile lets it through.
std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace

ScriptedReply ScriptedReply::text(int status, std::string body) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

ScriptedReply ScriptedReply::json(int status, const ScenarioJson& body) {
  ScriptedReply r;
  r.status = status;
  r.contentType = "application/json";
  r.body = body.dump();
  return r;
}

HttpReply ScriptedReply::toHttpReply() const {
  HttpReply r(status, body, contentType);
  // The file is read anew for each reply, so an edit shows in the next one. On failure the 500
  // goes out without the scripted headers, delay or faults, as those are copied only further down.
  if (bodyFile) {
    try {
      r.body = readFile(*bodyFile);
    } catch (const std::exception& e) {
      return HttpReply(500, std::string("stand-in: ") + e.what());
    }
  }
  r.headers = headers;
  r.delay = delay;
  r.chunks = chunks;
  r.cutAfter = cutAfter;
  r.contentLength = contentLength;
  r.hang = hang;
  r.close = close;
  return r;
}

// All conditions must hold; parameters and headers the route does not mention are ignored. The
// body is parsed last, and only when the route has body pointers, so other routes also take bodies
// that are not JSON.
bool RouteMatch::matches(const HttpRequest& request) const {
  if (method != "*" && method != request.method) return false;
  std::map<std::string, std::string> params;
  if (!matchRoutePath(path, request.path, params)) return false;
  for (const auto& [name, value] : query) {
    auto it = request.query.find(name);
    if (it == request.query.end() || it->second != value) return false;
  }
  for (const auto& [name, value] : headers) {
    // The request's headers are looked up by lower-case name, so the scenario's spelling is folded
    // first; the value must still match exactly.
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = request.headers.find(lower);
    if (it == request.headers.end() || it->second != value) return false;
  }
  if (bodyPointers.empty()) return true;
  // Parsing without exceptions: a malformed body yields a discarded value and thus no match.
  const Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded()) return false;
  for (const auto& [pointer, value] : bodyPointers) {
    const Json::json_pointer p(pointer);
    // contains comes first because at throws when the pointer leads nowhere.
    if (!body.contains(p) || body.at(p) != value) return false;
  }
  return true;
}

// If several body members are given, "json" wins over "text", then "base64", then "file"; the
// others are ignored. "jsonTexts" is looked at only together with "json".
ScriptedReply parseScriptedReply(const Json& json, const std::filesystem::path& baseDir) {
  const std::string where = "reply";
  if (!json.is_object()) fail(where, "not an object");
  ScriptedReply r;
  r.status = member<int>(json, "status", where, 200);
  if (json.contains("json")) {
    Json body = json.at("json");
    if (auto it = json.find("jsonTexts"); it != json.end()) {
      if (!it->is_object()) fail(where + ".jsonTexts", "not an object of JSON pointers");
      for (const auto& [pointer, file] : it->items()) {
        if (!file.is_string()) fail(where + ".jsonTexts." + pointer, "not a file name");
        const std::filesystem::path path = file.get<std::string>();
        Json* slot = nullptr;
        try {
          // Indexing by pointer creates a missing object member, so "/data/profile" need not have
          // a placeholder in the body. It throws when the path runs through a plain value such as
          // a number.
          slot = &body[Json::json_pointer(pointer)];
        } catch (const Json::exception&) {
          fail(where + ".jsonTexts", "not a JSON pointer into the body: " + pointer);
        }
        try {
          *slot = readFile(path.is_absolute() ? path : baseDir / path);
        } catch (const std::runtime_error& e) {
          fail(where + ".jsonTexts." + pointer, e.what());
        }
      }
    }
    // Dumped only after the files are in place, so their quotes and line breaks are escaped as
    // JSON text.
    r.body = body.dump();
    r.contentType = "application/json";
  } else if (auto bytes = bytesOf(json, where)) {
    r.body = *bytes;
  } else if (json.contains("file")) {
    const std::filesystem::path file = member<std::string>(json, "file", where, "");
    // Only the path is settled here; a missing file does not fail the load but shows when the
    // reply is sent.
    r.bodyFile = file.is_absolute() ? file : baseDir / file;
    r.contentType = "application/octet-stream";
  }
  // Comes after the body so that an explicit "contentType" overrides the one the body's kind has
  // set.
  r.contentType = member<std::string>(json, "contentType", where, r.contentType);
  if (auto it = json.find("headers"); it != json.end()) {
    if (!it->is_object()) fail(where + ".headers", "not an object");
    for (const auto& [name, value] : it->items()) {
      if (!value.is_string()) fail(where + ".headers." + name, "not a text");
      r.headers.emplace_back(name, value.get<std::string>());
    }
  }
  r.delay = std::chrono::milliseconds(member<int>(json, "delayMs", where, 0));
  if (auto it = json.find("chunks"); it != json.end()) {
    if (!it->is_array()) fail(where + ".chunks", "not a list");
    for (const auto& c : *it) {
      if (!c.is_object()) fail(where + ".chunks", "an entry is not an object");
      // A chunk without "text" or "base64" is kept as an empty one with its wait.
      r.chunks.push_back({std::chrono::milliseconds(member<int>(c, "afterMs", where + ".chunks", 0)),
                          bytesOf(c, where + ".chunks").value_or("")});
    }
  }
  // Set only when given, because 0 is a meaningful value that must differ from no limit at all.
  if (json.contains("cutAfter")) r.cutAfter = member<size_t>(json, "cutAfter", where, 0);
  if (json.contains("contentLength")) r.contentLength = member<size_t>(json, "contentLength", where, 0);
  r.hang = member<bool>(json, "hang", where, false);
  r.close = member<bool>(json, "close", where, false);
  return r;
}

ScenarioRoute parseScenarioRoute(const Json& json, const std::filesystem::path& baseDir) {
  if (!json.is_object()) fail("route", "not an object");
  ScenarioRoute route;
  route.name = member<std::string>(json, "name", "route", "");
  // The name is read first so that later errors can say which route they are in, such as "route
  // login.query".
  const std::string where = "route " + (route.name.empty() ? std::string("(unnamed)") : route.name);
  route.match.method = member<std::string>(json, "method", where, "*");
  route.match.path = member<std::string>(json, "path", where, "/*");
  if (auto it = json.find("query"); it != json.end()) {
    if (!it->is_object()) fail(where + ".query", "not an object");
    for (const auto& [name, value] : it->items()) {
      if (!value.is_string()) fail(where + ".query." + name, "not a text");
      route.match.query[name] = value.get<std::string>();
    }
  }
  if (auto it = json.find("headers"); it != json.end()) {
    if (!it->is_object()) fail(where + ".headers", "not an object");
    for (const auto& [name, value] : it->items()) {
      if (!value.is_string()) fail(where + ".headers." + name, "not a text");
      route.match.headers[name] = value.get<std::string>();
    }
  }
  if (auto it = json.find("body"); it != json.end()) {
    if (!it->is_object()) fail(where + ".body", "not an object of JSON pointers");
    for (const auto& [pointer, value] : it->items()) {
      // Built once just to check the syntax, so that matches does not hit a malformed pointer
      // while serving a request.
      try {
        (void)Json::json_pointer(pointer);
      } catch (const Json::exception&) {
        fail(where + ".body", "not a JSON pointer: " + pointer);
      }
      route.match.bodyPointers.emplace_back(pointer, value);
    }
  }
  if (auto it = json.find("replies"); it != json.end()) {
    if (!it->is_array()) fail(where + ".replies", "not a list");
    for (const auto& r : *it) route.replies.push_back(parseScriptedReply(r, baseDir));
  }
  const std::string then = member<std::string>(json, "then", where, "repeat");
  if (then == "repeat")
    route.then = AfterLastReply::repeat;
  else if (then == "cycle")
    route.then = AfterLastReply::cycle;
  else if (then == "404")
    route.then = AfterLastReply::notFound;
  else
    fail(where + ".then", "not one of repeat, cycle, 404: " + then);
  return route;
}

Scenario parseScenario(const Json& json, const std::filesystem::path& baseDir) {
  if (!json.is_object() || !json.contains("routes") || !json.at("routes").is_array())
    fail("top level", "an object with a list \"routes\" is needed");
  Scenario s;
  // The list's order is kept, as the first matching route takes a request.
  for (const auto& r : json.at("routes")) s.routes.push_back(parseScenarioRoute(r, baseDir));
  return s;
}

Scenario loadScenarioFile(const std::filesystem::path& file) {
  const Json json = Json::parse(readFile(file), nullptr, false);
  if (json.is_discarded()) fail(file.string(), "not JSON");
  return parseScenario(json, file.parent_path());
}

}  // namespace qirvo::standins

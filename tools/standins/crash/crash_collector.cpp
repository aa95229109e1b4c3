/*
 * Answers envelope uploads through one scripted route on a loopback backend and turns the requests
 * journaled there back into envelopes. The fault given at construction, or later to setFault,
 * selects how that route replies. The backend's journal is the shared state: envelopes() parses it
 * afresh on each call, waitForEnvelopes watches its size and clear() drops it. Bodies are parsed
 * only when read, so a malformed one surfaces as an exception from envelopes().
 */
#include "tools/standins/crash/crash_collector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace qirvo::standins {

std::string CollectedItem::type() const {
  return header.contains("type") && header["type"].is_string() ? header["type"].get<std::string>() : std::string();
}

ScenarioJson CollectedItem::json() const {
  // With exceptions turned off, a payload that is not JSON yields a discarded value, which callers
  // test with is_discarded().
  return ScenarioJson::parse(payload, nullptr, false);
}

// The first match wins; the pointer refers into items, so it lasts only as long as that vector is
// unchanged.
const CollectedItem* CollectedEnvelope::item(const std::string& type) const {
  for (const auto& i : items) {
    if (i.type() == type) return &i;
  }
  return nullptr;
}

std::vector<const CollectedItem*> CollectedEnvelope::itemsOf(const std::string& type) const {
  std::vector<const CollectedItem*> out;
  for (const auto& i : items) {
    if (i.type() == type) out.push_back(&i);
  }
  return out;
}

std::string CollectedEnvelope::authValue(const std::string& key) const {
  const std::string needle = key + "=";
  size_t at = 0;
  while ((at = authHeader.find(needle, at)) != std::string::npos) {
    // The name must start the header or follow a space or comma: asking for "key" skips the match
    // inside "sentry_key=abc", because an underscore precedes it.
    if (at == 0 || authHeader[at - 1] == ' ' || authHeader[at - 1] == ',') {
      const size_t start = at + needle.size();
      const size_t end = authHeader.find(',', start);
      return authHeader.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    at += needle.size();
  }
  return {};
}

CollectedEnvelope parseEnvelope(const std::string& body) {
  CollectedEnvelope out;
  size_t pos = body.find('\n');
  if (pos == std::string::npos) pos = body.size();
  out.header = ScenarioJson::parse(body.substr(0, pos), nullptr, false);
  if (!out.header.is_object()) throw std::invalid_argument("envelope header is not a JSON object");
  // Steps over the newline if there is one; a body holding only the header ends here with no
  // items.
  pos = pos < body.size() ? pos + 1 : pos;
  while (pos < body.size()) {
    size_t end = body.find('\n', pos);
    if (end == std::string::npos) end = body.size();
    if (end == pos) {  // blank line between items
      ++pos;
      continue;
    }
    CollectedItem item;
    item.header = ScenarioJson::parse(body.substr(pos, end - pos), nullptr, false);
    if (!item.header.is_object()) throw std::invalid_argument("item header is not a JSON object");
    pos = end < body.size() ? end + 1 : end;
    // A stated length counts bytes, so the payload may itself contain newlines: length 3 takes
    // "a\nb" whole. The newline after it is optional.
    if (item.header.contains("length")) {
      if (!item.header["length"].is_number_unsigned()) throw std::invalid_argument("item length is not a count");
      const auto length = item.header["length"].get<size_t>();
      if (pos + length > body.size()) throw std::invalid_argument("item payload is shorter than its length");
      item.payload = body.substr(pos, length);
      pos += length;
      if (pos < body.size() && body[pos] == '\n') ++pos;
    } else {
      // Without a length the payload is the next line, or empty when the item header ends the
      // body.
      size_t payloadEnd = body.find('\n', pos);
      if (payloadEnd == std::string::npos) payloadEnd = body.size();
      item.payload = body.substr(pos, payloadEnd - pos);
      pos = payloadEnd < body.size() ? payloadEnd + 1 : payloadEnd;
    }
    out.items.push_back(std::move(item));
  }
  return out;
}

ScenarioRoute crashCollectorRoute(CrashCollector::Fault fault) {
  ScenarioRoute route;
  // The journal is looked up by this name, so every fault variant has to keep it.
  route.name = CrashCollector::kRouteName;
  route.match.method = "POST";
  route.match.path = "/api/{project}/envelope/";
  switch (fault) {
    case CrashCollector::Fault::none:
      route.replies = {ScriptedReply::json(200, ScenarioJson::object())};
      break;
    case CrashCollector::Fault::serverError:
      route.replies = {ScriptedReply::text(500, "internal error")};
      break;
    case CrashCollector::Fault::hang: {
      ScriptedReply r;
      r.hang = true;
      route.replies = {r};
      break;
    }
    // Announces ten body bytes but cuts the reply before the first one.
    case CrashCollector::Fault::cut: {
      ScriptedReply r;
      r.cutAfter = 0;
      r.contentLength = 10;
      route.replies = {r};
      break;
    }
  }
  return route;
}

CrashCollector::CrashCollector(Fault fault) : backend_(Scenario{{crashCollectorRoute(fault)}}) {}

void CrashCollector::setFault(Fault fault) { backend_.replaceRoute(crashCollectorRoute(fault)); }

std::string CrashCollector::dsn(const std::string& publicKey, const std::string& project) const {
  return "http://" + publicKey + "@127.0.0.1:" + std::to_string(port()) + "/" + project;
}

std::string CrashCollector::refusingDsn(const std::string& publicKey, const std::string& project) {
  // The port of a socket that was bound and closed again: free, and nothing
  // listens there.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  // Zeroing leaves the port at 0, so bind picks a free one and getsockname has to read it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  ::close(fd);
  return "http://" + publicKey + "@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/" + project;
}

std::vector<CollectedEnvelope> CrashCollector::envelopes() const {
  std::vector<CollectedEnvelope> out;
  for (const JournalEntry& entry : backend_.journalFor(kRouteName)) {
    CollectedEnvelope envelope = parseEnvelope(entry.request.body);
    const std::string& path = entry.request.path;  // "/api/<project>/envelope/"
    // For "/api/2/envelope/" the project starts at 5 and the next slash is at 6, giving "2"; other
    // paths leave it unset.
    const size_t start = path.find("/api/") == 0 ? 5 : std::string::npos;
    if (start != std::string::npos) envelope.project = path.substr(start, path.find('/', start) - start);
    envelope.authHeader = entry.request.header("x-sentry-auth");
    envelope.status = entry.status;
    out.push_back(std::move(envelope));
  }
  return out;
}

// The deadline is fixed once, so requests on other routes wake the loop without extending the
// wait. The loop counts this route's entries, while waitForRequests is given the size of the whole
// journal plus one. Zero for n returns true at once.
bool CrashCollector::waitForEnvelopes(size_t n, std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (backend_.journalFor(kRouteName).size() < n) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::milliseconds(0)) return false;
    backend_.waitForRequests(backend_.journal().size() + 1,
                             std::chrono::duration_cast<std::chrono::milliseconds>(left));
  }
  return true;
}

void CrashCollector::clear() { backend_.clearJournal(); }

}  // namespace qirvo::standins

#pragma once
// The crash-report collector: the stand-in backend answering the service's
// envelope ingestion endpoint ("POST /api/<project>/envelope/"), and what it
// received, each envelope split into its header and items.
//
//   CrashCollector collector;                    // accepts every envelope
//   ... the client sends to collector.dsn("0123...") ...
//   collector.waitForEnvelopes(1, 5s);
//   collector.envelopes()[0].item("event")->json()["level"]  // "fatal"
//   collector.setFault(CrashCollector::Fault::hang);          // scripted faults
//
// The scenario route is also available on its own (crashCollectorRoute) for a
// stand-in backend that serves other routes too.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tools/standins/http/backend_standin.h"

namespace qirvo::standins {

struct CollectedItem {
  ScenarioJson header;  // "type", "length" and the type's own members
  std::string payload;

  std::string type() const;
  // The payload read as JSON (null when it is not JSON).
  ScenarioJson json() const;
};

struct CollectedEnvelope {
  ScenarioJson header;
  std::vector<CollectedItem> items;
  std::string project;     // from the path
  std::string authHeader;  // X-Sentry-Auth
  int status = 0;          // the status of the reply it was given

  // The first item of that type, or null.
  const CollectedItem* item(const std::string& type) const;
  std::vector<const CollectedItem*> itemsOf(const std::string& type) const;
  // The value of one "key=value" member of the auth header; empty when absent.
  std::string authValue(const std::string& key) const;
};

// Splits an envelope: a JSON header line, then items of a JSON header line and
// a payload of the header's "length" bytes (up to the next line feed without
// one). Throws std::invalid_argument on a malformed envelope.
CollectedEnvelope parseEnvelope(const std::string& body);

class CrashCollector {
 public:
  enum class Fault {
    none,         // 200 with the event id
    serverError,  // 500
    hang,         // never answers
    cut,          // the answer's headers, then the connection ends
  };

  static constexpr const char* kRouteName = "crash-envelope";

  explicit CrashCollector(Fault fault = Fault::none);

  void setFault(Fault fault);
  // "http://<key>@127.0.0.1:<port>/<project>".
  std::string dsn(const std::string& publicKey, const std::string& project = "2") const;
  // A DSN of the same form on a loopback port nobody listens on: a collector
  // that is down.
  static std::string refusingDsn(const std::string& publicKey, const std::string& project = "2");

  // Envelopes in the order they arrived, with the status each got (hung ones: 0).
  std::vector<CollectedEnvelope> envelopes() const;
  bool waitForEnvelopes(size_t n, std::chrono::milliseconds timeout) const;
  void clear();

  BackendStandIn& backend() { return backend_; }
  uint16_t port() const { return backend_.port(); }

 private:
  BackendStandIn backend_;
};

// The route of the ingestion endpoint with the reply of a fault.
ScenarioRoute crashCollectorRoute(CrashCollector::Fault fault);

}  // namespace qirvo::standins

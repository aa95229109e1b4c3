#pragma once
// Log events of the library: a ring of the last 64 events and one listener that
// receives each event's JSON as it is recorded. Requests and downloads record
// nothing; HTTPDNS and the resolver tree do.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "httplib/common/json.h"

namespace corvel {

struct DnsEvent {
  std::string time;  // RFC 3339 in local time with up to nine fraction digits
  std::string level;
  std::string source;
  std::string msg;
};

Json toJson(const DnsEvent& e);
// Local time in RFC 3339 with the fraction's trailing zeros dropped ("...T10:00:00.5+08:00").
std::string rfc3339Nano(std::chrono::system_clock::time_point t);
// Local time in RFC 3339 without fraction.
std::string rfc3339(std::chrono::system_clock::time_point t);

inline constexpr std::string_view kSourceVuvadar = "VUVADAR";
inline constexpr std::string_view kSourceVostrel = "VOSTREL";

class LogEvents {
 public:
  static constexpr size_t kRingSize = 64;
  using Listener = std::function<void(const std::string& json)>;

  void recordEvent(std::string_view level, std::string_view source, std::string message);
  // Installs (or, with an empty function, removes) the listener; a new listener
  // receives the two self-test events at once.
  void setLogListener(Listener listener);
  std::vector<DnsEvent> recentEvents() const;

 private:
  mutable std::mutex ringMutex_;
  std::array<DnsEvent, kRingSize> ring_;
  uint64_t eventCount_ = 0;
  mutable std::shared_mutex listenerMutex_;
  Listener listener_;
};

// A field of a resolver-tree log line, written "name=value".
struct LogField {
  std::string name;
  std::string value;
};
std::string formatBridgeLog(std::string_view message, const std::vector<LogField>& fields);

// The resolver tree's logger: records its lines as events of source "VOSTREL".
class BridgeLogger {
 public:
  explicit BridgeLogger(LogEvents& events) : events_(&events) {}
  void debug(std::string_view message, const std::vector<LogField>& fields = {}) const;
  void info(std::string_view message, const std::vector<LogField>& fields = {}) const;

 private:
  LogEvents* events_;
};

}  // namespace corvel

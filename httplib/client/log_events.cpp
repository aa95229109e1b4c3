#include "httplib/client/log_events.h"

#include <cstdio>
#include <ctime>

namespace corvel {
namespace {

std::string localTime(std::chrono::system_clock::time_point t, bool withFraction) {
  const auto since = t.time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  if (nanos < 0) {
    nanos += 1000000000;
    secs -= std::chrono::seconds(1);
  }
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (withFraction && nanos != 0) {
    char frac[32];
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  const long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    const long a = off < 0 ? -off : off;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
    out += buf;
  }
  return out;
}

}  // namespace

std::string rfc3339Nano(std::chrono::system_clock::time_point t) { return localTime(t, true); }
std::string rfc3339(std::chrono::system_clock::time_point t) { return localTime(t, false); }

Json toJson(const DnsEvent& e) {
  Json j = Json::object();
  j["time"] = e.time;
  j["level"] = e.level;
  j["source"] = e.source;
  j["msg"] = e.msg;
  return j;
}

void LogEvents::recordEvent(std::string_view level, std::string_view source, std::string message) {
  DnsEvent event{rfc3339Nano(std::chrono::system_clock::now()), std::string(level), std::string(source),
                 std::move(message)};
  {
    std::lock_guard lock(ringMutex_);
    ring_[eventCount_ % kRingSize] = event;
    ++eventCount_;
  }
  Listener listener;
  {
    std::shared_lock lock(listenerMutex_);
    listener = listener_;
  }
  if (!listener) return;
  listener(writeJson(toJson(event)));
}

void LogEvents::setLogListener(Listener listener) {
  const bool installed = static_cast<bool>(listener);
  {
    std::unique_lock lock(listenerMutex_);
    listener_ = std::move(listener);
  }
  if (!installed) return;
  recordEvent("info", kSourceVuvadar, "bridge self-test: native log listener attached");
  recordEvent("info", kSourceVostrel, "bridge self-test: vostrel source routing is available (synthetic)");
}

std::vector<DnsEvent> LogEvents::recentEvents() const {
  std::lock_guard lock(ringMutex_);
  const uint64_t n = eventCount_ < kRingSize ? eventCount_ : kRingSize;
  std::vector<DnsEvent> out;
  out.reserve(n);
  for (uint64_t k = eventCount_ - n; k < eventCount_; ++k) out.push_back(ring_[k % kRingSize]);
  return out;
}

std::string formatBridgeLog(std::string_view message, const std::vector<LogField>& fields) {
  std::string out(message);
  for (const auto& f : fields) out += ", " + f.name + "=" + f.value;
  return out;
}

void BridgeLogger::debug(std::string_view message, const std::vector<LogField>& fields) const {
  events_->recordEvent("debug", kSourceVostrel, formatBridgeLog(message, fields));
}

void BridgeLogger::info(std::string_view message, const std::vector<LogField>& fields) const {
  events_->recordEvent("info", kSourceVostrel, formatBridgeLog(message, fields));
}

}  // namespace corvel

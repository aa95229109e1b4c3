#pragma once
// The protocol side of the stand-in core: turns each request line into its reply,
// its stderr echo and its events, under the scenario's overrides. The process
// around it (stdio, timers, signals) is the CoreHost.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <memory>

#include "tools/standins/core/delay_answers.h"
#include "tools/standins/core/dns_change_gate.h"
#include "tools/standins/core/loopback_listeners.h"
#include "tools/standins/core/proxy_model.h"
#include "tools/standins/core/scenario.h"

namespace qirvo::standin {

class CoreHost {
 public:
  virtual ~CoreHost() = default;
  virtual void writeStdout(const std::string& line) = 0;
  virtual void writeStderr(const std::string& line) = 0;
  virtual void after(int ms, std::function<void()> fn) = 0;
  // Runs work off the loop; done gets its result back on the loop.
  virtual void runInBackground(std::function<Json()> work, std::function<void(Json)> done) = 0;
  [[noreturn]] virtual void exitProcess(int code, const std::string& reason) = 0;
  virtual void setReading(bool reading) = 0;
};

// The 43 method names the app accepts in a reply.
bool isKnownMethod(const std::string& method);

std::string encodeReply(const std::string& method, const Json& data, const Json& id, int code);
std::string encodeEvent(const std::string& type, const Json& data);
std::string coreLogTimeNow();
int logLevelRank(const std::string& level);  // -1 for an unknown name

class StandInCore {
 public:
  StandInCore(Scenario& scenario, CoreHost& host);

  void handleLine(const std::string& line);
  void emitEvent(const std::string& type, const Json& data);
  void emitLog(const std::string& level, const std::string& payload);  // always written
  void writePanic(const std::string& method, const std::string& id, const std::string& panic,
                  const std::string& stack);
  [[noreturn]] void scriptedExit(int code, const std::optional<std::vector<std::string>>& lines);

  void setMuted(bool muted) { muted_ = muted; }
  bool muted() const { return muted_; }
  void setOverride(const std::string& method, MethodScript script);
  void clearOverride(const std::string& method);
  Json stateJson() const;
  DnsChangeGate& dnsGate() { return dnsGate_; }

 private:
  struct Reply {
    Json data;
    int code = 0;
  };
  using Respond = std::function<void(Reply)>;

  void dispatch(const std::string& method, const Json& data, const Respond& respond);
  void logAtLevel(const std::string& level, const std::string& payload);

  Reply initClash(const Json& data);
  Reply setupConfig(const Json& data);
  Reply updateConfig(const Json& data);
  Reply reloadGeoDatabases();
  Reply changeProxy(const Json& data);
  void asyncTestDelay(const Json& data, const Respond& respond);
  void setMacOsNetworkServiceDns(const Json& data, const Respond& respond);
  Reply sideLoadExternalProvider(const Json& data);
  void withSubscriptionInfo(Json& provider) const;
  Reply traffic(bool total);
  Reply closeConnections(const Json* id);
  // The real listeners (QIRVO_STANDIN_LISTENERS=1): bind, release, rebind.
  Reply switchListeners(bool on);
  void rebindListeners();

  Scenario& scenario_;
  DelayAnswers delayAnswers_{scenario_.delaySeed};
  CoreHost& host_;
  DnsChangeGate dnsGate_{host_};
  ProxyModel model_;
  bool muted_ = false;
  bool isInit_ = false;
  std::string homeDir_;
  int version_ = 0;
  bool cpuProfile_ = false;
  bool listening_ = false;
  std::string logThreshold_;
  Json liveSettings_ = Json::object();
  std::string dnsUpstreams_;
  std::size_t trafficIndex_ = 0;
  std::int64_t totalUp_ = 0, totalDown_ = 0;
  Json connections_;
  // The generated connections' state: the next id and the random source.
  std::size_t nextGenerated_ = 0;
  std::uint32_t generatedState_ = 1;
  Json generatedConnection();
  std::uint32_t nextRandom();
  void stepGeneratedConnections();
  Json config_ = Json::object();  // the configuration last accepted
  std::unique_ptr<LoopbackListeners> listeners_;  // none unless enabled
};

}  // namespace qirvo::standin

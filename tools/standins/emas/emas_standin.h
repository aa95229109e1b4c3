#pragma once
// A stand-in for the Alibaba Cloud EMAS HTTPDNS service on a loopback address:
// GET /<account>/ss (the service addresses), GET /v2/d (resolve, signed, in the
// plain, AES-CBC or AES-GCM data mode) and GET / (what probes reach). Several
// instances run side by side; each has knobs for latency and failures.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/standins/http/routed_http_server.h"

namespace qirvo::standins::emas {

struct EmasRecord {
  std::vector<std::string> v4, v6;
  int ttl4 = 60, ttl6 = 60;
};

struct EmasStandinOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 0;
  std::string accountID = "139450";
  std::string signKey;  // empty: requests need no signature
  std::string dataKeyHex;
  std::vector<std::string> serviceIPs;  // the answer of /<account>/ss
};

class EmasStandin {
 public:
  explicit EmasStandin(EmasStandinOptions options);
  ~EmasStandin();
  EmasStandin(const EmasStandin&) = delete;
  EmasStandin& operator=(const EmasStandin&) = delete;

  uint16_t port() const;
  std::string hostPort() const;  // "127.0.0.2:41234"

  void setRecord(const std::string& domain, EmasRecord record);
  // The answer for every name without a record of its own.
  void setDefaultRecord(EmasRecord record);
  void setServiceIPs(std::vector<std::string> ips);
  // Knobs. A status other than 0 answers every request of that kind with it.
  void setDelayMs(int ms) { delayMs_ = ms; }
  void setProbeDelayMs(int ms) { probeDelayMs_ = ms; }
  void setResolveStatus(int status) { resolveStatus_ = status; }
  void setBootstrapStatus(int status) { bootstrapStatus_ = status; }
  // The answer's data mode: -1 follows the request's `m`.
  void setAnswerMode(int mode) { answerMode_ = mode; }
  // A raw body for /v2/d in place of the computed answer.
  void setRawResolveBody(std::string body);
  // The service's clock for signature expiry, in Unix seconds (0: the real one).
  void setNow(int64_t unixSeconds) { now_ = unixSeconds; }

  int resolves() const { return resolves_; }
  int bootstraps() const { return bootstraps_; }
  int probes() const { return probes_; }
  int rejected() const { return rejected_; }  // bad or expired signatures, bad data
  std::string lastQuery() const;
  std::map<std::string, std::string> lastParams() const;  // after decryption of enc

 private:
  struct Reply {
    int status = 200;
    std::string body;
  };
  Reply handle(const std::string& path, const std::string& rawQuery);
  Reply resolve(const std::string& rawQuery);

  EmasStandinOptions options_;
  mutable std::mutex m_;
  std::map<std::string, EmasRecord> records_;
  std::optional<EmasRecord> defaultRecord_;
  std::string rawResolveBody_;
  std::string lastQuery_;
  std::map<std::string, std::string> lastParams_;
  std::atomic<int> delayMs_{0}, probeDelayMs_{0}, resolveStatus_{0}, bootstrapStatus_{0}, answerMode_{-1};
  std::atomic<int64_t> now_{0};
  std::atomic<int> resolves_{0}, bootstraps_{0}, probes_{0}, rejected_{0};
  std::unique_ptr<RoutedHttpServer> server_;  // last: it calls handle() until it is gone
};

}  // namespace qirvo::standins::emas

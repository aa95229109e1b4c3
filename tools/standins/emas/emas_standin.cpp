#include "tools/standins/emas/emas_standin.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "tools/standins/emas/emas_crypto.h"

namespace qirvo::standins::emas {

EmasStandin::EmasStandin(EmasStandinOptions options) : options_(std::move(options)) {
  RoutedHttpServer::Options serverOptions;
  serverOptions.address = options_.address;
  serverOptions.port = options_.port;
  server_ = std::make_unique<RoutedHttpServer>(serverOptions);
  server_->route("GET", "/*", [this](const HttpRequest& request) {
    Reply r = handle(request.path, request.rawQuery);
    return HttpReply{r.status, std::move(r.body), "application/json"};
  });
}

EmasStandin::~EmasStandin() = default;

uint16_t EmasStandin::port() const { return server_->port(); }
std::string EmasStandin::hostPort() const { return options_.address + ":" + std::to_string(port()); }

void EmasStandin::setRecord(const std::string& domain, EmasRecord record) {
  std::lock_guard lock(m_);
  records_[domain] = std::move(record);
}
void EmasStandin::setDefaultRecord(EmasRecord record) {
  std::lock_guard lock(m_);
  defaultRecord_ = std::move(record);
}
void EmasStandin::setServiceIPs(std::vector<std::string> ips) {
  std::lock_guard lock(m_);
  options_.serviceIPs = std::move(ips);
}
void EmasStandin::setRawResolveBody(std::string body) {
  std::lock_guard lock(m_);
  rawResolveBody_ = std::move(body);
}
std::string EmasStandin::lastQuery() const {
  std::lock_guard lock(m_);
  return lastQuery_;
}
std::map<std::string, std::string> EmasStandin::lastParams() const {
  std::lock_guard lock(m_);
  return lastParams_;
}

EmasStandin::Reply EmasStandin::handle(const std::string& path, const std::string& rawQuery) {
  if (path == "/") {
    ++probes_;
    if (probeDelayMs_) std::this_thread::sleep_for(std::chrono::milliseconds(probeDelayMs_));
    return {404, "{}"};
  }
  if (delayMs_) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
  if (path == "/" + options_.accountID + "/ss") {
    ++bootstraps_;
    if (bootstrapStatus_) return {bootstrapStatus_, "{}"};
    std::lock_guard lock(m_);
    nlohmann::json j = {{"service_ip", options_.serviceIPs}, {"service_ipv6", nlohmann::json::array()}};
    return {200, j.dump()};
  }
  if (path == "/v2/d") {
    ++resolves_;
    return resolve(rawQuery);
  }
  return {404, R"({"code":"NotFound"})"};
}

EmasStandin::Reply EmasStandin::resolve(const std::string& rawQuery) {
  auto params = parseQueryString(rawQuery);
  {
    std::lock_guard lock(m_);
    lastQuery_ = rawQuery;
  }
  const auto reject = [this](int status, const char* code) {
    ++rejected_;
    return Reply{status, nlohmann::json{{"code", code}}.dump()};
  };
  if (params["id"] != options_.accountID) return reject(403, "InvalidAccount");
  if (!options_.signKey.empty()) {
    const int64_t now = now_ ? now_.load()
                             : std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch()).count();
    if (params["s"] != hmacSha256Hex(options_.signKey, canonicalForm(params))) return reject(403, "InvalidSignature");
    if (params["exp"].empty() || std::stoll(params["exp"]) < now) return reject(403, "SignatureExpired");
  }
  const std::string m = params["m"];
  std::string key;
  if (m == "1" || m == "2") {
    std::string raw, plain;
    if (!fromHex(options_.dataKeyHex, key) || key.size() != 16 || !fromHex(params["enc"], raw) ||
        !(m == "1" ? cbcDecrypt(key, raw, plain) : gcmOpen(key, raw, plain)))
      return reject(400, "InvalidEncryption");
    auto inner = nlohmann::json::parse(plain, nullptr, false);
    if (!inner.is_object()) return reject(400, "InvalidEncryption");
    for (auto& [k, v] : inner.items())
      if (v.is_string()) params[k] = v.get<std::string>();
  } else if (m != "0") {
    return reject(400, "InvalidMode");
  }
  {
    std::lock_guard lock(m_);
    lastParams_ = params;
  }
  if (resolveStatus_) return {resolveStatus_, R"({"code":"ServiceBusy"})"};
  {
    std::lock_guard lock(m_);
    if (!rawResolveBody_.empty()) return {200, rawResolveBody_};
  }
  const std::string q = params.count("q") ? params["q"] : "4,6";
  nlohmann::json answers = nlohmann::json::array();
  std::string dn = params["dn"];
  size_t start = 0;
  while (start <= dn.size()) {
    size_t comma = dn.find(',', start);
    if (comma == std::string::npos) comma = dn.size();
    const std::string name = dn.substr(start, comma - start);
    start = comma + 1;
    if (name.empty()) continue;
    std::lock_guard lock(m_);
    auto it = records_.find(name);
    nlohmann::json a = {{"dn", name}};
    const EmasRecord rec = it != records_.end() ? it->second : defaultRecord_ ? *defaultRecord_ : EmasRecord{};
    if (q.find('4') != std::string::npos)
      a["v4"] = {{"ips", rec.v4}, {"ttl", rec.ttl4}, {"no_ip_code", rec.v4.empty() ? "NoRecord" : ""}};
    if (q.find('6') != std::string::npos)
      a["v6"] = {{"ips", rec.v6}, {"ttl", rec.ttl6}, {"no_ip_code", rec.v6.empty() ? "NoRecord" : ""}};
    answers.push_back(a);
  }
  const std::string payload = nlohmann::json{{"cip", "127.0.0.1"}, {"answers", answers}}.dump();
  const int mode = answerMode_ >= 0 ? answerMode_.load() : std::stoi(m);
  nlohmann::json envelope = {{"code", "success"}, {"mode", mode}};
  if (mode == 0) {
    envelope["data"] = nlohmann::json::parse(payload);
  } else {
    if (key.empty()) fromHex(options_.dataKeyHex, key);
    std::string hex = mode == 1 ? cbcEncryptHex(key, randomBytes(16), payload) : gcmEncryptHex(key, randomBytes(12), payload);
    std::string raw;
    fromHex(hex, raw);
    envelope["data"] = base64(raw);
  }
  return {200, envelope.dump()};
}

}  // namespace qirvo::standins::emas

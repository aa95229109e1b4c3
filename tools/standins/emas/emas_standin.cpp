#include "tools/standins/emas/emas_standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "tools/standins/emas/emas_crypto.h"

namespace qirvo::standins::emas {
namespace {

std::string urlDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::map<std::string, std::string> parseQuery(const std::string& q) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start <= q.size()) {
    size_t amp = q.find('&', start);
    if (amp == std::string::npos) amp = q.size();
    const std::string pair = q.substr(start, amp - start);
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      out[urlDecode(pair.substr(0, eq))] = eq == std::string::npos ? "" : urlDecode(pair.substr(eq + 1));
    }
    start = amp + 1;
  }
  return out;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

// One listening socket, one thread per connection, HTTP/1.1 with keep-alive.
struct EmasStandin::Server {
  EmasStandin* owner = nullptr;
  int fd = -1;
  uint16_t port = 0;
  std::atomic<bool> stop{false};
  std::mutex m;
  std::vector<std::thread> threads;
  std::thread acceptor;

  void serve(int c) {
    std::string in;
    while (!stop) {
      size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        if (stop) break;
        pollfd p{c, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) {
          close(c);
          return;
        }
        in.append(buf, static_cast<size_t>(n));
      }
      if (stop) break;
      const std::string head = in.substr(0, end);
      in.erase(0, end + 4);
      const size_t sp1 = head.find(' ');
      const size_t sp2 = head.find(' ', sp1 + 1);
      std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
      const size_t qm = target.find('?');
      const std::string path = target.substr(0, qm);
      const std::string query = qm == std::string::npos ? "" : target.substr(qm + 1);
      Reply r = owner->handle(path, query);
      const std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(r.body.size()) +
                              "\r\n\r\n" + r.body;
      size_t sent = 0;
      while (sent < out.size()) {
        const ssize_t n = send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
          close(c);
          return;
        }
        sent += static_cast<size_t>(n);
      }
    }
    close(c);
  }
};

EmasStandin::EmasStandin(EmasStandinOptions options) : options_(std::move(options)), server_(std::make_unique<Server>()) {
  server_->owner = this;
  server_->fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(server_->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(options_.port);
  inet_pton(AF_INET, options_.address.c_str(), &a.sin_addr);
  if (bind(server_->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(server_->fd, 64) != 0)
    throw std::runtime_error("emas stand-in: cannot listen on " + options_.address);
  socklen_t len = sizeof a;
  getsockname(server_->fd, reinterpret_cast<sockaddr*>(&a), &len);
  server_->port = ntohs(a.sin_port);
  server_->acceptor = std::thread([s = server_.get()] {
    while (!s->stop) {
      pollfd p{s->fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int c = accept(s->fd, nullptr, nullptr);
      if (c < 0) continue;
      std::lock_guard lock(s->m);
      s->threads.emplace_back([s, c] { s->serve(c); });
    }
  });
}

EmasStandin::~EmasStandin() {
  server_->stop = true;
  server_->acceptor.join();
  close(server_->fd);
  for (auto& t : server_->threads) t.join();
}

uint16_t EmasStandin::port() const { return server_->port; }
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
  auto params = parseQuery(rawQuery);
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

#include "tools/standins/httpdns/httpdns_standins.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <openssl/evp.h>
#include <openssl/provider.h>

namespace qirvo::standins {
namespace {

std::string toHex(const unsigned char* p, size_t n) {
  static const char* const digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string urlDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') out += ' ';
    else if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += s[i];
  }
  return out;
}

// DES through its own private library context with the legacy provider.
std::string desCrypt(const std::string& data, const std::string& key, bool encrypt) {
  if (key.size() != 8) return {};
  OSSL_LIB_CTX* lib = OSSL_LIB_CTX_new();
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(lib, "legacy");
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(lib, "DES-ECB", nullptr);
  std::string out;
  if (cipher) {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    std::string buf(data.size() + 16, '\0');
    int n = 0, m = 0;
    if (EVP_CipherInit_ex2(c, cipher, reinterpret_cast<const unsigned char*>(key.data()), nullptr, encrypt, nullptr) &&
        EVP_CipherUpdate(c, reinterpret_cast<unsigned char*>(buf.data()), &n,
                         reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) &&
        EVP_CipherFinal_ex(c, reinterpret_cast<unsigned char*>(buf.data()) + n, &m)) {
      buf.resize(static_cast<size_t>(n + m));
      out = buf;
    }
    EVP_CIPHER_CTX_free(c);
    EVP_CIPHER_free(cipher);
  }
  if (legacy) OSSL_PROVIDER_unload(legacy);
  OSSL_LIB_CTX_free(lib);
  return out;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

std::map<std::string, std::string> parseQueryString(const std::string& rawQuery) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos <= rawQuery.size()) {
    size_t amp = rawQuery.find('&', pos);
    if (amp == std::string::npos) amp = rawQuery.size();
    const std::string pair = rawQuery.substr(pos, amp - pos);
    const size_t eq = pair.find('=');
    if (!pair.empty()) out[urlDecode(pair.substr(0, eq))] = eq == std::string::npos ? "" : urlDecode(pair.substr(eq + 1));
    pos = amp + 1;
  }
  return out;
}

std::string sha256Hex(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr);
  return toHex(md, n);
}

std::string desEncryptHex(const std::string& plain, const std::string& key) {
  const std::string enc = desCrypt(plain, key, true);  // OpenSSL pads with PKCS#5
  return toHex(reinterpret_cast<const unsigned char*>(enc.data()), enc.size());
}

std::string desDecryptHex(const std::string& hex, const std::string& key) {
  if (hex.size() % 2) return {};
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    try {
      bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    } catch (...) {
      return {};
    }
  }
  return desCrypt(bytes, key, false);
}

// StandinHttpServer

struct StandinHttpServer::Impl {
  Handler handler;
  int fd = -1;
  uint16_t port = 0;
  std::atomic<bool> stop{false};
  std::atomic<int> requests{0};
  std::mutex m;
  std::vector<std::thread> threads;
  std::thread acceptor;

  void serve(int c) {
    std::string in;
    while (!stop) {
      size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        pollfd p{c, POLLIN, 0};
        if (stop) break;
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
      ++requests;
      StandinRequest req;
      const size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
      const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
      const size_t qm = target.find('?');
      req.path = target.substr(0, qm);
      if (qm != std::string::npos) {
        req.rawQuery = target.substr(qm + 1);
        req.query = parseQueryString(req.rawQuery);
      }
      const StandinResponse resp = handler(req);
      if (resp.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(resp.delayMs));
      const std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + reasonPhrase(resp.status) + "\r\nContent-Length: " +
                              std::to_string(resp.body.size()) + "\r\nContent-Type: " + resp.contentType + "\r\n\r\n" + resp.body;
      if (write(c, out.data(), out.size()) < 0) break;
    }
    close(c);
  }
};

StandinHttpServer::StandinHttpServer(Handler handler, const std::string& address, uint16_t port)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(impl_->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (bind(impl_->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(impl_->fd, 64) != 0)
    throw std::runtime_error("stand-in: cannot listen on " + address);
  socklen_t len = sizeof a;
  getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&a), &len);
  impl_->port = ntohs(a.sin_port);
  impl_->acceptor = std::thread([i = impl_.get()] {
    while (!i->stop) {
      pollfd p{i->fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int c = accept(i->fd, nullptr, nullptr);
      if (c < 0) continue;
      std::lock_guard lock(i->m);
      i->threads.emplace_back([i, c] { i->serve(c); });
    }
  });
}

StandinHttpServer::~StandinHttpServer() {
  impl_->stop = true;
  impl_->acceptor.join();
  for (auto& t : impl_->threads) t.join();
  close(impl_->fd);
}

uint16_t StandinHttpServer::port() const { return impl_->port; }
int StandinHttpServer::requests() const { return impl_->requests.load(); }

// AliPublicDnsStandin

AliPublicDnsStandin::AliPublicDnsStandin(std::string uid, std::string ak, std::string secret,
                                         const std::string& address, uint16_t port)
    : uid_(std::move(uid)), ak_(std::move(ak)), secret_(std::move(secret)) {
  server_ = std::make_unique<StandinHttpServer>([this](const StandinRequest& r) { return handle(r); }, address, port);
}

void AliPublicDnsStandin::set(const std::string& name, const std::string& type, Answer answer) {
  std::lock_guard lock(m_);
  answers_[name + "/" + type] = std::move(answer);
}

int AliPublicDnsStandin::resolves() const {
  std::lock_guard lock(m_);
  return resolves_;
}
int AliPublicDnsStandin::badSignatures() const {
  std::lock_guard lock(m_);
  return badSignatures_;
}
std::string AliPublicDnsStandin::lastQuery() const {
  std::lock_guard lock(m_);
  return lastQuery_;
}

StandinResponse AliPublicDnsStandin::handle(const StandinRequest& r) {
  if (r.path == "/") return {200, "ok"};
  if (r.path != "/resolve") return {404, "not found"};
  std::lock_guard lock(m_);
  ++resolves_;
  lastQuery_ = r.rawQuery;
  auto q = [&](const char* k) {
    auto it = r.query.find(k);
    return it == r.query.end() ? std::string() : it->second;
  };
  const std::string expected = sha256Hex(q("uid") + secret_ + q("ts") + q("name") + q("ak"));
  if (q("uid") != uid_ || q("ak") != ak_ || q("key") != expected) {
    ++badSignatures_;
    return {403, "{\"code\":\"InvalidSignature\"}"};
  }
  auto it = answers_.find(q("name") + "/" + q("type"));
  if (it == answers_.end()) return {200, "{\"Status\":3,\"TC\":false}"};
  const Answer& a = it->second;
  std::string body = "{\"Status\":" + std::to_string(a.status) + ",\"TC\":false,\"Answer\":[";
  for (size_t i = 0; i < a.answers.size(); ++i) body += (i ? "," : "") + a.answers[i];
  body += "]}";
  return {a.httpStatus, body, a.delayMs};
}

// TencentHttpdnsStandin

TencentHttpdnsStandin::TencentHttpdnsStandin(std::string id, std::string key) : id_(std::move(id)), key_(std::move(key)) {
  server_ = std::make_unique<StandinHttpServer>([this](const StandinRequest& r) { return handle(r); });
}

void TencentHttpdnsStandin::set(const std::string& name, const std::string& type, std::string plainAnswer) {
  std::lock_guard lock(m_);
  answers_[name + "/" + type] = std::move(plainAnswer);
}

void TencentHttpdnsStandin::setRawBody(const std::string& name, std::string body, int httpStatus) {
  std::lock_guard lock(m_);
  raw_[name] = {std::move(body), httpStatus};
}

std::string TencentHttpdnsStandin::lastQuery() const {
  std::lock_guard lock(m_);
  return lastQuery_;
}
std::string TencentHttpdnsStandin::lastName() const {
  std::lock_guard lock(m_);
  return lastName_;
}

StandinResponse TencentHttpdnsStandin::handle(const StandinRequest& r) {
  if (r.path != "/d") return {404, "not found"};
  std::lock_guard lock(m_);
  lastQuery_ = r.rawQuery;
  auto q = [&](const char* k) {
    auto it = r.query.find(k);
    return it == r.query.end() ? std::string() : it->second;
  };
  if (q("id") != id_ || q("alg") != "des") return {200, ""};
  const std::string name = desDecryptHex(q("dn"), key_);
  lastName_ = name;
  if (auto raw = raw_.find(name); raw != raw_.end()) return {raw->second.second, raw->second.first};
  const std::string type = q("type").empty() ? "a" : q("type");
  auto it = answers_.find(name + "/" + type);
  return {200, desEncryptHex(it == answers_.end() ? "0" : it->second, key_)};
}

}  // namespace qirvo::standins

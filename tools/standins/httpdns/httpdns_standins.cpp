#include "tools/standins/httpdns/httpdns_standins.h"

#include <chrono>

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

}  // namespace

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

// AliPublicDnsStandin

AliPublicDnsStandin::AliPublicDnsStandin(std::string uid, std::string ak, std::string secret,
                                         const std::string& address, uint16_t port)
    : uid_(std::move(uid)), ak_(std::move(ak)), secret_(std::move(secret)) {
  RoutedHttpServer::Options options;
  options.address = address;
  options.port = port;
  server_ = std::make_unique<RoutedHttpServer>(options);
  server_->route("GET", "/", HttpReply{200, "ok"});
  server_->route("GET", "/resolve", [this](const HttpRequest& r) { return resolve(r); });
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

HttpReply AliPublicDnsStandin::resolve(const HttpRequest& r) {
  std::lock_guard lock(m_);
  ++resolves_;
  lastQuery_ = r.rawQuery;
  auto q = [&](const char* k) { return r.param(k); };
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
  HttpReply reply{a.httpStatus, body};
  reply.delay = std::chrono::milliseconds(a.delayMs);
  return reply;
}

// TencentHttpdnsStandin

TencentHttpdnsStandin::TencentHttpdnsStandin(std::string id, std::string key) : id_(std::move(id)), key_(std::move(key)) {
  server_ = std::make_unique<RoutedHttpServer>();
  server_->route("GET", "/d", [this](const HttpRequest& r) { return resolve(r); });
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

HttpReply TencentHttpdnsStandin::resolve(const HttpRequest& r) {
  std::lock_guard lock(m_);
  lastQuery_ = r.rawQuery;
  auto q = [&](const char* k) { return r.param(k); };
  if (q("id") != id_ || q("alg") != "des") return {200, ""};
  const std::string name = desDecryptHex(q("dn"), key_);
  lastName_ = name;
  if (auto raw = raw_.find(name); raw != raw_.end()) return {raw->second.second, raw->second.first};
  const std::string type = q("type").empty() ? "a" : q("type");
  auto it = answers_.find(name + "/" + type);
  return {200, desEncryptHex(it == answers_.end() ? "0" : it->second, key_)};
}

}  // namespace qirvo::standins

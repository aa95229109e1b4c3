#pragma once
// Stand-ins for the Alibaba Cloud public DNS JSON interface and the Tencent Cloud
// HTTPDNS interface, on loopback over plain HTTP/1.1 (the routed server). They carry their own
// signature and DES code (not the library's), so a misreading on either side
// shows up as a failed exchange instead of cancelling itself out.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/standins/http/routed_http_server.h"

namespace qirvo::standins {

// Lower-case hex SHA-256.
std::string sha256Hex(const std::string& text);
// DES-ECB with PKCS#5 padding, lower-case hex (Tencent's "alg=des").
std::string desEncryptHex(const std::string& plain, const std::string& key);
// Empty on any failure.
std::string desDecryptHex(const std::string& hex, const std::string& key);

// Alibaba public DNS: GET /resolve?ak&key&name&ts&type&uid, the key being
// SHA-256(uid secret ts name ak). GET / answers 200 for probes.
class AliPublicDnsStandin {
 public:
  struct Answer {
    int status = 0;  // the DNS rcode in "Status"
    std::vector<std::string> answers;  // JSON objects of "Answer"
    int httpStatus = 200;
    int delayMs = 0;
  };
  AliPublicDnsStandin(std::string uid, std::string ak, std::string secret, const std::string& address = "127.0.0.1",
                      uint16_t port = 0);
  void set(const std::string& name, const std::string& type, Answer answer);
  uint16_t port() const { return server_->port(); }
  int resolves() const;
  int badSignatures() const;
  std::string lastQuery() const;

 private:
  HttpReply resolve(const HttpRequest& r);
  std::string uid_, ak_, secret_;
  mutable std::mutex m_;
  std::map<std::string, Answer> answers_;
  int resolves_ = 0, badSignatures_ = 0;
  std::string lastQuery_;
  std::unique_ptr<RoutedHttpServer> server_;
};

// Tencent HTTPDNS: GET /d?dn=<des hex>&id&ttl=1&alg=des[&type=aaaa], answering
// the DES hex of "addr;addr,ttl".
class TencentHttpdnsStandin {
 public:
  TencentHttpdnsStandin(std::string id, std::string key);
  // The plain answer text for a name and type ("a" or "aaaa"); raw bodies are sent as they are.
  void set(const std::string& name, const std::string& type, std::string plainAnswer);
  void setRawBody(const std::string& name, std::string body, int httpStatus = 200);
  uint16_t port() const { return server_->port(); }
  std::string lastQuery() const;
  std::string lastName() const;

 private:
  HttpReply resolve(const HttpRequest& r);
  std::string id_, key_;
  mutable std::mutex m_;
  std::map<std::string, std::string> answers_;
  std::map<std::string, std::pair<std::string, int>> raw_;
  std::string lastQuery_, lastName_;
  std::unique_ptr<RoutedHttpServer> server_;
};

}  // namespace qirvo::standins

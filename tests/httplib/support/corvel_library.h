#pragma once
// libcorvel loaded by path with dlopen, as the application loads it, with the
// application's side of the bridge codec around the sealed calls.
#include <map>
#include <string>

#include "httplib/client/bridge_codec.h"
#include "httplib/common/json.h"
#include "httplib/include/corvel/corvel.h"

namespace qirvo::test {

class CorvelLibrary {
 public:
  // The test build (libcorvel_testing.so) with the given start-up environment (see
  // httplib/capi/testing_hooks.h). Unless given, the test CA is an extra root and
  // the bridge secret is the one of the known vectors.
  static CorvelLibrary& testing(std::map<std::string, std::string> env = {});
  // The product's build with its build-time secret.
  static CorvelLibrary& product();

  // What the library is loaded with; one load per process.
  const std::string& secret() const { return secret_; }
  const corvel::BridgeCodec& appCodec() const { return appCodec_; }

  // Seals the JSON, calls the export, opens the answer (the raw answer when it
  // cannot be opened).
  std::string request(const std::string& json) const { return sealed(request_sync, json); }
  std::string download(const std::string& json) const { return sealed(download_to_file, json); }
  std::string setHttpdnsConfig(const std::string& json) const { return sealed(set_httpdns_config, json); }
  std::string httpdnsStatus() const;
  corvel::Json requestJson(const corvel::Json& req) const;
  corvel::Json downloadJson(const corvel::Json& req) const;

  std::string seal(const std::string& json) const;
  std::string open(const std::string& frame) const;  // throws when it cannot be opened
  // Calls an export that returns a library text and releases it.
  std::string take(char* text) const;

  char* (*request_sync)(const char*) = nullptr;
  void (*request_async)(vuvadar_callback, const char*) = nullptr;
  char* (*download_to_file)(const char*) = nullptr;
  int (*cancel)(const char*) = nullptr;
  int (*cancel_all)() = nullptr;
  void (*set_proxy)(const char*) = nullptr;
  void (*set_log_listener)(vuvadar_callback) = nullptr;
  char* (*set_httpdns_config)(const char*) = nullptr;
  char* (*get_httpdns_status)() = nullptr;
  int (*bridge_enabled)() = nullptr;
  void (*free_string)(char*) = nullptr;
  void (*record_event)(const char*, const char*, const char*) = nullptr;  // test build only

 private:
  CorvelLibrary(const std::string& path, std::string secret);
  std::string sealed(char* (*fn)(const char*), const std::string& json) const;

  void* handle_ = nullptr;
  std::string secret_;
  corvel::BridgeCodec appCodec_ = corvel::BridgeCodec::off();
};

}  // namespace qirvo::test

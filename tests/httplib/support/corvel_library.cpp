#include "tests/httplib/support/corvel_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "qirvo/build_secrets.h"
#include "tests/support/test_ca.h"

namespace qirvo::test {
namespace {

constexpr const char* kVectorSecret = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

std::unique_ptr<CorvelLibrary>& loaded() {
  static std::unique_ptr<CorvelLibrary> lib;
  return lib;
}

template <class F>
void bind(void* handle, const char* name, F& fn, bool required = true) {
  fn = reinterpret_cast<F>(dlsym(handle, name));
  if (!fn && required) throw std::runtime_error(std::string("missing export ") + name);
}

}  // namespace

CorvelLibrary& CorvelLibrary::testing(std::map<std::string, std::string> env) {
  if (loaded()) return *loaded();
  if (!env.count("CORVEL_TESTING_EXTRA_ROOTS")) env["CORVEL_TESTING_EXTRA_ROOTS"] = TestCa::instance().caPem().string();
  std::string secret = kVectorSecret;
  if (auto it = env.find("CORVEL_TESTING_BRIDGE_SECRET"); it != env.end()) secret = it->second;
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  loaded().reset(new CorvelLibrary(CORVEL_TESTING_LIBRARY, secret));
  return *loaded();
}

CorvelLibrary& CorvelLibrary::product() {
  if (loaded()) return *loaded();
  loaded().reset(new CorvelLibrary(CORVEL_PRODUCT_LIBRARY, std::string(qirvo::build::bridgeSecret())));
  return *loaded();
}

CorvelLibrary::CorvelLibrary(const std::string& path, std::string secret) : secret_(std::move(secret)) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw std::runtime_error(std::string("dlopen: ") + dlerror());
  bind(handle_, "vuvadar_request_sync", request_sync);
  bind(handle_, "vuvadar_request_async", request_async);
  bind(handle_, "vuvadar_download_to_file", download_to_file);
  bind(handle_, "vuvadar_cancel", cancel);
  bind(handle_, "vuvadar_cancel_all", cancel_all);
  bind(handle_, "vuvadar_set_proxy", set_proxy);
  bind(handle_, "vuvadar_set_log_listener", set_log_listener);
  bind(handle_, "vuvadar_set_httpdns_config", set_httpdns_config);
  bind(handle_, "vuvadar_get_httpdns_status", get_httpdns_status);
  bind(handle_, "vuvadar_bridge_enabled", bridge_enabled);
  bind(handle_, "vuvadar_free_string", free_string);
  bind(handle_, "corvel_testing_record_event", record_event, false);
  appCodec_ = corvel::BridgeCodec::fromSecret(secret_, corvel::BridgeCodec::Side::application);
}

std::string CorvelLibrary::take(char* text) const {
  if (!text) throw std::runtime_error("the library returned NULL");
  std::string s = text;
  free_string(text);
  return s;
}

std::string CorvelLibrary::seal(const std::string& json) const {
  auto frame = appCodec_.seal(json);
  if (!frame) throw std::runtime_error(frame.error().text());
  return *frame;
}

std::string CorvelLibrary::open(const std::string& frame) const {
  auto text = appCodec_.open(frame);
  if (!text) throw std::runtime_error(text.error().text() + " (answer: " + frame + ")");
  return *text;
}

std::string CorvelLibrary::sealed(char* (*fn)(const char*), const std::string& json) const {
  return open(take(fn(seal(json).c_str())));
}

std::string CorvelLibrary::httpdnsStatus() const { return open(take(get_httpdns_status())); }

namespace {
corvel::Json parsed(const std::string& text) {
  auto j = corvel::parseJson(text);
  if (!j) throw std::runtime_error(j.error().text() + " in " + text);
  return *j;
}
}  // namespace

corvel::Json CorvelLibrary::requestJson(const corvel::Json& req) const { return parsed(request(corvel::writeJson(req))); }

corvel::Json CorvelLibrary::downloadJson(const corvel::Json& req) const {
  return parsed(download(corvel::writeJson(req)));
}

}  // namespace qirvo::test

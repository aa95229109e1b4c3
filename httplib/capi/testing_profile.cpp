// The test build's start-up: settings from the environment (see testing_hooks.h).
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "httplib/capi/runtime.h"
#include "httplib/capi/testing_hooks.h"

namespace corvel {
namespace {

constexpr const char* kVectorSecret = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

const char* env(const char* name) { return std::getenv(name); }

std::vector<std::string> list(const char* text) {
  std::vector<std::string> out;
  std::string item;
  for (const char* p = text;; ++p) {
    if (*p == ',' || *p == '\0') {
      if (!item.empty()) out.push_back(item);
      item.clear();
      if (!*p) break;
    } else if (*p != ' ') {
      item += *p;
    }
  }
  return out;
}

}  // namespace

StartupProfile loadStartupProfile() {
  StartupProfile profile;
  const char* secret = env("CORVEL_TESTING_BRIDGE_SECRET");
  profile.bridgeSecret = secret ? secret : kVectorSecret;
  if (const char* nonce = env("CORVEL_TESTING_FIXED_NONCE")) {
    auto bytes = decodeHexManual(nonce);
    if (bytes && bytes->size() == 12) {
      profile.nonceSource = [fixed = *bytes](uint8_t* out, size_t n) {
        std::memcpy(out, fixed.data(), std::min(n, fixed.size()));
        return n == fixed.size();
      };
    }
  }
  if (const char* roots = env("CORVEL_TESTING_EXTRA_ROOTS")) {
    std::ifstream in(roots);
    std::stringstream ss;
    ss << in.rdbuf();
    profile.extraRootsPem = ss.str();
  }
  if (const char* ms = env("CORVEL_TESTING_DEFAULT_TIMEOUT_MS"))
    profile.limits.defaultTimeout = std::chrono::milliseconds(std::atoll(ms));
  if (const char* bytes = env("CORVEL_TESTING_MAX_BODY_BYTES"))
    profile.limits.maxBodyBytes = static_cast<size_t>(std::atoll(bytes));
  auto& dns = profile.httpdns;
  if (const char* v = env("CORVEL_TESTING_EMAS_BOOTSTRAP")) dns.emas.bootstrapIPs = list(v);
  if (const char* v = env("CORVEL_TESTING_EMAS_ADDITIONAL")) dns.emas.additionalServiceIPs = list(v);
  if (const char* v = env("CORVEL_TESTING_EMAS_DOMAIN")) dns.emas.bootstrapDomain = v;
  if (const char* v = env("CORVEL_TESTING_EMAS_SNI")) dns.emas.sniHost = v;
  if (const char* v = env("CORVEL_TESTING_ALIDNS_ENDPOINTS")) dns.aliDNSEndpoints = list(v);
  if (const char* ms = env("CORVEL_TESTING_HTTPDNS_RETIRE_MS")) dns.retireDelay = std::chrono::milliseconds(std::atoll(ms));
  return profile;
}

}  // namespace corvel

extern "C" void corvel_testing_record_event(const char* level, const char* source, const char* message) {
  corvel::Runtime::get().events().recordEvent(level ? level : "", source ? source : "", message ? message : "");
}

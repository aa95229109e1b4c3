// The C interface: copies texts in and out, opens and seals them with the bridge
// codec, and forwards to the client.
#include <cstdlib>
#include <string>

#include "httplib/capi/runtime.h"
#include "httplib/include/corvel/corvel.h"
#include "httplib/vostrel/core/background.h"

using corvel::Runtime;

namespace {

constexpr const char* kRequestCodecFailure = CORVEL_REQUEST_CODEC_FAILURE;
constexpr const char* kDownloadCodecFailure = CORVEL_DOWNLOAD_CODEC_FAILURE;
constexpr const char* kHttpdnsCodecFailure = CORVEL_HTTPDNS_CODEC_FAILURE;

std::string copyIn(const char* text) { return text ? std::string(text) : std::string(); }
std::string_view viewOf(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// Opens the input, runs the operation (or takes the failure literal) and seals the
// answer; a sealing failure yields the empty text.
std::string sealed(const std::string& json) {
  auto s = Runtime::get().codec().seal(json);
  return s ? *s : std::string();
}

template <class Op>
std::string sealedCall(std::string_view input, const char* failureLiteral, Op op) {
  Runtime& rt = Runtime::get();
  std::string json;
  try {
    if (!rt.codec().enabled()) return op(input);  // texts pass as they are: no copies
    auto opened = rt.codec().open(input);
    json = opened ? op(*opened) : std::string(failureLiteral);
  } catch (...) {  // out of memory and the like: an answer still goes back
    json = failureLiteral;
  }
  return sealed(json);
}

std::string request(std::string_view input) {
  return sealedCall(input, kRequestCodecFailure, [](std::string_view text) {
    return Runtime::get().client().doRequest(text);
  });
}

void sendResult(vuvadar_callback cb, char* s) {
  if (cb) cb(s);
  else std::free(s);
}

}  // namespace

extern "C" {

// The calls that answer a record when they return read the caller's text in
// place: it stays valid until then.
char* vuvadar_request_sync(const char* req) {
  return corvel::allocText(request(viewOf(req)));
}

void vuvadar_request_async(vuvadar_callback cb, const char* req) {
  const std::string input = copyIn(req);
  Runtime& rt = Runtime::get();
  // Counted until the callback returned, so that the process's exit can wait for it.
  auto reply = [cb, inFlight = rt.asyncRequestStarted()](const std::string& json) {
    sendResult(cb, corvel::allocText(sealed(json)));
  };
  try {
    auto opened = rt.codec().open(input);
    if (opened) return rt.client().doRequestAsync(*opened, std::move(reply));
  } catch (...) {  // out of memory and the like: an answer still goes back
  }
  corvel::vostrel::spawnBackground([reply = std::move(reply)] { reply(kRequestCodecFailure); });
}

char* vuvadar_download_to_file(const char* req) {
  return corvel::allocText(sealedCall(viewOf(req), kDownloadCodecFailure, [](std::string_view text) {
    return Runtime::get().client().downloadToFile(text);
  }));
}

int vuvadar_cancel(const char* id) {
  const std::string copy = copyIn(id);
  return Runtime::get().client().cancelRequest(copy) ? 1 : 0;
}

int vuvadar_cancel_all(void) { return static_cast<int>(Runtime::get().client().cancelAllRequests()); }

void vuvadar_set_proxy(const char* proxyUrl) {
  const std::string copy = copyIn(proxyUrl);
  Runtime::get().client().setProxy(copy);
}

void vuvadar_set_log_listener(vuvadar_callback cb) {
  Runtime& rt = Runtime::get();
  rt.logCallback().set(cb);
  if (cb) {
    corvel::LogCallback& callback = rt.logCallback();
    rt.events().setLogListener([&callback](const std::string& json) { callback.deliver(json); });
  } else {
    rt.events().setLogListener({});
  }
}

char* vuvadar_set_httpdns_config(const char* req) {
  return corvel::allocText(sealedCall(viewOf(req), kHttpdnsCodecFailure, [](std::string_view text) {
    return Runtime::get().httpdns().setHTTPDNSConfig(text);
  }));
}

char* vuvadar_get_httpdns_status(void) {
  Runtime& rt = Runtime::get();
  auto sealed = rt.codec().seal(rt.httpdns().getHTTPDNSStatus());
  return corvel::allocText(sealed ? *sealed : std::string());
}

int vuvadar_bridge_enabled(void) { return Runtime::get().codec().enabled() ? 1 : 0; }

void vuvadar_free_string(char* s) {
  if (s) std::free(s);
}

}  // extern "C"

// Transport URIs come from the remote configuration: decoding one must fail cleanly
// on any input, and the masked display form must never fail.
#include <cstddef>
#include <cstdint>
#include <string>

#include "httplib/vostrel/transport/transport_uri.h"

using namespace corvel::vostrel::transport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string uri(reinterpret_cast<const char*>(data), size);
  (void)displayTransportURI(uri);
  std::string text, proto;
  bool flag = false;
  int64_t number = 0;
  corvel::Duration duration{};
  std::vector<std::string> list;
  (void)unmarshalTransportURI(uri, "udp",
                              {textField("Host", "host,required", text), intField("Port", "port,default=53", number),
                               boolField("TCP", "fragment=tcp,default=false", flag),
                               durationField("Timeout", "fragment=timeout,default=2s", duration),
                               listField("Servers", "fragment=servers", list),
                               protocolField("Protocol", "fragment=protocol,default=https", proto)});
  return 0;
}

// DNS replies come from the network: unpacking one and turning it into records must
// fail cleanly on any input, and must not accept a reply to a different question.
#include <cstddef>
#include <cstdint>

#include "httplib/vostrel/transport/dns_message.h"

using namespace corvel::vostrel::transport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto query = buildDNSQuery("example.test", corvel::vostrel::kTypeA);
  auto pkt = unpackDNSMessage(data, size);
  if (!pkt) return 0;
  auto records = recordsFromDNSMsg(pkt->get());
  (void)records;
  if (query) (void)replyMatchesQuery(pkt->get(), *query);
  return 0;
}

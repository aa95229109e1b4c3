#pragma once
// DNS messages of the plain and DoH transports (RFC 1035 wire format, via ldns).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "httplib/vostrel/core/ldns_include.h"

#include "httplib/common/result.h"
#include "httplib/vostrel/core/record.h"

namespace corvel::vostrel::transport {

struct PktDeleter {
  void operator()(ldns_pkt* p) const { ldns_pkt_free(p); }
};
using PktPtr = std::unique_ptr<ldns_pkt, PktDeleter>;

// One question of class IN for the fully qualified host, a random ID, RD set, no EDNS.
struct DnsQuery {
  std::vector<uint8_t> wire;
  uint16_t id = 0;
  std::string qname;  // with the final dot
  RecordType qtype = 0;
};
Result<DnsQuery> buildDNSQuery(const std::string& host, RecordType type);

// Decodes a reply. A message with a TSIG record anywhere is refused before ldns
// builds a packet of it: no query of ours is signed, and ldns 1.8.3 leaks all but
// the last TSIG record of an additional section.
Result<PktPtr> unpackDNSMessage(const uint8_t* data, size_t size);

// The header of a reply to the query with this ID: twelve bytes at least, the ID,
// and QR set. Read without ldns, so a datagram that fails it costs nothing.
bool headerAnswersQuery(const uint8_t* data, size_t size, uint16_t id);

// A reply to this query: same ID, QR set, and the same question (the name compared
// without regard to case). Anything else on a UDP socket is someone else's datagram.
bool replyMatchesQuery(const ldns_pkt* reply, const DnsQuery& query);

Result<Records> recordsFromDNSMsg(const ldns_pkt* message);

}  // namespace corvel::vostrel::transport

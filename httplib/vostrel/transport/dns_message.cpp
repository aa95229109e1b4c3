#include "httplib/vostrel/transport/dns_message.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>

namespace corvel::vostrel::transport {
namespace {

std::string takeString(char* s) {
  if (!s) return {};
  std::string out(s);
  std::free(s);
  return out;
}

std::string rdfText(const ldns_rr* rr, size_t i) {
  const ldns_rdf* rdf = ldns_rr_rdf(rr, i);
  return rdf ? takeString(ldns_rdf2str(rdf)) : std::string();
}

std::string rdfNumber(const ldns_rr* rr, size_t i) {
  const ldns_rdf* rdf = ldns_rr_rdf(rr, i);
  if (!rdf) return "0";
  switch (ldns_rdf_size(rdf)) {
    case 1: return std::to_string(ldns_rdf2native_int8(rdf));
    case 2: return std::to_string(ldns_rdf2native_int16(rdf));
    case 4: return std::to_string(ldns_rdf2native_int32(rdf));
    default: return takeString(ldns_rdf2str(rdf));
  }
}

std::string addressText(const ldns_rr* rr, int family) {
  const ldns_rdf* rdf = ldns_rr_rdf(rr, 0);
  char buf[INET6_ADDRSTRLEN] = {};
  const size_t want = family == AF_INET ? 4 : 16;
  if (!rdf || ldns_rdf_size(rdf) != want || !inet_ntop(family, ldns_rdf_data(rdf), buf, sizeof buf))
    return takeString(rdf ? ldns_rdf2str(rdf) : nullptr);
  return buf;
}

std::string recordValue(const ldns_rr* rr) {
  switch (ldns_rr_get_type(rr)) {
    case LDNS_RR_TYPE_A: return addressText(rr, AF_INET);
    case LDNS_RR_TYPE_AAAA: return addressText(rr, AF_INET6);
    case LDNS_RR_TYPE_NS:
    case LDNS_RR_TYPE_CNAME:
    case LDNS_RR_TYPE_PTR: return rdfText(rr, 0);
    case LDNS_RR_TYPE_MX: return rdfNumber(rr, 0) + " " + rdfText(rr, 1);
    case LDNS_RR_TYPE_SRV:
      return rdfNumber(rr, 0) + " " + rdfNumber(rr, 1) + " " + rdfNumber(rr, 2) + " " + rdfText(rr, 3);
    case LDNS_RR_TYPE_SOA:
      return rdfText(rr, 0) + " " + rdfText(rr, 1) + " " + rdfNumber(rr, 2) + " " + rdfNumber(rr, 3) + " " +
             rdfNumber(rr, 4) + " " + rdfNumber(rr, 5) + " " + rdfNumber(rr, 6);
    case LDNS_RR_TYPE_TXT: {
      std::string out = "[";
      for (size_t i = 0; i < ldns_rr_rd_count(rr); ++i) {
        const ldns_rdf* rdf = ldns_rr_rdf(rr, i);
        if (i) out += ' ';
        const uint8_t* d = ldns_rdf_data(rdf);
        const size_t n = ldns_rdf_size(rdf);
        if (n > 0) out.append(reinterpret_cast<const char*>(d + 1), std::min<size_t>(d[0], n - 1));
      }
      return out + "]";
    }
    default: {
      std::string s = takeString(ldns_rr2str(rr));
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
      return s;
    }
  }
}

}  // namespace

Result<DnsQuery> buildDNSQuery(const std::string& host, RecordType type) {
  DnsQuery q;
  q.qname = host;
  if (q.qname.empty() || q.qname.back() != '.') q.qname += '.';
  q.qtype = type;
  ldns_rdf* name = ldns_dname_new_frm_str(q.qname.c_str());
  if (!name) return errorf("dns: domain must be fully qualified: %q", q.qname);
  PktPtr pkt(ldns_pkt_query_new(name, static_cast<ldns_rr_type>(type), LDNS_RR_CLASS_IN, LDNS_RD));
  if (!pkt) return Error::make("dns: cannot build query");
  ldns_pkt_set_random_id(pkt.get());
  q.id = ldns_pkt_id(pkt.get());
  uint8_t* wire = nullptr;
  size_t size = 0;
  if (ldns_pkt2wire(&wire, pkt.get(), &size) != LDNS_STATUS_OK || !wire) {
    std::free(wire);
    return Error::make("dns: cannot encode query");
  }
  q.wire.assign(wire, wire + size);
  std::free(wire);
  return q;
}

namespace {

struct RrDeleter {
  void operator()(ldns_rr* rr) const { ldns_rr_free(rr); }
};

// Walks the records with ldns's own record reader (so the walk and the packet
// parser agree on every boundary), releasing each one. A walk that fails leaves
// the failure to the packet parser, which stops at the same record.
bool carriesTsig(const uint8_t* data, size_t size) {
  if (size < LDNS_HEADER_SIZE) return false;
  const struct {
    uint16_t count;
    ldns_pkt_section section;
  } sections[] = {
      {LDNS_QDCOUNT(data), LDNS_SECTION_QUESTION},
      {LDNS_ANCOUNT(data), LDNS_SECTION_ANSWER},
      {LDNS_NSCOUNT(data), LDNS_SECTION_AUTHORITY},
      {LDNS_ARCOUNT(data), LDNS_SECTION_ADDITIONAL},
  };
  size_t pos = LDNS_HEADER_SIZE;
  for (const auto& s : sections) {
    for (uint16_t i = 0; i < s.count; ++i) {
      ldns_rr* raw = nullptr;
      const ldns_status st = ldns_wire2rr(&raw, data, size, &pos, s.section);
      std::unique_ptr<ldns_rr, RrDeleter> rr(raw);
      if (st != LDNS_STATUS_OK || !rr) return false;
      if (ldns_rr_get_type(rr.get()) == LDNS_RR_TYPE_TSIG) return true;
    }
  }
  return false;
}

}  // namespace

bool headerAnswersQuery(const uint8_t* data, size_t size, uint16_t id) {
  return size >= LDNS_HEADER_SIZE && LDNS_ID_WIRE(data) == id && LDNS_QR_WIRE(data);
}

Result<PktPtr> unpackDNSMessage(const uint8_t* data, size_t size) {
  if (carriesTsig(data, size)) return Error::make("dns: unexpected TSIG record in reply");
  ldns_pkt* pkt = nullptr;
  const ldns_status st = ldns_wire2pkt(&pkt, data, size);
  if (st != LDNS_STATUS_OK || !pkt) {
    if (pkt) ldns_pkt_free(pkt);
    return Error::make(std::string("dns: ") + ldns_get_errorstr_by_id(st));
  }
  return PktPtr(pkt);
}

bool replyMatchesQuery(const ldns_pkt* reply, const DnsQuery& query) {
  if (ldns_pkt_id(reply) != query.id || !ldns_pkt_qr(reply)) return false;
  const ldns_rr_list* questions = ldns_pkt_question(reply);
  if (!questions || ldns_rr_list_rr_count(questions) != 1) return false;
  const ldns_rr* q = ldns_rr_list_rr(questions, 0);
  if (ldns_rr_get_type(q) != query.qtype || ldns_rr_get_class(q) != LDNS_RR_CLASS_IN) return false;
  ldns_rdf* want = ldns_dname_new_frm_str(query.qname.c_str());
  if (!want) return false;
  const bool same = ldns_dname_compare(ldns_rr_owner(q), want) == 0;
  ldns_rdf_deep_free(want);
  return same;
}

Result<Records> recordsFromDNSMsg(const ldns_pkt* message) {
  if (!message) return Error::make("empty DNS response");
  const int rcode = ldns_pkt_get_rcode(message);
  if (rcode != 0) {
    const auto name = rcodeText(rcode);
    return errorf("dns error: %s", name.empty() ? std::to_string(rcode) : std::string(name));
  }
  Records out;
  const ldns_rr_list* answers = ldns_pkt_answer(message);
  for (size_t i = 0; answers && i < ldns_rr_list_rr_count(answers); ++i) {
    const ldns_rr* rr = ldns_rr_list_rr(answers, i);
    out.push_back(Record{static_cast<RecordType>(ldns_rr_get_type(rr)), recordValue(rr), ldns_rr_ttl(rr)});
  }
  if (out.empty()) return Error::make("no records found");
  return out;
}

}  // namespace corvel::vostrel::transport

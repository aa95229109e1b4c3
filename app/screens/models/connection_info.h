// The connections that pass through the core, as its getConnections reply and
// its request events carry them. The same mapping writes the export file, so
// what is read here is what a user later finds in an exported file.
#pragma once

#include <optional>
#include <string>

#include "app/state/enums/other_enums.h"
#include "app/state/values/iso_date_time.h"
#include "app/state/values/truncating_int.h"
#include "app/state/records/record.h"

namespace qirvo::screens {

using records::List;
using state::DnsMode;
using state::TruncatingInt;

// Endpoints and classification of one connection; ports are texts. Every
// field is optional in JSON; dnsMode is null when the core gives none.
struct Metadata {
  TruncatingInt uid;
  std::string network;
  std::string sourceIP;
  std::string sourcePort;
  std::string destinationIP;
  std::string destinationPort;
  std::string host;
  std::optional<DnsMode> dnsMode;
  std::string process;
  std::string processPath;
  std::string remoteDestination;
  List<std::string> sourceGeoIP;
  List<std::string> destinationGeoIP;
  std::string destinationIPASN;
  std::string sourceIPASN;
  std::string specialRules;
  std::string specialProxy;
  QIRVO_RECORD(Metadata, uid, network, sourceIP, sourcePort, destinationIP, destinationPort, host, dnsMode, process,
               processPath, remoteDestination, sourceGeoIP, destinationGeoIP, destinationIPASN, sourceIPASN,
               specialRules, specialProxy)
};

// One connection; a changed connection is a new record that replaces the old
// one by id.
struct ConnectionInfo {
  std::string id;
  TruncatingInt upload;    // bytes so far
  TruncatingInt download;  // bytes so far
  state::IsoDateTime start;
  Metadata metadata;
  List<std::string> chains;  // in the core's order; the screens show them reversed
  std::string rule;
  std::string rulePayload;
  QIRVO_RECORD(ConnectionInfo, (id, jsonRequired), upload, download, (start, jsonRequired), (metadata, jsonRequired),
               (chains, jsonRequired), (rule, jsonRequired), rulePayload)
};

// One getConnections reply.
struct ConnectionsSnapshot {
  List<ConnectionInfo> connections;
  TruncatingInt uploadTotal;
  TruncatingInt downloadTotal;
  QIRVO_RECORD(ConnectionsSnapshot, connections, uploadTotal, downloadTotal)
};

}  // namespace qirvo::screens

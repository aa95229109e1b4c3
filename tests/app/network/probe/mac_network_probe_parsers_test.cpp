// The probe's parsers over outputs as macOS prints them (not the emulator's).
#include <gtest/gtest.h>

#include "app/network/probe/mac_network_probe.h"

namespace qirvo::network {
namespace {

const QString kRouteOutput = QStringLiteral(
    "   route to: default\n"
    "destination: default\n"
    "       mask: default\n"
    "    gateway: 192.168.1.1\n"
    "  interface: en0\n"
    "      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING,GLOBAL>\n"
    " recvpipe  sendpipe  ssthresh  rtt,msec    rttvar  hopcount      mtu     expire\n"
    "       0         0         0         0         0         0      1500         0 \n");

const QString kServiceOrder = QStringLiteral(
    "An asterisk (*) denotes that a network service is disabled.\n"
    "(1) Wi-Fi\n"
    "(Hardware Port: Wi-Fi, Device: en0)\n"
    "\n"
    "(2) * USB 10/100/1000 LAN\n"
    "(Hardware Port: USB 10/100/1000 LAN, Device: en7)\n"
    "\n"
    "(3) Thunderbolt Bridge\n"
    "(Hardware Port: Thunderbolt Bridge, Device: bridge0)\n"
    "\n"
    "(4) Tailscale Tunnel\n"
    "(Hardware Port: com.tailscale.ipn.macos, Device: )\n"
    "\n"
    "(5) iPhone USB\n"
    "(Hardware Port: iPhone USB, Device: en8)\n");

TEST(ProbeParsers, RouteInterface) {
  EXPECT_EQ(parseRouteInterface(kRouteOutput), QStringLiteral("en0"));
  struct Row {
    const char* text;
    std::optional<QString> device;
  } rows[] = {
      {"interface: utun4\n", QStringLiteral("utun4")},
      {"  interface:en1  \n", QStringLiteral("en1")},
      {"   route to: default\ndestination: default\n", std::nullopt},
      {"  interface: \n", std::nullopt},                 // no device at all
      {"  interface: en0 extra\n", std::nullopt},        // two words: not this line
      {"  INTERFACE: en0\n", std::nullopt},              // case-sensitive
      {"interface: en2\ninterface: en3\n", QStringLiteral("en2")},  // the first wins
  };
  for (const Row& r : rows) EXPECT_EQ(parseRouteInterface(QString::fromLatin1(r.text)), r.device) << r.text;
}

TEST(ProbeParsers, ServiceOrderEntry) {
  struct Row {
    const char* device;
    std::optional<NetworkServiceRef> entry;
  } rows[] = {
      {"en0", NetworkServiceRef{QStringLiteral("en0"), QStringLiteral("Wi-Fi")}},
      // The disabled mark and the blank after it go; blanks inside the name stay.
      {"en7", NetworkServiceRef{QStringLiteral("en7"), QStringLiteral("USB 10/100/1000 LAN")}},
      {"bridge0", NetworkServiceRef{QStringLiteral("bridge0"), QStringLiteral("Thunderbolt Bridge")}},
      {"en8", NetworkServiceRef{QStringLiteral("en8"), QStringLiteral("iPhone USB")}},
      {"en9", std::nullopt},  // in no block
      {"", std::nullopt},     // the block with an empty device never matches it
  };
  for (const Row& r : rows)
    EXPECT_EQ(parseServiceOrderEntry(kServiceOrder, QString::fromLatin1(r.device)), r.entry) << r.device;
}

TEST(ProbeParsers, ServiceOrderBlocksWithoutNameOrDevice) {
  // A device line without its name line, and a block without a device line.
  const QString text = QStringLiteral(
      "An asterisk (*) denotes that a network service is disabled.\n"
      "(Hardware Port: Wi-Fi, Device: en0)\n"
      "\n"
      "(2) VPN (IKEv2)\n"
      "\n"
      "(3)   Ethernet  \n"
      "(Hardware Port: Ethernet, Device: en1)\n");
  EXPECT_EQ(parseServiceOrderEntry(text, QStringLiteral("en0")), std::nullopt);
  EXPECT_EQ(parseServiceOrderEntry(text, QStringLiteral("en1")),
            (NetworkServiceRef{QStringLiteral("en1"), QStringLiteral("Ethernet")}));
  // "(3)Ethernet" lacks the blank that marks a name line.
  EXPECT_EQ(parseServiceOrderEntry(QStringLiteral("(3)Ethernet\n(Hardware Port: Ethernet, Device: en1)\n"),
                                   QStringLiteral("en1")),
            std::nullopt);
}

TEST(ProbeParsers, StripDisabledMark) {
  EXPECT_EQ(stripDisabledMark(QStringLiteral("* Ethernet")), QStringLiteral("Ethernet"));
  EXPECT_EQ(stripDisabledMark(QStringLiteral("*Ethernet")), QStringLiteral("Ethernet"));
  EXPECT_EQ(stripDisabledMark(QStringLiteral("** Ethernet")), QStringLiteral("* Ethernet"));  // only one
  EXPECT_EQ(stripDisabledMark(QStringLiteral("Wi-Fi *")), QStringLiteral("Wi-Fi *"));
}

TEST(ProbeParsers, AllNetworkServices) {
  const QString text = QStringLiteral(
      "An asterisk (*) denotes that a network service is disabled.\n"
      "Wi-Fi\n"
      "*USB 10/100/1000 LAN\n"
      "  Thunderbolt Bridge  \n"
      "\n"
      "* iPhone USB\n");
  EXPECT_EQ(parseAllNetworkServices(text),
            (QStringList{"Wi-Fi", "USB 10/100/1000 LAN", "Thunderbolt Bridge", "iPhone USB"}));
  EXPECT_EQ(parseAllNetworkServices(QString()), QStringList());
}

TEST(ProbeParsers, ServiceDns) {
  EXPECT_EQ(parseServiceDns(QStringLiteral("There aren't any DNS Servers set on Wi-Fi.\n")), QStringList());
  EXPECT_EQ(parseServiceDns(QStringLiteral("  \n")), QStringList());
  EXPECT_EQ(parseServiceDns(QStringLiteral("1.1.1.1\n2606:4700:4700::1111\n")),
            (QStringList{"1.1.1.1", "2606:4700:4700::1111"}));
  // Not validated here: an error sentence comes back line by line.
  EXPECT_EQ(parseServiceDns(QStringLiteral("Wi-Fi is not a recognized network service.\n** Error: The parameters were not valid.\n")),
            (QStringList{"Wi-Fi is not a recognized network service.", "** Error: The parameters were not valid."}));
}

TEST(ProbeParsers, ResolverNameservers) {
  const QString macos = QStringLiteral(
      "DNS configuration\n"
      "\n"
      "resolver #1\n"
      "  search domain[0] : lan\n"
      "  nameserver[0] : 192.168.1.1\n"
      "  nameserver[1] : fe80::1%en0\n"
      "  if_index : 6 (en0)\n"
      "  flags    : Request A records, Request AAAA records\n"
      "  reach    : 0x00020002 (Reachable,Directly Reachable Address)\n"
      "\n"
      "resolver #2\n"
      "  domain   : local\n"
      "  options  : mdns\n"
      "  timeout  : 5\n"
      "  flags    : Request A records, Request AAAA records\n"
      "  reach    : 0x00000000 (Not Reachable)\n"
      "  order    : 300000\n"
      "\n"
      "DNS configuration (for scoped queries)\n"
      "\n"
      "resolver #1\n"
      "  nameserver[0] : 10.0.0.1\n");
  EXPECT_EQ(parseResolverNameservers(macos), (QStringList{"192.168.1.1", "fe80::1%en0"}));

  // The first block lists none, the second two.
  EXPECT_EQ(parseResolverNameservers(QStringLiteral("DNS configuration\n\nresolver #1\n  domain : local\n\n"
                                                    "resolver #2\n  nameserver[0] : 8.8.8.8\n  nameserver[1] : 8.8.4.4\n")),
            (QStringList{"8.8.8.8", "8.8.4.4"}));
  // Only in the scoped section: nothing.
  EXPECT_EQ(parseResolverNameservers(QStringLiteral("DNS configuration\n\nresolver #1\n  options : mdns\n\n"
                                                    "DNS configuration (for scoped queries)\n\nresolver #1\n"
                                                    "  nameserver[0] : 10.0.0.1\n")),
            QStringList());
  // Outside any block, nameserver lines are ignored.
  EXPECT_EQ(parseResolverNameservers(QStringLiteral("nameserver[0] : 9.9.9.9\n")), QStringList());
}

TEST(ProbeParsers, DhcpDnsLine) {
  const QString packet = QStringLiteral(
      "op = BOOTREPLY\n"
      "htype = 1\n"
      "yiaddr = 192.168.1.23\n"
      "siaddr = 192.168.1.1\n"
      "options:\n"
      "Options count is 9\n"
      "dhcp_message_type (uint8): ACK 0x5\n"
      "server_identifier (ip): 192.168.1.1\n"
      "lease_time (uint32): 0x15180\n"
      "subnet_mask (ip): 255.255.255.0\n"
      "router (ip_mult): {192.168.1.1}\n"
      "domain_name_server (ip_mult): {192.168.1.1, 8.8.8.8, 192.168.1.1}\n"
      "domain_name (string): lan\n"
      "end (none):\n");
  EXPECT_EQ(parseDhcpDnsLine(packet), (QStringList{"192.168.1.1", "8.8.8.8", "192.168.1.1"}));
  EXPECT_EQ(parseDhcpDnsLine(QStringLiteral("op = BOOTREPLY\nrouter (ip_mult): {192.168.1.1}\n")), QStringList());
  EXPECT_EQ(parseDhcpDnsLine(QStringLiteral("domain_name_server (ip_mult): {}\n")), QStringList());
}

TEST(ProbeParsers, NonEmptyTrimmedLines) {
  EXPECT_EQ(nonEmptyTrimmedLines(QStringLiteral(" a \n\n\tb\n \n")), (QStringList{"a", "b"}));
}

TEST(ProbeLists, IsValidDnsList) {
  struct Row {
    QStringList list;
    bool valid;
  } rows[] = {
      {{}, true},
      {{"1.1.1.1", "2606:4700:4700::1111"}, true},
      {{"::ffff:192.0.2.1"}, true},
      {{"255.255.255.255"}, true},
      {{"256.1.1.1"}, false},
      {{"1.1.1"}, false},
      {{"dns.google"}, false},
      {{" 1.1.1.1"}, false},
      {{"1.1.1.1 "}, false},
      {{"1.1.1.1", ""}, false},
      {{"There aren't any DNS Servers set on Wi-Fi."}, false},
  };
  for (const Row& r : rows) EXPECT_EQ(isValidDnsList(r.list), r.valid) << r.list.join(QLatin1Char('|')).toStdString();
}

TEST(ProbeLists, SameStringList) {
  EXPECT_TRUE(sameStringList({}, {}));
  EXPECT_TRUE(sameStringList({"a", "b"}, {"a", "b"}));
  EXPECT_FALSE(sameStringList({"a", "b"}, {"b", "a"}));
  EXPECT_FALSE(sameStringList({"a"}, {"a", "a"}));
}

}  // namespace
}  // namespace qirvo::network

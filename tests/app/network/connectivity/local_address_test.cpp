// The local address the interface shows: the interface order and the
// address order.
#include <gtest/gtest.h>

#include "app/network/connectivity/local_address.h"

namespace qirvo::network {
namespace {

TEST(PreferredLocalAddress, NamesRankBeforeIpv4AndIpv4BeforeIpv6) {
  struct Row {
    const char* what;
    std::vector<LocalInterface> interfaces;
    // QString() means no address; QString compares null and empty as equal, so a row cannot tell
    // the two apart.
    QString expected;
  } rows[] = {
      {"nothing", {}, QString()},
      {"no addresses", {{"en0", {}}, {"utun3", {}}}, QString()},
      {"the name match ranks before the IPv4 presence",
       {{"en1", {"192.168.1.40"}}, {"en0", {"2001:db8::5"}}},
       QStringLiteral("2001:db8::5")},
      {"IPv4 first within an interface", {{"en0", {"2001:db8::5", "192.168.1.23"}}}, QStringLiteral("192.168.1.23")},
      {"interfaces with IPv4 before the others", {{"utun3", {"fd00::1"}}, {"bridge100", {"10.0.0.1"}}},
       QStringLiteral("10.0.0.1")},
      {"system order otherwise", {{"en5", {"10.0.0.5"}}, {"en6", {"10.0.0.6"}}}, QStringLiteral("10.0.0.5")},
      {"wlan and Wi-Fi in any case", {{"en3", {"10.0.0.3"}}, {"WLAN0", {"fd00::9"}}}, QStringLiteral("fd00::9")},
      {"eth0 exactly, not eth01", {{"eth01", {"10.0.0.1"}}, {"eth0", {"10.0.0.2"}}}, QStringLiteral("10.0.0.2")},
      {"en0 exactly, not en01", {{"en01", {"fd00::1"}}, {"en2", {"10.0.0.2"}}}, QStringLiteral("10.0.0.2")},
      {"a preferred interface without addresses is passed over", {{"en0", {}}, {"en4", {"10.0.0.4"}}},
       QStringLiteral("10.0.0.4")},
  };
  for (const Row& r : rows) EXPECT_EQ(preferredLocalAddress(r.interfaces), r.expected) << r.what;
}

}  // namespace
}  // namespace qirvo::network

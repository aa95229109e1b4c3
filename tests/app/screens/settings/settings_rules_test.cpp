/*
 * Checks the value functions behind the settings pages: number parsing, field validation, list
 * edits and resets. The input checks are tables run by one loop that prints the failing text. A
 * validator returns no value for accepted input and a message otherwise, and text() turns both
 * into strings so one comparison covers them. The edit and reset tests pass values in and compare
 * the values that come back, so no container or store is needed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/screens/settings/settings_rules.h"

namespace qirvo::screens {
namespace {

// Messages are compared by their full wording, so rewording one in the rules means updating the
// expected strings here.
std::string text(const std::optional<QString>& message) { return message ? message->toStdString() : "valid"; }

TEST(SettingsRules, ReadIntegerTakesBlanksAndOneSignOnly) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // Blanks around the number are dropped, but one inside it, as in "7 890", makes the whole text
  // unreadable. Leading zeros do not change the base, so "007" is 7. A value one past either
  // 64-bit limit gives no value instead of wrapping or being clamped.
  const std::vector<Case> cases = {
      {"7890", 7890},
      {" 7890 ", 7890},
      {"\t-5\n", -5},
      {"+12", 12},
      {"007", 7},
      {"0", 0},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"+", std::nullopt},
      {"--5", std::nullopt},
      {"1.5", std::nullopt},
      {"7 890", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // an Arabic-Indic digit is not a decimal digit here
  };
  // The quotes around the printed text make blank and empty inputs visible when a row fails.
  for (const Case& c : cases) EXPECT_EQ(readInteger(QString::fromUtf8(c.text)), c.value) << '"' << c.text << '"';
}

// The order of the steps is empty, number, range, conflict. "" stops at the first, while " " is
// not empty and so fails as a number. A number too large to read is also reported as not a number,
// not as out of range.
TEST(SettingsRules, ValidatePortFirstFailingStepWins) {
  struct Case {
    const char* text;
    // Zero lies outside 1024 to 49151 and passes only when this is set. The exception is for the
    // value, so " -0 " passes too, while "-1024" is still refused.
    bool allowZero;
    // The other ports are compared as text with outer blanks ignored. " 7890" therefore clashes
    // with "7890 ", but "07890" does not clash with "7890".
    std::vector<QString> others;
    const char* expected;
  };
  const std::vector<QString> none = {"0", "0", "0", "0"};
  const std::vector<Case> cases = {
      {"", false, none, "Mixed Port cannot be empty"},
      {" ", false, none, "Mixed Port must be a number"},
      {"99999999999999999999", false, none, "Mixed Port must be a number"},
      {"abc", true, none, "Mixed Port must be a number"},
      {"0", false, none, "Mixed Port must be between 1024 and 49151"},
      {"0", true, none, "valid"},
      {" -0 ", true, none, "valid"},
      {"1023", false, none, "Mixed Port must be between 1024 and 49151"},
      {"1024", false, none, "valid"},
      {"49151", false, none, "valid"},
      {"49152", false, none, "Mixed Port must be between 1024 and 49151"},
      {"-1024", true, none, "Mixed Port must be between 1024 and 49151"},
      {"7890", false, {"0", "7890", "0", "0"}, "Please enter a different port"},
      {" 7890", false, {"0", "7890 ", "0", "0"}, "Please enter a different port"},
      {"07890", false, {"0", "7890", "0", "0"}, "valid"},
      // Several zeros among the others are no conflict for a zero that is allowed.
      {"0", true, {"0", "0", "7890", "0"}, "valid"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text(validatePort(QString::fromUtf8(c.text), c.allowZero, QStringLiteral("Mixed Port"),
                                QStringList(c.others.begin(), c.others.end()))),
              c.expected)
        << '"' << c.text << '"';
}

TEST(SettingsRules, KeepAliveTestUrlAndBypassChecks) {
  struct Case {
    // A plain function pointer lets three validators with the same signature share one table.
    std::optional<QString> (*check)(const QString&);
    const char* text;
    const char* expected;
  };
  const char* bypassTip = "Invalid bypass domain. It must not contain a scheme (http://), port, path, or spaces";
  const std::vector<Case> cases = {
      {validateKeepAliveInterval, "0", "valid"},
      {validateKeepAliveInterval, "-5", "valid"},
      {validateKeepAliveInterval, "1.5", "Interval must be a number"},
      {validateKeepAliveInterval, "x", "Interval must be a number"},
      {validateKeepAliveInterval, "", "Interval cannot be empty"},
      {validateTestUrl, "ftp://x", "valid"},
      {validateTestUrl, "https://a b", "valid"},
      {validateTestUrl, "HTTP://x", "Test url must be a url"},
      {validateTestUrl, "www.x.com/generate_204", "Test url must be a url"},
      {validateTestUrl, " http://x", "Test url must be a url"},
      {validateTestUrl, "", "Test url cannot be empty"},
      {validateBypassDomain, "", "valid"},
      {validateBypassDomain, "[::1]", "valid"},
      {validateBypassDomain, "::1", bypassTip},
      {validateBypassDomain, "*.example.com", "valid"},
      {validateBypassDomain, "x:80", bypassTip},
      {validateBypassDomain, "http://x", bypassTip},
      {validateBypassDomain, "x/p", bypassTip},
      {validateBypassDomain, "a b", bypassTip},
      {validateBypassDomain, "a;b", "valid"},
      {validateBypassDomain, "a\n;;b", "valid"},
      {validateBypassDomain, "a;x?y", bypassTip},
      {validateBypassDomain, "  a.com  ", "valid"},
      {validateBypassDomain, "[::1]:80", bypassTip},
      {validateBypassDomain, "[g::1]", bypassTip},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.check(QString::fromUtf8(c.text))), c.expected) << '"' << c.text << '"';
}

// The third argument is the entry being edited, or nothing when adding. While "a" is edited, "a"
// is accepted but "b" is still taken. Case counts, so "A" does not clash with "a".
TEST(SettingsRules, UniquenessLetsTheEditedEntryKeepItsOwn) {
  const std::vector<std::string> keys = {"a", "b"};
  EXPECT_EQ(text(uniqueEntryTip("a", keys, std::nullopt, QStringLiteral("Key"))), "Current Key already exists");
  EXPECT_EQ(text(uniqueEntryTip("a", keys, std::string("a"), QStringLiteral("Key"))), "valid");
  EXPECT_EQ(text(uniqueEntryTip("b", keys, std::string("a"), QStringLiteral("Value"))), "Current Value already exists");
  EXPECT_EQ(text(uniqueEntryTip("c", keys, std::nullopt, QStringLiteral("Key"))), "valid");
  EXPECT_EQ(text(uniqueEntryTip("A", keys, std::nullopt, QStringLiteral("Key"))), "valid");
}

// Joining the pairs in iteration order lets one comparison check keys, values and order together.
std::vector<std::string> keysOf(const HostEntries& hosts) {
  std::vector<std::string> out;
  for (const auto& [k, v] : hosts) out.push_back(k + "=" + v);
  return out;
}

TEST(SettingsRules, HostEditsKeepOrderAndNeverChangeTheShownData) {
  const HostEntries shown = withHostAdded(withHostAdded(withHostAdded({}, "a", "1"), "b", "2"), "c", "3");
  EXPECT_EQ(keysOf(shown), (std::vector<std::string>{"a=1", "b=2", "c=3"}));
  // An edit keeps the entry's position even when its key changes. An unknown key leaves the list
  // as it was and adds nothing.
  EXPECT_EQ(keysOf(withHostEdited(shown, "b", "z", "9")), (std::vector<std::string>{"a=1", "z=9", "c=3"}));
  EXPECT_EQ(keysOf(withHostEdited(shown, "x", "z", "9")), keysOf(shown));
  EXPECT_EQ(keysOf(withHostDeleted(shown, "b", "2")), (std::vector<std::string>{"a=1", "c=3"}));
  EXPECT_EQ(keysOf(withHostDeleted(shown, "b", "3")), keysOf(shown));  // key and value must both match
  // The target index counts positions before the entry is taken out. With three entries, 3 means
  // after the last, so moving 0 to 3 gives b, c, a, while 4 is out of range and changes nothing.
  EXPECT_EQ(keysOf(withHostMoved(shown, 0, 3)), (std::vector<std::string>{"b=2", "c=3", "a=1"}));
  EXPECT_EQ(keysOf(withHostMoved(shown, 2, 0)), (std::vector<std::string>{"c=3", "a=1", "b=2"}));
  EXPECT_EQ(keysOf(withHostMoved(shown, 0, 4)), keysOf(shown));
  // Repeats the first check after all the edits, so a function that changed its input in place
  // would fail here.
  EXPECT_EQ(keysOf(shown), (std::vector<std::string>{"a=1", "b=2", "c=3"}));
}

TEST(SettingsRules, TextEditsFindTheFirstEqualEntry) {
  // "a" stands at both ends, which shows that edit and delete touch only the first match and leave
  // the later one.
  const TextEntries shown{"a", "b", "a"};
  EXPECT_EQ(withTextAdded(shown, "c").toVector(), (std::vector<std::string>{"a", "b", "a", "c"}));
  EXPECT_EQ(withTextEdited(shown, "a", "z").toVector(), (std::vector<std::string>{"z", "b", "a"}));
  EXPECT_EQ(withTextDeleted(shown, "a").toVector(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(withTextDeleted(shown, "q").toVector(), shown.toVector());
  EXPECT_EQ(withTextMoved(TextEntries{"1", "2", "3"}, 0, 3).toVector(), (std::vector<std::string>{"2", "3", "1"}));
  EXPECT_EQ(withTextMoved(TextEntries{"1", "2", "3"}, 1, 1).toVector(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(withTextMoved(TextEntries{"1", "2", "3"}, -1, 0).toVector(), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(SettingsRules, ResetsReplaceTheirFieldsAndKeepTheRest) {
  config::ClashConfig patch;
  // The fields start away from their defaults, so a field that a reset forgets shows up as a
  // difference.
  patch = patch.withMixedPort(1).withSocksPort(2).withPort(3).withRedirPort(4).withTproxyPort(5);
  config::Tun tun;
  tun = tun.with(&config::Tun::enable, true, &config::Tun::device, std::string("utun9"), &config::Tun::mtu,
                 state::TruncatingInt(1500), &config::Tun::routeAddress, records::List<std::string>{"10.0.0.0/8"});
  patch = patch.with(&config::ClashConfig::allowLan, true, &config::ClashConfig::ipv6, true,
                     &config::ClashConfig::findProcessMode, state::FindProcessMode::off,
                     &config::ClashConfig::keepAliveInterval, state::TruncatingInt(5), &config::ClashConfig::hosts,
                     HostEntries{{"a", "1"}}, &config::ClashConfig::mode, state::Mode::global, &config::ClashConfig::tun,
                     tun);

  const config::ClashConfig general = generalResetPatch(patch);
  // Putting the default mode and TUN back must give a default config, which proves that the
  // general reset clears the rest, the ports included. The next two checks show that mode and TUN
  // themselves were kept.
  EXPECT_EQ(general.with(&config::ClashConfig::mode, state::Mode::rule, &config::ClashConfig::tun, config::Tun{}),
            config::ClashConfig{});
  EXPECT_EQ(general.mode, state::Mode::global);
  EXPECT_EQ(general.tun, tun);

  const config::ClashConfig network = networkResetPatch(patch);
  EXPECT_EQ(network.tun, config::Tun{});
  // Restoring the old TUN must give back the whole patch, so the network reset changed nothing
  // else.
  EXPECT_EQ(network.with(&config::ClashConfig::tun, tun), patch);

  // With the five old ports restored, the result must equal the original, so nothing but ports was
  // touched. The checks after it pin two of the reset values.
  EXPECT_EQ(portsResetPatch(patch).with(&config::ClashConfig::mixedPort, patch.mixedPort,
                                        &config::ClashConfig::socksPort, patch.socksPort, &config::ClashConfig::port,
                                        patch.port, &config::ClashConfig::redirPort, patch.redirPort,
                                        &config::ClashConfig::tproxyPort, patch.tproxyPort),
            patch);
  EXPECT_EQ(portsResetPatch(patch).mixedPort, 7890);
  EXPECT_EQ(portsResetPatch(patch).tproxyPort, 0);

  state::VpnProps vpn;
  state::AccessControl access;
  access.enable = true;
  vpn = vpn.with(&state::VpnProps::enable, false, &state::VpnProps::systemProxy, false, &state::VpnProps::ipv6, true,
                 &state::VpnProps::allowBypass, false, &state::VpnProps::dnsHijacking, true,
                 &state::VpnProps::accessControl, access);
  // Access control is the one VPN field that survives; the others set above return to their
  // defaults.
  EXPECT_EQ(networkResetVpn(vpn), state::VpnProps{}.with(&state::VpnProps::accessControl, access));

  state::NetworkProps net;
  net = net.with(&state::NetworkProps::systemProxy, false, &state::NetworkProps::bypassDomain,
                 records::List<std::string>{"x"}, &state::NetworkProps::autoSetSystemDns, false);
  // This reset turns the system proxy on and leaves the bypass list alone, which has its own reset
  // on the next line.
  EXPECT_EQ(networkResetNetwork(net), net.with(&state::NetworkProps::systemProxy, true));
  EXPECT_EQ(bypassResetNetwork(net), net.with(&state::NetworkProps::bypassDomain, state::defaultBypassDomains()));

  state::AppSettingProps app;
  app = app.with(&state::AppSettingProps::testUrl, std::string("ftp://x"), &state::AppSettingProps::autoRun, true);
  // Only the test url is replaced; autoRun keeps the value set above.
  EXPECT_EQ(generalResetAppSetting(app), app.with(&state::AppSettingProps::testUrl, state::defaultTestUrl()));
}

TEST(SettingsRules, TheDefaultBypassListIsTheSeventeenInOrder) {
  // "172.2*" covers 172.20 to 172.29 in one pattern, so the range from 172.16 to 172.31 takes
  // seven entries.
  const std::vector<std::string> tail = {"localhost", "*.local",  "127.*",    "10.*",     "172.16.*", "172.17.*",
                                         "172.18.*",  "172.19.*", "172.2*",   "172.30.*", "172.31.*", "192.168.*"};
  const std::vector<std::string> list = state::defaultBypassDomains().toVector();
  // The assertion ends the test on a wrong size, because begin() + 5 is undefined on a list
  // shorter than five. Skipping 5 of 17 leaves the 12 entries held in tail.
  ASSERT_EQ(list.size(), 17u);
  EXPECT_EQ(std::vector<std::string>(list.begin() + 5, list.end()), tail);
}

}  // namespace
}  // namespace qirvo::screens

/*
 * Checks what is typed on the settings pages, edits copies of their lists and writes changed
 * records to the config store. The validators return the message to show, or none when the text is
 * accepted; the port and interval checks share readInteger. The list functions hand back the given
 * list when no entry matches or a move is refused. The reset functions work out a record without
 * touching the store, and the write functions read the current record, apply such a function and
 * pass the result to the setter.
 */
#include "app/screens/settings/settings_rules.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

#include "app/config/rules/drop_move.h"
#include "app/l10n/messages.h"
#include "app/state/stores/config_store.h"
#include "app/state/stores/settings_providers.h"

namespace qirvo::screens {

std::optional<std::int64_t> readInteger(const QString& text) {
  const QString t = text.trimmed();
  qsizetype i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
    negative = t[i] == u'-';
    ++i;
  }
  // Catches a lone sign as well as an empty text.
  if (i == t.size()) return std::nullopt;
  // Accumulated as a negative number: its range holds the most negative value.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; i < t.size(); ++i) {
    const char16_t c = t[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    const int digit = c - u'0';
    // Checked before the multiplication, which could overflow. The division rounds toward zero:
    // for digit 8 the bound is -922337203685477580, so that prefix may still take an 8 and reach
    // the most negative value; for digit 9 the bound is -922337203685477579 and the same prefix is
    // refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // 9223372036854775808 typed without a minus sign has no positive counterpart in 64 bits, so
    // negating it would overflow.
    if (value == kMin) return std::nullopt;
    return -value;
  }
  return value;
}

std::optional<QString> validatePort(const QString& text, bool allowZero, const QString& label,
                                    const QStringList& others) {
  const l10n::Messages m;
  if (text.isEmpty()) return m.emptyTip(label);
  const std::optional<std::int64_t> value = readInteger(text);
  if (!value) return m.numberTip(label);
  // Zero is accepted before the range and conflict checks, so several fields may hold 0 at once.
  if (allowZero && *value == 0) return std::nullopt;
  // Both ends are allowed: 1024 and 49151 pass, 1023 and 49152 do not.
  if (*value < 1024 || *value > 49151) return m.portTip(label);
  const QString mine = text.trimmed();
  for (const QString& other : others)
    if (other.trimmed() == mine) return m.portConflictTip();
  return std::nullopt;
}

std::optional<QString> validateKeepAliveInterval(const QString& text) {
  const l10n::Messages m;
  if (text.isEmpty()) return m.emptyTip(m.interval());
  if (!readInteger(text)) return m.numberTip(m.interval());
  return std::nullopt;
}

std::optional<QString> validateTestUrl(const QString& text) {
  const l10n::Messages m;
  if (text.isEmpty()) return m.emptyTip(m.testUrl());
  // Matched against the untrimmed text, so a leading blank fails; what follows the scheme is not
  // looked at.
  static const QRegularExpression scheme(QStringLiteral("^(http|https|ftp)://"));
  if (!scheme.match(text).hasMatch()) return m.urlTip(m.testUrl());
  return std::nullopt;
}

std::optional<QString> validateBypassDomain(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  static const QRegularExpression split(QStringLiteral("[\n;]"));
  static const QRegularExpression bracketed(QStringLiteral("^\\[[0-9a-fA-F:]+\\]$"));
  static const QRegularExpression forbidden(QStringLiteral("[\\s:/\\\\,;?#@\\[\\]]"));
  for (const QString& raw : text.split(split)) {
    const QString piece = raw.trimmed();
    // A bracketed address has to be let through here, because the next pattern forbids brackets
    // and colons: [::1] passes while a bare ::1 is refused. Empty pieces, as left by a trailing
    // line break, are skipped.
    if (piece.isEmpty() || bracketed.match(piece).hasMatch()) continue;
    if (forbidden.match(piece).hasMatch()) return l10n::Messages().bypassDomainTip();
  }
  return std::nullopt;
}

std::optional<QString> uniqueEntryTip(const QString& typed, const std::vector<std::string>& existing,
                                      const std::optional<std::string>& editing, const QString& label) {
  const std::string t = typed.toStdString();
  // Without this, an entry saved with its text unchanged would be found in the existing list and
  // reported as a duplicate of itself.
  if (editing && *editing == t) return std::nullopt;
  if (std::find(existing.begin(), existing.end(), t) == existing.end()) return std::nullopt;
  return l10n::Messages().existsTip(label);
}

namespace {

using HostPairs = std::vector<std::pair<std::string, std::string>>;

// The list functions need positions, so they work on a vector of pairs and turn it back with
// mapOf.
HostPairs pairsOf(const HostEntries& hosts) {
  HostPairs out;
  out.reserve(hosts.size());
  for (const auto& [k, v] : hosts) out.emplace_back(k, v);
  return out;
}

HostEntries mapOf(const HostPairs& pairs) {
  HostEntries::Storage s;
  s.reserve(pairs.size());
  // A key that comes twice is stored once, with the value of the later pair: a=1, b=2 with a=3
  // added gives a=3 and b=2.
  for (const auto& [k, v] : pairs) s.insert_or_assign(k, v);
  return HostEntries(std::move(s));
}

}  // namespace

HostEntries withHostAdded(const HostEntries& hosts, const std::string& key, const std::string& value) {
  HostPairs pairs = pairsOf(hosts);
  pairs.emplace_back(key, value);
  return mapOf(pairs);
}

HostEntries withHostEdited(const HostEntries& hosts, const std::string& was, const std::string& key,
                           const std::string& value) {
  HostPairs pairs = pairsOf(hosts);
  auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == was; });
  if (it == pairs.end()) return hosts;
  *it = {key, value};
  return mapOf(pairs);
}

HostEntries withHostDeleted(const HostEntries& hosts, const std::string& key, const std::string& value) {
  HostPairs pairs = pairsOf(hosts);
  // Key and value both have to match, so a pair whose value has changed in the meantime is not
  // deleted.
  auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == key && p.second == value; });
  if (it == pairs.end()) return hosts;
  pairs.erase(it);
  return mapOf(pairs);
}

HostEntries withHostMoved(const HostEntries& hosts, int from, int gap) {
  HostPairs pairs = pairsOf(hosts);
  if (!config::moveForDrop(pairs, from, gap)) return hosts;
  return mapOf(pairs);
}

TextEntries withTextAdded(const TextEntries& items, const std::string& text) { return items.appended(text); }

TextEntries withTextEdited(const TextEntries& items, const std::string& was, const std::string& text) {
  std::vector<std::string> v = items.toVector();
  auto it = std::find(v.begin(), v.end(), was);
  if (it == v.end()) return items;
  *it = text;
  return TextEntries(std::move(v));
}

TextEntries withTextDeleted(const TextEntries& items, const std::string& text) {
  std::vector<std::string> v = items.toVector();
  auto it = std::find(v.begin(), v.end(), text);
  if (it == v.end()) return items;
  // Removes the first equal entry; a text held twice stays once.
  v.erase(it);
  return TextEntries(std::move(v));
}

TextEntries withTextMoved(const TextEntries& items, int from, int gap) {
  std::vector<std::string> v = items.toVector();
  if (!config::moveForDrop(v, from, gap)) return items;
  return TextEntries(std::move(v));
}

void writeAppSetting(state::ProviderContainer& c,
                     const std::function<state::AppSettingProps(state::AppSettingProps)>& edit) {
  // The setter takes the whole record. Reading it at this moment keeps the fields the edit leaves
  // alone as they are now; a copy held from before would put old values back.
  c.readNotifier(state::configStoreProvider)->setAppSetting(edit(c.read(state::appSettingProvider)));
}

void writeNetworkProps(state::ProviderContainer& c,
                       const std::function<state::NetworkProps(state::NetworkProps)>& edit) {
  c.readNotifier(state::configStoreProvider)->setNetworkProps(edit(c.read(state::networkSettingProvider)));
}

void writeVpnProps(state::ProviderContainer& c, const std::function<state::VpnProps(state::VpnProps)>& edit) {
  c.readNotifier(state::configStoreProvider)->setVpnProps(edit(c.read(state::vpnSettingProvider)));
}

void writeClashConfigPatch(state::ProviderContainer& c,
                           const std::function<config::ClashConfig(config::ClashConfig)>& edit) {
  c.readNotifier(state::configStoreProvider)->setClashConfigPatch(edit(c.read(state::clashConfigPatchProvider)));
}

config::ClashConfig generalResetPatch(const config::ClashConfig& current) {
  // Gives the default values for the listed fields; the fields not listed keep their current ones.
  const config::ClashConfig d;
  return current.with(&config::ClashConfig::mixedPort, d.mixedPort, &config::ClashConfig::socksPort, d.socksPort,
                      &config::ClashConfig::port, d.port, &config::ClashConfig::redirPort, d.redirPort,
                      &config::ClashConfig::tproxyPort, d.tproxyPort, &config::ClashConfig::allowLan, d.allowLan,
                      &config::ClashConfig::ipv6, d.ipv6, &config::ClashConfig::findProcessMode, d.findProcessMode,
                      &config::ClashConfig::keepAliveInterval, d.keepAliveInterval, &config::ClashConfig::hosts,
                      HostEntries());
}

state::AppSettingProps generalResetAppSetting(const state::AppSettingProps& current) {
  return current.with(&state::AppSettingProps::testUrl, state::defaultTestUrl());
}

state::VpnProps networkResetVpn(const state::VpnProps& current) {
  const state::VpnProps d;
  return current.with(&state::VpnProps::enable, d.enable, &state::VpnProps::systemProxy, d.systemProxy,
                      &state::VpnProps::ipv6, d.ipv6, &state::VpnProps::allowBypass, d.allowBypass,
                      &state::VpnProps::dnsHijacking, d.dnsHijacking);
}

state::NetworkProps networkResetNetwork(const state::NetworkProps& current) {
  // The bypass domains are kept here; bypassResetNetwork puts them back.
  return current.with(&state::NetworkProps::systemProxy, true);
}

config::ClashConfig networkResetPatch(const config::ClashConfig& current) {
  return current.with(&config::ClashConfig::tun, config::Tun{});
}

state::NetworkProps bypassResetNetwork(const state::NetworkProps& current) {
  return current.with(&state::NetworkProps::bypassDomain, state::defaultBypassDomains());
}

config::ClashConfig portsResetPatch(const config::ClashConfig& current) {
  return current.withMixedPort(7890).withPort(0).withSocksPort(0).withRedirPort(0).withTproxyPort(0);
}

void writeGeneralReset(state::ProviderContainer& c) {
  writeClashConfigPatch(c, generalResetPatch);
  writeAppSetting(c, generalResetAppSetting);
}

void writeNetworkReset(state::ProviderContainer& c) {
  // Three separate writes, each reading its own record afresh.
  writeVpnProps(c, networkResetVpn);
  writeNetworkProps(c, networkResetNetwork);
  writeClashConfigPatch(c, networkResetPatch);
}

void writeBypassReset(state::ProviderContainer& c) { writeNetworkProps(c, bypassResetNetwork); }

}  // namespace qirvo::screens

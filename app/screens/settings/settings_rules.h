// The rules of the settings pages, without a view: how a text field is read
// and checked, how a list editor changes its data, how a change is written
// (the record read at the moment of the change, copied, handed to the
// store's setter) and what the resets write.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/config/models/clash_config.h"
#include "app/state/models/config.h"
#include "app/state/provider/provider.h"

namespace qirvo::screens {

// A decimal integer: surrounding white space and one sign allowed, then
// digits only. None for anything else and for a value beyond 64 bits.
std::optional<std::int64_t> readInteger(const QString& text);

// The ports editor's check of one field against the texts of the four others
// (shown or hidden); texts are compared with surrounding blanks removed, so
// "07890" and "7890" differ.
std::optional<QString> validatePort(const QString& text, bool allowZero, const QString& label,
                                    const QStringList& others);
// The keep-alive interval: any whole number, 0 and negatives too.
std::optional<QString> validateKeepAliveInterval(const QString& text);
// The test URL: an http, https or ftp scheme at the start, written in lower case.
std::optional<QString> validateTestUrl(const QString& text);
// A bypass-domain text: pieces split at line breaks and ";", each a host
// pattern or a bracketed IPv6 address.
std::optional<QString> validateBypassDomain(const QString& text);
// A typed key or text that another entry already has; the entry being edited
// (none: a new one) may keep its own.
std::optional<QString> uniqueEntryTip(const QString& typed, const std::vector<std::string>& existing,
                                      const std::optional<std::string>& editing, const QString& label);

// The list editors' data, always as a new copy.
using HostEntries = records::Map<std::string, std::string, records::MapOrder::kept>;
using TextEntries = records::List<std::string>;
HostEntries withHostAdded(const HostEntries& hosts, const std::string& key, const std::string& value);
// The entry of key `was` replaced in its place; unchanged when there is none.
HostEntries withHostEdited(const HostEntries& hosts, const std::string& was, const std::string& key,
                           const std::string& value);
// The entry with that key and that value removed; unchanged when none matches.
HostEntries withHostDeleted(const HostEntries& hosts, const std::string& key, const std::string& value);
HostEntries withHostMoved(const HostEntries& hosts, int from, int gap);
TextEntries withTextAdded(const TextEntries& items, const std::string& text);
// The first entry equal to `was` replaced; unchanged when there is none.
TextEntries withTextEdited(const TextEntries& items, const std::string& was, const std::string& text);
TextEntries withTextDeleted(const TextEntries& items, const std::string& text);
TextEntries withTextMoved(const TextEntries& items, int from, int gap);

// The write rule, one per part of the settings.
void writeAppSetting(state::ProviderContainer& c, const std::function<state::AppSettingProps(state::AppSettingProps)>& edit);
void writeNetworkProps(state::ProviderContainer& c, const std::function<state::NetworkProps(state::NetworkProps)>& edit);
void writeVpnProps(state::ProviderContainer& c, const std::function<state::VpnProps(state::VpnProps)>& edit);
void writeClashConfigPatch(state::ProviderContainer& c,
                           const std::function<config::ClashConfig(config::ClashConfig)>& edit);

// The resets over the current records.
config::ClashConfig generalResetPatch(const config::ClashConfig& current);
state::AppSettingProps generalResetAppSetting(const state::AppSettingProps& current);
state::VpnProps networkResetVpn(const state::VpnProps& current);
state::NetworkProps networkResetNetwork(const state::NetworkProps& current);
config::ClashConfig networkResetPatch(const config::ClashConfig& current);
state::NetworkProps bypassResetNetwork(const state::NetworkProps& current);
// The ports reset: 7890 and four zeros, the rest kept.
config::ClashConfig portsResetPatch(const config::ClashConfig& current);

// The resets' writes, in their order (after the confirmation).
void writeGeneralReset(state::ProviderContainer& c);
void writeNetworkReset(state::ProviderContainer& c);
void writeBypassReset(state::ProviderContainer& c);

}  // namespace qirvo::screens

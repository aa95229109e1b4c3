/*
 * Picks a proxy name for the card and another for the latency badge, and turns a stored delay into
 * the badge's look. Both searches start from currentGroupName(). When it names a group, that group
 * alone decides; when it gives none, they try the stored choices, then what each group shows, then
 * the first member that is not built in. The functions keep no state, so equal inputs and locale
 * give equal results.
 */
#include "app/screens/dashboard/current_node.h"

#include "app/l10n/messages.h"
#include "app/state/derived/proxy_view_providers.h"

namespace qirvo::screens {

using proxies::Group;
using records::List;

namespace {

bool ordinary(const std::string& name) { return !name.empty() && !proxies::isBuiltInProxyName(name); }
// Looser than ordinary(): of the built-in names only GLOBAL and REJECT are refused here, so
// another built-in one can still be measured.
bool testable(const std::string& name) {
  return !name.empty() && name != enums::enumName(state::UsedProxy::GLOBAL) &&
         name != enums::enumName(state::UsedProxy::REJECT);
}

// A group without an entry reads the same as one with an empty choice.
std::string storedChoice(const SelectedMap& selected, const std::string& group) {
  const std::string* s = selected.find(group);
  return s ? *s : std::string();
}

std::string displayNow(const Group& g, const SelectedMap& selected) {
  return state::groupDisplayNow(g, storedChoice(selected, g.name));
}

// Goes by the map's own order and skips empty choices; it does not check that the group still
// exists.
std::optional<std::string> firstStoredChoice(const SelectedMap& selected) {
  for (const auto& [group, proxy] : selected)
    if (!proxy.empty()) return proxy;
  return std::nullopt;
}

std::optional<std::string> firstOrdinaryMember(const List<Group>& groups) {
  for (const Group& g : groups)
    for (const proxies::Proxy& p : g.all)
      if (ordinary(p.name)) return p.name;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> currentGroupName(state::Mode mode, const List<Group>& groups) {
  switch (mode) {
    case state::Mode::direct: return std::nullopt;
    // Returned without checking that the group is present; callers look it up and handle a miss.
    case state::Mode::global: return std::string(enums::enumName(state::UsedProxy::GLOBAL));
    case state::Mode::rule:
      if (groups.empty()) return std::nullopt;
      return groups[0].name;
  }
  return std::nullopt;
}

std::optional<std::string> currentNodeName(state::Mode mode, const List<Group>& groups, const SelectedMap& selected) {
  const std::optional<std::string> current = currentGroupName(mode, groups);
  if (current && !current->empty()) {
    const Group* g = proxies::findGroupByName(groups, *current);
    // No fallback to other groups here, as they do not carry the traffic of this mode's group.
    if (!g) return std::nullopt;
    const std::string name = displayNow(*g, selected);
    // A built-in name is accepted when the group itself shows it, while the searches below skip
    // such names.
    if (!name.empty()) return name;
    for (const proxies::Proxy& p : g->all)
      if (ordinary(p.name)) return p.name;
    return std::nullopt;
  }
  if (auto stored = firstStoredChoice(selected)) return stored;
  for (const Group& g : groups) {
    const std::string candidate = displayNow(g, selected);
    if (ordinary(candidate)) return candidate;
  }
  return firstOrdinaryMember(groups);
}

QString currentNodeText(state::Mode mode, const List<Group>& groups, const SelectedMap& selected) {
  const std::optional<std::string> name = currentNodeName(mode, groups, selected);
  if (!name || name->empty()) return l10n::Messages().noInfo();
  return proxies::proxyDisplayName(*name);
}

// Stricter than currentNodeName() for a current group: if the shown name cannot be tested, the
// members are not searched. With a group showing REJECT the card names it and the badge stays
// hidden, so the badge does not measure a proxy the card does not name.
std::optional<std::string> delayBadgeTarget(state::Mode mode, const List<Group>& groups, const SelectedMap& selected) {
  const std::optional<std::string> current = currentGroupName(mode, groups);
  if (current && !current->empty()) {
    const Group* g = proxies::findGroupByName(groups, *current);
    if (!g) return std::nullopt;
    const std::string name = displayNow(*g, selected);
    return testable(name) ? std::optional<std::string>(name) : std::nullopt;
  }
  // An untestable stored choice does not end the search, unlike in currentNodeName(), where any
  // stored choice is taken.
  if (auto stored = firstStoredChoice(selected); stored && testable(*stored)) return stored;
  for (const Group& g : groups) {
    const std::string candidate = displayNow(g, selected);
    if (testable(candidate)) return candidate;
  }
  return firstOrdinaryMember(groups);
}

std::string delayTestId(const std::string& testUrl, const std::string& proxyName) { return testUrl + "|" + proxyName; }

// Zero or no value shows a ring during a test and "--" otherwise. A positive value keeps its
// number while a new test runs, with the ring beside it. A negative value is a failed test and
// gets no ring.
DelayBadgeLook delayBadgeLook(std::optional<std::int64_t> stored, bool testing, const std::string& target) {
  using Tone = DelayBadgeLook::Tone;
  DelayBadgeLook look;
  if (!stored || *stored == 0) {
    if (testing) {
      look.ring = true;
    } else {
      look.text = QStringLiteral("--");
      look.semibold = true;
    }
    return look;
  }
  if (*stored > 0) {
    look.text = QString::number(*stored) + QStringLiteral(" ms");
    look.semibold = true;
    // The bounds belong to the slower tone: 499 is good, 500 and 999 are fair, 1000 is poor.
    look.tone = *stored < 500 ? Tone::good : *stored < 1000 ? Tone::fair : Tone::poor;
    look.ring = testing;
    return look;
  }
  look.text = proxies::isBuiltInProxyName(target) ? QStringLiteral("-") : l10n::Messages().delayTimeout();
  return look;
}

QColor delayToneColor(DelayBadgeLook::Tone tone, const QColor& secondary) {
  switch (tone) {
    case DelayBadgeLook::Tone::secondary: return secondary;
    case DelayBadgeLook::Tone::good: return QColor(0x4C, 0xAF, 0x50);
    case DelayBadgeLook::Tone::fair: return QColor(0xFF, 0x98, 0x00);
    case DelayBadgeLook::Tone::poor: return QColor(0xF4, 0x43, 0x36);
  }
  // Reached only by a value outside the enum.
  return secondary;
}

}  // namespace qirvo::screens

// Which proxy the dashboard's node card names and which one its latency badge
// measures, worked out from the groups of the current mode, the stored
// choices and the outbound mode, and how the badge shows a latency.
#pragma once

#include <QColor>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

#include "app/proxies/models/proxy_models.h"
#include "app/state/enums/other_enums.h"

namespace qirvo::screens {

using SelectedMap = records::Map<std::string, std::string>;

// direct: none; global: "GLOBAL"; rule: the first group's name (none without groups).
std::optional<std::string> currentGroupName(state::Mode mode, const records::List<proxies::Group>& groups);

// The proxy name the card names, none when nothing fits.
std::optional<std::string> currentNodeName(state::Mode mode, const records::List<proxies::Group>& groups,
                                           const SelectedMap& selected);
// The name as shown: a built-in one in words, none as "No info".
QString currentNodeText(state::Mode mode, const records::List<proxies::Group>& groups, const SelectedMap& selected);

// The proxy whose latency the badge shows; none hides the badge (so does
// direct mode, which has no current group and is left to the caller).
std::optional<std::string> delayBadgeTarget(state::Mode mode, const records::List<proxies::Group>& groups,
                                            const SelectedMap& selected);

// A test's key: address, "|", proxy name.
std::string delayTestId(const std::string& testUrl, const std::string& proxyName);

struct DelayBadgeLook {
  bool ring = false;  // a progress ring, alone or beside the text
  QString text;       // empty with the ring alone
  enum class Tone { secondary, good, fair, poor } tone = Tone::secondary;
  bool semibold = false;
};

// stored: the delay map's value for the target (0 counts as none: a test of
// the proxies page is running).
DelayBadgeLook delayBadgeLook(std::optional<std::int64_t> stored, bool testing, const std::string& target);
QColor delayToneColor(DelayBadgeLook::Tone tone, const QColor& secondary);

}  // namespace qirvo::screens

#pragma once
// What the account page's cards show, as plain values: the byte texts, the
// usage bar, the membership chip and badge, and the user card's content. The
// cards only display these; they fetch and store nothing.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/account/session/auth_state.h"

namespace qirvo::l10n {
class Messages;
}

namespace qirvo::account {

// Steps of 1024: "1023 B", "1.5 KB", "1.00 MB", "1.00 GB"; a negative count
// falls in the byte step.
QString formatBytes(std::int64_t bytes);

// used / total, limited to 0..1 for the bar; 0 when total is below 1.
double usageRatio(const UserTraffic& traffic);

enum class UsageBarColor { Primary, Orange, Red };
// Red above 0.9, orange above 0.7, else the theme's primary colour.
UsageBarColor usageBarColor(double ratio);

// The "Membership duration" chip's value. `nowSeconds` is the clock's reading
// in seconds since the Unix epoch.
QString membershipDurationText(const std::optional<UserInfo>& info, std::int64_t nowSeconds,
                               const l10n::Messages& messages);

struct PlanBadge {
  bool free = true;
  QString label;
  // "Expires: yyyy-MM-dd" (local date) when not free and the expiry is set;
  // shown for a past date too. Empty otherwise.
  QString expiryLine;
  bool operator==(const PlanBadge&) const = default;
};
PlanBadge planBadge(std::int64_t userClass, std::int64_t classExpire, const l10n::Messages& messages);

enum class StatChipKind { Balance, OnlineDevices, MembershipDuration };

struct StatChip {
  StatChipKind kind = StatChipKind::OnlineDevices;
  QString label;
  QString value;
  // The balance is scaled down to fit instead of wrapping.
  bool highlight = false;
  bool operator==(const StatChip&) const = default;
};

struct UserCardContent {
  QString name;
  QString email;  // empty: no e-mail line
  std::optional<PlanBadge> plan;  // only while membership info is shown
  std::vector<StatChip> chips;
  bool operator==(const UserCardContent&) const = default;
};

UserCardContent userCardContent(const std::optional<UserInfo>& info, bool showMembershipInfo,
                                bool showUserMoneyInfo, std::int64_t nowSeconds,
                                const l10n::Messages& messages);

// The TV cards' activation: the user card runs its tap when it has one, the
// traffic card refreshes unless a refresh is running.
inline bool tvUserCardActivates(bool hasTap) { return hasTap; }
inline bool tvTrafficCardActivates(bool refreshing) { return !refreshing; }

}  // namespace qirvo::account

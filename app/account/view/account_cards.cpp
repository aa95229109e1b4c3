/*
 * Turns the user's profile and the clock reading into the texts, colours and chips that the
 * account cards show. userCardContent assembles the whole user card from planBadge and
 * membershipDurationText, while formatBytes, usageRatio and usageBarColor serve the traffic
 * figures. The functions keep no state, and a missing profile gives placeholder values instead of
 * an error.
 */
#include "app/account/view/account_cards.h"

#include <QDateTime>
#include <algorithm>

#include "app/l10n/messages.h"

namespace qirvo::account {
namespace {

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = kKiB * 1024;
constexpr std::int64_t kGiB = kMiB * 1024;
constexpr std::int64_t kSecondsPerDay = 86400;

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QString formatBytes(std::int64_t bytes) {
  if (bytes < kKiB) return QString::number(bytes) + QStringLiteral(" B");
  // The unit is picked before rounding: 1536 gives "1.5 KB", and 1048575, one below the next step,
  // gives "1024.0 KB".
  if (bytes < kMiB) return QString::number(static_cast<double>(bytes) / kKiB, 'f', 1) + QStringLiteral(" KB");
  if (bytes >= kGiB) return QString::number(static_cast<double>(bytes) / kGiB, 'f', 2) + QStringLiteral(" GB");
  return QString::number(static_cast<double>(bytes) / kMiB, 'f', 2) + QStringLiteral(" MB");
}

double usageRatio(const UserTraffic& traffic) {
  // Keeps a zero or negative quota out of the division.
  if (traffic.total < 1) return 0;
  // Use beyond the quota, say 120 of 100, fills the bar at 1.0, and a negative count gives 0.
  return std::clamp(static_cast<double>(traffic.used) / static_cast<double>(traffic.total), 0.0, 1.0);
}

UsageBarColor usageBarColor(double ratio) {
  // Both limits are exclusive: exactly 0.9 is still orange and exactly 0.7 still primary.
  if (ratio > 0.9) return UsageBarColor::Red;
  if (ratio > 0.7) return UsageBarColor::Orange;
  return UsageBarColor::Primary;
}

QString membershipDurationText(const std::optional<UserInfo>& info, std::int64_t nowSeconds,
                               const l10n::Messages& messages) {
  if (!info) return QStringLiteral("--");
  // Tested before the expiry, so a free account with an old expiry date reads as permanent, not as
  // expired.
  if (info->userClass < 1) return messages.permanentFreePlan();
  if (info->classExpire <= 0) return QStringLiteral("--");
  const std::int64_t left = info->classExpire - nowSeconds;
  if (left <= 0) return messages.subscriptionExpired();
  // Rounds up to whole days: 1 second left gives (1 + 86399) / 86400 = 1, 86400 seconds also give
  // 1, and 86401 give 2.
  const std::int64_t days = (left + kSecondsPerDay - 1) / kSecondsPerDay;
  return messages.remainingDays(QString::number(days));
}

PlanBadge planBadge(std::int64_t userClass, std::int64_t classExpire, const l10n::Messages& messages) {
  PlanBadge badge;
  badge.free = userClass < 1;
  badge.label = badge.free ? messages.freePlanLabel() : messages.proPlanLabel();
  if (!badge.free && classExpire >= 1) {
    // The date depends on the device's time zone, unlike the remaining days, which count blocks of
    // 86400 seconds.
    const QDateTime expiry = QDateTime::fromSecsSinceEpoch(classExpire, Qt::LocalTime);
    badge.expiryLine = messages.membershipExpireOn(expiry.toString(QStringLiteral("yyyy-MM-dd")));
  }
  return badge;
}

UserCardContent userCardContent(const std::optional<UserInfo>& info, bool showMembershipInfo,
                                bool showUserMoneyInfo, std::int64_t nowSeconds,
                                const l10n::Messages& messages) {
  UserCardContent card;
  card.name = info ? fromUtf8(info->username) : messages.unknownUser();
  if (info) card.email = fromUtf8(info->email);
  // Without a profile the zeros give the free badge, while the duration chip below shows "--".
  if (showMembershipInfo)
    card.plan = planBadge(info ? info->userClass : 0, info ? info->classExpire : 0, messages);
  // Chips are appended in a fixed order: balance, online devices, membership duration. The first
  // and last depend on their flags. The money text is used as received, without parsing or
  // rounding.
  if (showUserMoneyInfo)
    card.chips.push_back({StatChipKind::Balance, messages.balance(),
                          QStringLiteral("¥") + (info ? fromUtf8(info->money) : QStringLiteral("0")), true});
  // Reads as online addresses over nodeConnector, such as "2/5", or "0/0" without a profile.
  card.chips.push_back({StatChipKind::OnlineDevices, messages.onlineDevices(),
                        QString::number(info ? info->onlineIpCount : 0) + QLatin1Char('/') +
                            QString::number(info ? info->nodeConnector : 0),
                        false});
  if (showMembershipInfo)
    card.chips.push_back({StatChipKind::MembershipDuration, messages.expirationTime(),
                          membershipDurationText(info, nowSeconds, messages), false});
  return card;
}

}  // namespace qirvo::account

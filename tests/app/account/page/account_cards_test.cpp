/*
 * Checks the functions that turn account data into what the account cards show: byte counts, the
 * usage bar, membership texts, badges and chips. The current time and the messages are passed in
 * as arguments, so the expected texts do not depend on when the tests run. Most rows sit right at
 * a limit, where a changed comparison or rounding would show first.
 */
#include "app/account/view/account_cards.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include "app/l10n/messages.h"

namespace qirvo::account {
namespace {

// Loaded on first use and kept in a static, so the returned reference stays valid for the later
// tests.
const l10n::Messages& english() {
  static const l10n::Messages messages = l10n::Messages::load(l10n::Locale(QStringLiteral("en")));
  return messages;
}

// The unit is chosen from the byte count before rounding. 1048575 is one byte short of a megabyte,
// so it stays in KB and 1023.999 is printed as "1024.0 KB". KB has one decimal, MB and GB have
// two, and a negative count stays in plain bytes.
TEST(AccountCards, FormatBytesStepsAtEachEdge) {
  const std::pair<std::int64_t, const char*> rows[] = {
      {0, "0 B"},          {1023, "1023 B"},       {1024, "1.0 KB"},     {1536, "1.5 KB"},
      {1048575, "1024.0 KB"}, {1048576, "1.00 MB"}, {1073741823, "1024.00 MB"},
      {1073741824, "1.00 GB"}, {-5, "-5 B"},
  };
  for (const auto& [bytes, text] : rows) EXPECT_EQ(formatBytes(bytes), QString::fromUtf8(text)) << bytes;
}

// The ratio is held between 0 and 1: 250 of 100 gives 1 instead of 2.5, and a total of 0 is
// answered without dividing by it. The colour limits belong to the lower colour, so 0.7 is still
// Primary and 0.9 still Orange.
TEST(AccountCards, UsageRatioAndBarColour) {
  EXPECT_EQ(usageRatio({.total = 0, .used = 500}), 0) << "no total: empty bar";
  EXPECT_EQ(usageRatio({.total = 100, .used = 250}), 1) << "over the total: full";
  EXPECT_EQ(usageRatio({.total = 100, .used = -5}), 0);
  EXPECT_DOUBLE_EQ(usageRatio({.total = 200, .used = 50}), 0.25);
  const std::pair<double, UsageBarColor> colours[] = {
      {0.0, UsageBarColor::Primary}, {0.7, UsageBarColor::Primary}, {0.7001, UsageBarColor::Orange},
      {0.9, UsageBarColor::Orange},  {0.9001, UsageBarColor::Red},  {1.0, UsageBarColor::Red},
  };
  for (const auto& [ratio, colour] : colours) EXPECT_EQ(usageBarColor(ratio), colour) << ratio;
}

UserInfo member(std::int64_t userClass, std::int64_t classExpire) {
  UserInfo info;
  info.userClass = userClass;
  info.classExpire = classExpire;
  return info;
}

// The class is looked at first: 0 or below is "Free" even with 30 days ahead. Then an expiry of 0
// or less means no known date, "--". What is left is rounded up to whole days, so 1 second gives 1
// day and 86401 seconds give 2, while an expiry equal to now is already "Expired".
TEST(AccountCards, MembershipDuration) {
  const std::int64_t now = 1'800'000'000;
  struct Row {
    std::optional<UserInfo> info;
    const char* text;
  } rows[] = {
      {std::nullopt, "--"},
      {member(0, now + 86400 * 30), "Free"},
      {member(-1, 0), "Free"},
      {member(1, 0), "--"},
      {member(1, -7), "--"},
      {member(1, now + 1), "1 days"},
      {member(1, now + 90 * 60), "1 days"},
      {member(1, now + 86400), "1 days"},
      {member(1, now + 86401), "2 days"},
      {member(1, now), "Expired"},
      {member(1, now - 3600), "Expired"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(membershipDurationText(row.info, now, english()), QString::fromUtf8(row.text))
        << (row.info ? row.info->classExpire - now : -1);
}

TEST(AccountCards, PlanBadgeKeepsAPastDate) {
  EXPECT_EQ(planBadge(0, 1'800'000'000, english()), (PlanBadge{true, "Free plan", ""})) << "free: no date";
  EXPECT_EQ(planBadge(1, 0, english()), (PlanBadge{false, "Pro plan", ""}));
  const std::int64_t past = 1'000'000'000;
  // The expected date is made in local time, as the day depends on the zone: this moment is
  // 2001-09-09 in UTC but still 2001-09-08 in New York.
  const QString date = QDateTime::fromSecsSinceEpoch(past, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-dd"));
  EXPECT_EQ(planBadge(2, past, english()), (PlanBadge{false, "Pro plan", "Expires: " + date}));
}

TEST(AccountCards, UserCardWithoutUserInfo) {
  // The first flag governs the membership parts, the second the balance. Without user info the
  // card falls back to a placeholder name, the free plan and zero counts.
  const UserCardContent card = userCardContent(std::nullopt, true, true, 0, english());
  EXPECT_EQ(card.name, "Unknown User");
  EXPECT_TRUE(card.email.isEmpty());
  ASSERT_TRUE(card.plan);
  EXPECT_EQ(*card.plan, (PlanBadge{true, "Free plan", ""}));
  const std::vector<StatChip> chips = {
      {StatChipKind::Balance, "Balance", "¥0", true},
      {StatChipKind::OnlineDevices, "Online Devices", "0/0", false},
      {StatChipKind::MembershipDuration, "Membership duration", "--", false},
  };
  EXPECT_EQ(card.chips, chips);
}

// The device chip stays with both flags off; the balance goes in front of it and the membership
// duration behind it.
TEST(AccountCards, UserCardFlagsChooseTheChips) {
  UserInfo info = member(1, 0);
  info.username = "";
  info.email = "a@b.c";
  // The amount is a text and is shown as received after the currency sign, with no padding to two
  // decimals.
  info.money = "12.5";
  info.onlineIpCount = 2;
  info.nodeConnector = 3;
  const UserCardContent plain = userCardContent(info, false, false, 0, english());
  EXPECT_EQ(plain.name, "") << "an empty name stays empty";
  EXPECT_EQ(plain.email, "a@b.c");
  EXPECT_FALSE(plain.plan);
  ASSERT_EQ(plain.chips.size(), 1u);
  EXPECT_EQ(plain.chips[0].value, "2/3");
  const UserCardContent money = userCardContent(info, false, true, 0, english());
  ASSERT_EQ(money.chips.size(), 2u);
  EXPECT_EQ(money.chips[0].value, "¥12.5");
  const UserCardContent membership = userCardContent(info, true, false, 0, english());
  ASSERT_EQ(membership.chips.size(), 2u);
  EXPECT_EQ(membership.chips[1].kind, StatChipKind::MembershipDuration);
}

TEST(AccountCards, TvActivation) {
  EXPECT_TRUE(tvUserCardActivates(true));
  EXPECT_FALSE(tvUserCardActivates(false));
  EXPECT_TRUE(tvTrafficCardActivates(false));
  EXPECT_FALSE(tvTrafficCardActivates(true)) << "a refresh is running";
}

}  // namespace
}  // namespace qirvo::account

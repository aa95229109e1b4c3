/*
 * Listens to the options of the account page while remote configuration states are published, and
 * counts the notifications. The options are a selection from the larger state, so a publish that
 * leaves them equal must not wake the listener.
 */
#include "app/account/account_page_options.h"

#include <gtest/gtest.h>

#include "app/services/remote_config/remote_config_sync.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::account {
namespace {

TEST(AccountPageOptions, FollowsTheRemoteConfigurationAndIgnoresOtherChanges) {
  state::ProviderContainer container;
  std::vector<AccountPageOptions> seen;
  // With fireImmediately the current value is delivered during listen(), so seen has one entry
  // before anything is published.
  auto subscription = container.listen(
      accountPageOptionsProvider, [&](const AccountPageOptions*, const AccountPageOptions& o) { seen.push_back(o); },
      {.fireImmediately = true, .onError = {}});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], AccountPageOptions{}) << "before the first synchronisation every switch is on";
  EXPECT_TRUE(seen[0].showBuyPlan && seen[0].showMembershipInfo && seen[0].showUserMoneyInfo && seen[0].showUserPageLinks);

  auto store = container.readNotifier(services::remoteConfigStateStoreProvider);
  // A copy of the current state; edits to it reach nobody until publish().
  state::RemoteConfigState next = store->current();
  next.httpdnsEnabled = !next.httpdnsEnabled;
  store->publish(next);
  EXPECT_EQ(seen.size(), 1u) << "a switch of another page wakes nobody";

  // Two members change in one publish, which must give one notification: seen grows from 1 to 2.
  next.showUserPageLinks = false;
  next.updateInfo.hasUpdate = true;
  store->publish(next);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[1].showUserPageLinks);
  EXPECT_TRUE(seen[1].showBuyPlan);
  EXPECT_TRUE(seen[1].updateInfo.hasUpdate);
}

}  // namespace
}  // namespace qirvo::account

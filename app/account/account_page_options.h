#pragma once
// The remote configuration's switches of the account page. Before the first
// synchronisation the four switches are on (the default remote state).
#include "app/state/models/remote_config_state.h"
#include "app/state/models/update_info.h"
#include "app/state/provider/provider.h"
#include "app/state/records/record.h"

namespace qirvo::account {

struct AccountPageOptions {
  bool showBuyPlan = true;
  bool showMembershipInfo = true;
  bool showUserMoneyInfo = true;
  bool showUserPageLinks = true;
  state::UpdateInfo updateInfo;
  QIRVO_RECORD(AccountPageOptions, showBuyPlan, showMembershipInfo, showUserMoneyInfo, showUserPageLinks, updateInfo)
};

AccountPageOptions accountPageOptionsOf(const state::RemoteConfigState& config);

// Recomputed whenever the remote configuration changes; equal options wake
// nobody.
extern const state::Provider<AccountPageOptions> accountPageOptionsProvider;

}  // namespace qirvo::account

#include "app/account/account_page_options.h"

#include "app/services/remote_config/remote_config_sync.h"

namespace qirvo::account {

AccountPageOptions accountPageOptionsOf(const state::RemoteConfigState& config) {
  return AccountPageOptions{config.showBuyPlan, config.showMembershipInfo, config.showUserMoneyInfo,
                            config.showUserPageLinks, config.updateInfo};
}

const state::Provider<AccountPageOptions> accountPageOptionsProvider{
    "accountPageOptionsProvider",
    [](state::Ref& ref) { return ref.watch(services::remoteConfigStateStoreProvider.select(&accountPageOptionsOf)); }};

}  // namespace qirvo::account

/*
 * Pins down the text forms and the equality of the small view records, which are built with
 * designated initialisers and copied with with().
 */
#include <gtest/gtest.h>

#include "app/proxies/models/proxy_view_models.h"

namespace qirvo::proxies {
namespace {

TEST(ProxyViewModelsTest, TextFormsAndEquality) {
  EXPECT_EQ((SelectedProxyState{.proxyName = "hk", .group = true, .testUrl = std::nullopt}).toString(),
            "SelectedProxyState(proxyName: hk, group: true, testUrl: null)");
  // A missing URL and an empty one are different states, so they must not compare equal.
  EXPECT_NE((SelectedProxyState{.proxyName = "hk", .group = true, .testUrl = std::nullopt}),
            (SelectedProxyState{.proxyName = "hk", .group = true, .testUrl = ""}));
  EXPECT_EQ((DelayState{.delay = -1, .group = false}).toString(), "DelayState(delay: -1, group: false)");
  EXPECT_EQ((ProxiesListHeaderSelectorState{.offset = 0.0, .currentIndex = 2}).toString(),
            "ProxiesListHeaderSelectorState(offset: 0.0, currentIndex: 2)");
  // Negative and positive zero compare equal as floating-point numbers, so an offset of -0.0 makes
  // no new state.
  EXPECT_EQ((ProxiesListHeaderSelectorState{.offset = -0.0, .currentIndex = 2}),
            (ProxiesListHeaderSelectorState{.offset = 0.0, .currentIndex = 2}));

  const Group a = Group{}.with(&Group::name, "a");
  const ProxiesListState list{.groups = {a},
                              .proxyCardType = state::ProxyCardType::shrink,
                              .columns = 2,
                              .currentUnfoldSet = {"a", "b"},
                              .isGlobalMode = false};
  // The set is compared by content, whatever the order of insertion.
  EXPECT_EQ(list, list.with(&ProxiesListState::currentUnfoldSet, records::Set<std::string>{"b", "a"}));
  // Equal records need equal hashes, so the hash must not depend on that order either.
  EXPECT_EQ(list.hash(), list.with(&ProxiesListState::currentUnfoldSet, records::Set<std::string>{"b", "a"}).hash());
  EXPECT_NE(list, list.with(&ProxiesListState::columns, std::int64_t{3}));
  EXPECT_EQ(ProxiesListState{}.toString(),
            "ProxiesListState(groups: [], proxyCardType: ProxyCardType.expand, columns: 1, currentUnfoldSet: {}, "
            "isGlobalMode: false)");
}

}  // namespace
}  // namespace qirvo::proxies

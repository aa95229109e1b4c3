#include <gtest/gtest.h>

#include "app/network/models/proxy_state.h"

namespace qirvo::network {
namespace {

TEST(ProxyStateTest, ValueSemantics) {
  const ProxyState s{.isStart = true, .systemProxy = true, .bypassDomain = {"*.lan", "localhost"}, .port = 7890};
  struct Row {
    const char* what;
    ProxyState other;
    bool equal;
  };
  const std::vector<Row> rows = {
      {"the same fields", ProxyState{.isStart = true, .systemProxy = true, .bypassDomain = {"*.lan", "localhost"}, .port = 7890},
       true},
      {"another port", s.with(&ProxyState::port, std::int64_t{7891}), false},
      {"the bypass list in another order",
       s.with(&ProxyState::bypassDomain, records::List<std::string>{"localhost", "*.lan"}), false},
      {"stopped", s.with(&ProxyState::isStart, false), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(s == row.other, row.equal);
    if (row.equal) {
      EXPECT_EQ(s.hash(), row.other.hash());
    }
  }
  EXPECT_EQ(s.toString(), "ProxyState(isStart: true, systemProxy: true, bypassDomain: [*.lan, localhost], port: 7890)");
}

}  // namespace
}  // namespace qirvo::network

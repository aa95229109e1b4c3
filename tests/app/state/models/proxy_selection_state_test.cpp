#include <gtest/gtest.h>

#include "app/state/models/proxy_selection_state.h"

namespace qirvo::state {
namespace {

using records::Json;

TEST(ProxySelectionStateTest, StoredForm) {
  const ProxySelectionState s{records::Map<std::string, std::string>{{"GLOBAL", "auto"}, {"auto", "hk-1"}},
                              records::Set<std::string>{"b", "a"}, "auto"};
  const Json j = s.toJson();
  EXPECT_EQ(j.dump(), R"({"selectedMap":{"GLOBAL":"auto","auto":"hk-1"},"unfoldSet":["b","a"],"currentGroupName":"auto"})");
  EXPECT_EQ(ProxySelectionState::fromJson(j), s);

  const ProxySelectionState empty = ProxySelectionState::fromJson(Json::object());
  EXPECT_EQ(empty, ProxySelectionState{});
  EXPECT_EQ(empty.toJson().dump(), R"({"selectedMap":{},"unfoldSet":[],"currentGroupName":null})");
  // A set in another order is the same state.
  EXPECT_TRUE(records::deepEqual(ProxySelectionState::fromJson(Json::parse(R"({"unfoldSet": ["a", "b"]})")).unfoldSet,
                                 s.unfoldSet));
}

TEST(ProxySelectionStateTest, EveryValueMustBeAText) {
  for (const char* bad : {R"({"selectedMap": {"g": 1}})", R"({"unfoldSet": ["a", 2]})", R"({"selectedMap": []})",
                          R"({"currentGroupName": 3})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ProxySelectionState::fromJson(Json::parse(bad)), records::DecodeError);
  }
}

}  // namespace
}  // namespace qirvo::state

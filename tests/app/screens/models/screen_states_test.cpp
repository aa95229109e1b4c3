#include <gtest/gtest.h>

#include "app/screens/models/screen_states.h"

namespace qirvo::screens {
namespace {

TEST(ScreenStatesTest, InitialValuesAndText) {
  EXPECT_EQ(ConnectionsState{}.toString(),
            "ConnectionsState(connections: [], query: , uploadTotal: 0, downloadTotal: 0, currentPage: 0)");
  EXPECT_EQ(RequestsState{}.toString(), "RequestsState(requests: [], query: , currentPage: 0)");
  const ConnectionInfo c = ConnectionInfo{}.with(&ConnectionInfo::id, "1");
  const ConnectionInfo d = ConnectionInfo{}.with(&ConnectionInfo::id, "2");
  const RequestsState r{.requests = {c, d}, .query = "q", .currentPage = 1};
  EXPECT_EQ(r, r.with(&RequestsState::requests, List<ConnectionInfo>{c, d}));
  EXPECT_NE(r, r.with(&RequestsState::requests, List<ConnectionInfo>{d, c}));
  EXPECT_EQ(RequestsState::fromJson(r.toJson()), r);
}

TEST(ScreenStatesTest, FieldValidatorComparesByIdentity) {
  const records::Callback<std::optional<std::string>(const std::string&)> notBlank =
      [](const std::string& v) -> std::optional<std::string> {
    if (v.find(' ') != std::string::npos) return "no blanks";
    return std::nullopt;
  };
  const Field f{.label = "Host", .value = "", .validator = notBlank};
  EXPECT_EQ(f, f.with(&Field::value, std::string()));
  EXPECT_NE(f, f.with(&Field::validator, records::Callback<std::optional<std::string>(const std::string&)>()));
  EXPECT_EQ(f.validator("a b"), std::optional<std::string>("no blanks"));
  EXPECT_EQ(f.toString(), "Field(label: Host, value: , validator: Closure)");
  EXPECT_EQ(Field{}.toString(), "Field(label: , value: , validator: null)");
}

}  // namespace
}  // namespace qirvo::screens

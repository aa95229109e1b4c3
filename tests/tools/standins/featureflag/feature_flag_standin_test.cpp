// The stand-in feature-flag service on the wire: the health check in each of
// its modes, features by attribute match, refused keys and empty answers.
#include <gtest/gtest.h>

#include "tests/tools/standins/http/raw_exchange.h"
#include "tools/standins/featureflag/feature_flag_standin.h"

namespace qirvo::standins {
namespace {

using namespace std::chrono_literals;
using test::bodyOf;
using test::rawExchange;
using test::statusLineOf;

std::string get(uint16_t port, const std::string& path, std::chrono::milliseconds limit = 5s) {
  return rawExchange(port, "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", limit);
}

std::string post(uint16_t port, const std::string& path, const std::string& body) {
  return rawExchange(port, "POST " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/json\r\n"
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::string evaluation(const ScenarioJson& attributes) {
  return ScenarioJson{{"attributes", attributes}, {"forcedFeatures", ScenarioJson::array()},
                      {"forcedVariations", ScenarioJson::object()}}
      .dump();
}

TEST(FeatureFlagStandIn, TheHealthCheckAnswersInEachMode) {
  BackendStandIn backend;
  FeatureFlagStandIn flags(backend);
  EXPECT_EQ(statusLineOf(get(backend.port(), "/healthcheck")), "HTTP/1.1 200 OK");
  flags.setHealth(FeatureFlagStandIn::Health::noContent);
  EXPECT_EQ(statusLineOf(get(backend.port(), "/healthcheck")), "HTTP/1.1 204 No Content");
  flags.setHealth(FeatureFlagStandIn::Health::serverError);
  EXPECT_EQ(statusLineOf(get(backend.port(), "/healthcheck")), "HTTP/1.1 500 Internal Server Error");
  flags.setHealth(FeatureFlagStandIn::Health::cut);
  const std::string cut = get(backend.port(), "/healthcheck");
  EXPECT_NE(cut.find("Content-Length: 2\r\n"), std::string::npos);
  EXPECT_EQ(bodyOf(cut), "");
  flags.setHealth(FeatureFlagStandIn::Health::silence);
  EXPECT_EQ(get(backend.port(), "/healthcheck", 300ms), "");  // nothing within the wait
  EXPECT_EQ(flags.healthChecks().size(), 5u);
  // A client key's rules do not move the health route.
  flags.setClient("sdk-a", {});
  flags.setHealth(FeatureFlagStandIn::Health::ok);
  EXPECT_EQ(statusLineOf(get(backend.port(), "/healthcheck")), "HTTP/1.1 200 OK");
}

TEST(FeatureFlagStandIn, EvaluationsAnswerByAttributesAndRefuseUnknownKeys) {
  BackendStandIn backend;
  FeatureFlagStandIn flags(backend);
  flags.setClient("sdk-a", {{.attributes = {{"site_code", "abc"}, {"user_country", "JP"}},
                             .features = {{"f", {{"value", "both"}}}}},
                            {.attributes = {{"site_code", "abc"}}, .features = {{"f", {{"value", "site"}}}}},
                            {.attributes = {{"user_country", "DE"}}, .emptyStatus = 200}});
  struct Row {
    ScenarioJson attributes;
    std::string body;
  };
  const std::vector<Row> rows = {
      {{{"site_code", "abc"}, {"user_country", "JP"}}, R"({"features":{"f":{"value":"both"}}})"},
      {{{"site_code", "abc"}, {"user_country", "US"}}, R"({"features":{"f":{"value":"site"}}})"},
      {{{"site_code", "xyz"}}, R"({"features":{}})"},  // no rule: no features
      {{{"user_country", "DE"}}, ""},                   // an empty answer
  };
  for (const Row& row : rows) {
    const std::string answer = post(backend.port(), "/api/eval/sdk-a", evaluation(row.attributes));
    EXPECT_EQ(statusLineOf(answer), "HTTP/1.1 200 OK") << row.attributes.dump();
    EXPECT_EQ(bodyOf(answer), row.body) << row.attributes.dump();
  }
  const std::string refused = post(backend.port(), "/api/eval/sdk-unknown", evaluation({}));
  EXPECT_EQ(statusLineOf(refused), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(bodyOf(refused), R"({"error":"unknown client key"})");
  EXPECT_EQ(flags.evaluations("sdk-a").size(), rows.size());
  EXPECT_TRUE(flags.evaluations("sdk-unknown").empty());

  flags.removeClient("sdk-a");
  EXPECT_EQ(statusLineOf(post(backend.port(), "/api/eval/sdk-a", evaluation({}))), "HTTP/1.1 404 Not Found");
}

}  // namespace
}  // namespace qirvo::standins

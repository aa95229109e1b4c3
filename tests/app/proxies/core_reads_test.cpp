// The controller's reads for the proxies: the provider list decoded on a
// worker, one provider, and single latency tests.
#include <gtest/gtest.h>

#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/memory_log_output.h"
#include "tests/app/config/wait_task.h"
#include "tests/app/proxies/proxies_test_support.h"

namespace qirvo::proxies {
namespace {

using config::test::waitOrThrow;
using core::ActionMethod;
using core::Json;

// Searches the whole buffer, so a line from an earlier step would match as well; clear the buffer
// before the step to be checked.
bool logged(const QString& part) {
  for (const QString& line : shell::viewerLogBuffer().lines())
    if (line.contains(part)) return true;
  return false;
}

// Carries a fractional count, capitalised subscription keys and no "isUpdating"; the expectations
// of the list test depend on all three.
const char* kProvider = R"({"name": "sub", "type": "Proxy", "path": "/p", "count": 12.7, "vehicle-type": "HTTP",
  "update-at": "2024-05-01T08:30:00Z", "subscription-info": {"Upload": 1, "Download": 2, "Total": 10, "Expire": 0}})";

class CoreReads : public ::testing::Test {
 protected:
  // The buffer is shared beyond one fixture, so lines of an earlier test could otherwise satisfy
  // logged().
  void SetUp() override { shell::viewerLogBuffer().clear(); }
  void answerText(ActionMethod method, std::optional<std::string> text) {
    // Replaces the previous answer. Both values are captured by copy because the client calls this
    // after answerText has returned.
    rig.client.answer = [method, text](ActionMethod m, const Json&) -> std::optional<Json> {
      // Tests whether a text was given, not whether it has content: an empty string is still a
      // reply, while nullopt is none.
      if (m != method || !text) return std::nullopt;
      // Wraps the text as one JSON string instead of parsing it, which leaves the decoding to the
      // controller.
      return Json(*text);
    };
  }
  test::ControllerRig rig;
};

TEST_F(CoreReads, ProviderListDecodesOrIsEmptyWithAWarning) {
  answerText(ActionMethod::getExternalProviders, std::string("[") + kProvider + R"(, {"name": "r", "type": "Rule",
      "count": 3, "vehicle-type": "File", "update-at": "2024-05-01T08:30:00", "isUpdating": true}])");
  const auto list = waitOrThrow(rig.controller.getExternalProviders());
  ASSERT_EQ(list.size(), 2u);
  // 12.7 is cut to 12, not rounded to 13.
  EXPECT_EQ(list[0].count.value, 12);
  ASSERT_TRUE(list[0].subscriptionInfo);
  EXPECT_EQ(list[0].subscriptionInfo->total.value, 10);
  EXPECT_FALSE(list[0].isUpdating) << "absent reads as not updating";
  EXPECT_TRUE(list[1].isUpdating);
  // Read as "Upload", written as "upload". The comparison is on text, so the order of the keys
  // counts as well.
  EXPECT_EQ(list[0].subscriptionInfo->toJson().dump(), R"({"upload":1,"download":2,"total":10,"expire":0})");

  const struct {
    const char* what;
    std::optional<std::string> reply;
    // Having nothing to decode is silent; a text that is there but does not yield a provider list
    // is logged.
    bool warns;
  } empty[] = {
      {"no reply", std::nullopt, false},
      {"an empty text", std::string(), false},
      {"no JSON", std::string("[{"), true},
      {"no list", std::string(kProvider), true},
      {"a member without a name", std::string(R"([{"type": "Proxy"}])"), true},
  };
  for (const auto& c : empty) {
    // Without this, the warning of one row would still be found in the next.
    shell::viewerLogBuffer().clear();
    answerText(ActionMethod::getExternalProviders, c.reply);
    EXPECT_TRUE(waitOrThrow(rig.controller.getExternalProviders()).empty()) << c.what;
    // Compared in both directions, so a warning in a silent row fails too.
    EXPECT_EQ(logged("[CORE] getExternalProviders json.decode 失败: "), c.warns) << c.what;
  }
}

TEST_F(CoreReads, OneProviderOrNone) {
  answerText(ActionMethod::getExternalProvider, std::string(kProvider));
  const auto one = waitOrThrow(rig.controller.getExternalProvider("sub"));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->name, "sub");
  // The argument goes out as a bare JSON string, not as an object with a name field.
  EXPECT_EQ(rig.client.sent.back().second, Json("sub"));
  // "[1]" is valid JSON but no provider object; it gives none, just like a missing or an empty
  // reply.
  for (const auto& reply : {std::optional<std::string>{}, std::optional<std::string>(""),
                            std::optional<std::string>("[1]")}) {
    answerText(ActionMethod::getExternalProvider, reply);
    EXPECT_FALSE(waitOrThrow(rig.controller.getExternalProvider("sub")));
  }
}

TEST_F(CoreReads, DelayReadsTheReplyAndANoAnswerIsAFailure) {
  // -1 and no value are different results: a missing reply counts as a failed test with -1,
  // whereas an empty or undecodable one has no value. 87.9 is cut to 87, and the 3 of the last row
  // is dropped because its reply lacks name and url.
  const struct {
    const char* what;
    std::optional<std::string> reply;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"measured", std::string(R"({"name": "HK", "url": "http://t", "value": 87.9})"), 87},
      {"failed", std::string(R"({"name": "HK", "url": "http://t", "value": -1})"), -1},
      {"no value", std::string(R"({"name": "HK", "url": "http://t", "value": null})"), std::nullopt},
      {"no answer in time", std::nullopt, -1},
      {"empty", std::string(), std::nullopt},
      {"undecodable", std::string("{"), std::nullopt},
      {"no Delay", std::string(R"({"value": 3})"), std::nullopt},
  };
  for (const auto& c : cases) {
    answerText(ActionMethod::asyncTestDelay, c.reply);
    const Delay d = waitOrThrow(rig.controller.getDelay("http://t", "HK"));
    // Name and URL hold in every row, even where the reply names neither, so the caller can always
    // tell which test the result belongs to.
    EXPECT_EQ(d.name, "HK") << c.what;
    EXPECT_EQ(d.url, "http://t") << c.what;
    EXPECT_EQ(d.value ? std::optional<std::int64_t>(d.value->value) : std::nullopt, c.value) << c.what;
  }
  // The request is a string holding JSON; parsing both sides makes key order and spacing
  // irrelevant.
  EXPECT_EQ(Json::parse(rig.client.sent.back().second.get<std::string>()),
            Json::parse(R"({"proxy-name": "HK", "timeout": 5000, "test-url": "http://t"})"));
}

}  // namespace
}  // namespace qirvo::proxies

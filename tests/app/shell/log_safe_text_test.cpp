#include "app/shell/logging/log_safe_text.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

#include "tests/app/shell/qstring_printer.h"

using namespace qirvo::shell;

namespace {

TEST(RedactLinkTokenTest, LeavesOutOnlyTokenValues) {
  const std::pair<const char*, const char*> cases[] = {
      {"qirvo://login?token=abc", "qirvo://login?token=***"},
      {"qirvo://login?x=1&TOKEN=abc#frag", "qirvo://login?x=1&TOKEN=***#frag"},
      {"forwarded \"qirvo://login?token=a.b-c\" to 39876", "forwarded \"qirvo://login?token=***\" to 39876"},
      {"a?token=1 b&token=2", "a?token=*** b&token=***"},
      {"https://x/?mytoken=keep&token_type=keep", "https://x/?mytoken=keep&token_type=keep"},
      {"qirvo://vpn/toggle", "qirvo://vpn/toggle"},
      {"qirvo://login?%74oken=abc&x=1", "qirvo://login?%74oken=***&x=1"},
      {"qirvo://login?x=1&T%6F%4BE%6e=abc", "qirvo://login?x=1&T%6F%4BE%6e=***"},
      {"qirvo://login?%74oke=keep&%75oken=keep 30%", "qirvo://login?%74oke=keep&%75oken=keep 30%"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(redactLinkToken(in), want) << in;
}

TEST(DescribeJsonParseErrorTest, GivesKindAndPositionWithoutInput) {
  try {
    const auto parsed = nlohmann::json::parse(R"({"app_token": s3cr3t})");
    (void)parsed;
    FAIL();
  } catch (const nlohmann::json::parse_error& e) {
    EXPECT_EQ(describeJsonParseError(e), "JSON parse error (syntax error) at byte 15");
    EXPECT_EQ(describeErrorForLog(e), describeJsonParseError(e));
    EXPECT_NE(std::string(e.what()).find("last read"), std::string::npos);  // what the helper keeps out
  }
  QJsonParseError qtError;
  QJsonDocument::fromJson(R"({"app_token": s3cr3t})", &qtError);
  const QString qt = describeJsonParseError(qtError);
  EXPECT_TRUE(qt.startsWith("JSON parse error (")) << qt.toStdString();
  EXPECT_TRUE(qt.endsWith(QStringLiteral(") at byte %1").arg(qtError.offset))) << qt.toStdString();
  EXPECT_FALSE(qt.contains("s3cr3t"));
  EXPECT_EQ(describeErrorForLog(std::runtime_error("plain")), "plain");
  EXPECT_EQ(describeErrorForLog(std::make_exception_ptr(std::logic_error("ptr"))), "ptr");
}

}  // namespace

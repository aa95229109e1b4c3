// The readers of login links: the form-decoded query, strict Base64 and UTF-8,
// and the token object, with what a failure says and logs.
#include <gtest/gtest.h>

#include "app/account/login_link.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "tests/app/account/account_log.h"
#include "tools/standins/http/backend_link_login_routes.h"
#include "tests/support/log_in_the_clear.h"

namespace qirvo::account {
namespace {

using standins::base64Encode;
using standins::ScenarioJson;

// Checks the functions that take a login link apart, from the inside out: form query, strict
// Base64, strict UTF-8, then parseLoginCallbackUrl, which yields either token data or an error
// text. The helpers build links the opposite way: a JSON object is dumped, Base64-encoded,
// percent-encoded and set behind "token=". The percent-encoding is essential, since a bare "+"
// would be read back as a blank. Failure tests look at both the returned text and the log, because
// neither may contain the token's content.
std::string encoded(const std::string& base64) {
  return QUrl::toPercentEncoding(QString::fromStdString(base64)).toStdString();
}
QString linkWithToken(const std::string& base64Text) {
  return QString::fromStdString("qirvo:///login?token=" + encoded(base64Text));
}
// Takes any JSON value, not just an object, so the failure tests can also encode a list or fields
// of the wrong type.
std::string tokenText(const ScenarioJson& token) { return base64Encode(token.dump()); }

// A token whose Base64 text holds "+", "/" and padding, so every rule of the
// alphabet is exercised by one text.
std::string awkwardToken() {
  for (int pad = 0; pad < 12; ++pad) {
    const std::string text =
        tokenText({{"app_token", std::string(pad, 'x') + "~~~???~~~???"}, {"expires_at", 1900000000}});
    if (text.find('+') != std::string::npos && text.find('/') != std::string::npos && text.back() == '=') return text;
  }
  // Marks the test as failed without stopping it; the caller goes on with an empty text.
  ADD_FAILURE() << "no token with '+', '/' and padding";
  return {};
}

class LoginLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { test::clearLog(); }
  qirvo::test::LogInTheClear clearLines_;
};

TEST_F(LoginLinkTest, TheQueryIsReadLikeAForm) {
  // The rules the rows fix: the last value of a repeated key wins, a key without "=" has an empty
  // value, only the first "=" separates, keys are decoded too, and empty pieces between "&"
  // vanish.
  const struct {
    const char* query;
    std::map<QString, QString> expected;
  } cases[] = {
      {"a=x+y", {{"a", "x y"}}},
      {"a=x%2By", {{"a", "x+y"}}},
      {"a=1&a=2&b=3", {{"a", "2"}, {"b", "3"}}},
      {"a", {{"a", ""}}},
      {"a=&b", {{"a", ""}, {"b", ""}}},
      {"a=%E4%B8%AD", {{"a", QString::fromUtf8("中")}}},
      {"x%20y=1", {{"x y", "1"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"&&a=1&", {{"a", "1"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(readFormQuery(QString::fromUtf8(c.query)), c.expected);
  }
}

TEST_F(LoginLinkTest, AComponentIsWrittenLikeAForm) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b+c", "a+b%2Bc"},
      {"http://127.0.0.1:80/login/api", "http%3A%2F%2F127.0.0.1%3A80%2Flogin%2Fapi"},
      {"&=?#%", "%26%3D%3F%23%25"},
      {"中", "%E4%B8%AD"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formEncodeComponent(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected));
    // Writing and reading must be inverse: "a b+c" is written as "a+b%2Bc" and read back as "a
    // b+c". The empty text gives "k=", which still yields the key, so at() finds it.
    EXPECT_EQ(readFormQuery("k=" + formEncodeComponent(QString::fromUtf8(c.text))).at("k"), QString::fromUtf8(c.text));
  }
}

TEST_F(LoginLinkTest, ReplacingQueryKeysKeepsTheirPlacesAndTheRestOfTheUrl) {
  using Params = std::vector<std::pair<QString, QString>>;
  // A given key is replaced where it stands and a new one goes to the end. Repeated keys merge
  // into the first place with the last value, so "a=1&b=2&a=3" becomes "a=3&b=2" even without
  // replacements. The query is rewritten as a whole, which turns "flag" into "flag=" and drops a
  // lone "?". A "?" behind "#" belongs to the fragment and is left alone.
  const struct {
    const char* url;
    Params params;
    const char* expected;
  } cases[] = {
      {"https://s.test/p?a=1&b=2", {{"a", "x"}}, "https://s.test/p?a=x&b=2"},
      {"https://s.test/p?a=1&b=2", {{"c", "3"}}, "https://s.test/p?a=1&b=2&c=3"},
      {"https://s.test/p?a=1&b=2&a=3", {}, "https://s.test/p?a=3&b=2"},
      {"https://s.test/p?a=1&b=2&a=3", {{"b", "new"}}, "https://s.test/p?a=3&b=new"},
      {"https://s.test/p", {{"k", "a b"}}, "https://s.test/p?k=a+b"},
      {"https://s.test/p?x=%2F+y#frag?a=1", {{"z", "1"}}, "https://s.test/p?x=%2F+y&z=1#frag?a=1"},
      {"https://s.test/a%20b/p?flag", {{"z", "1"}}, "https://s.test/a%20b/p?flag=&z=1"},
      {"https://s.test/p?", {}, "https://s.test/p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(replaceQueryParams(QString::fromUtf8(c.url), c.params), QString::fromUtf8(c.expected));
  }
}

TEST_F(LoginLinkTest, Base64MustBePaddedAndMayUseTheUrlSafeLetters) {
  // "+/8=" and "-_8=" give the same two bytes, 0xfb 0xff, since both alphabets are accepted. The
  // empty text is a failure here, not zero bytes.
  const struct {
    const char* text;
    std::optional<QByteArray> bytes;
  } cases[] = {
      {"QQ==", QByteArray("A")},
      {"QUI=", QByteArray("AB")},
      {"QUJD", QByteArray("ABC")},
      {"+/8=", QByteArray("\xfb\xff", 2)},
      {"-_8=", QByteArray("\xfb\xff", 2)},
      {"QQ=", std::nullopt},        // one padding letter short
      {"QQ", std::nullopt},         // no padding at all
      {"Q===", std::nullopt},       // more padding than Base64 has
      {"QQ==QQ==", std::nullopt},   // padding inside
      {"QQ =", std::nullopt},       // a blank, as a "+" read from a form
      {"QQ==\n", std::nullopt},
      {"", std::nullopt},
      {"QQ\u00e9=", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decodeStrictBase64(QString::fromUtf8(c.text)), c.bytes);
  }
}

TEST_F(LoginLinkTest, Utf8MustBeWellFormed) {
  EXPECT_EQ(decodeStrictUtf8(QByteArray("{\"a\":\"\xe4\xb8\xad\"}")), QString::fromUtf8("{\"a\":\"中\"}"));
  // Empty input is well formed and gives an empty text, unlike in the Base64 reader, which refuses
  // it.
  EXPECT_EQ(decodeStrictUtf8(QByteArray()), QString());
  // In order: a byte that UTF-8 never uses, a three-byte character cut after two bytes, "/" in an
  // overlong form, and a continuation byte with nothing before it.
  for (const char* bad : {"\xff", "a\xe4\xb8", "\xc0\xaf", "\x80"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bad)));
    EXPECT_EQ(decodeStrictUtf8(QByteArray(bad)), std::nullopt);
  }
}

TEST_F(LoginLinkTest, ALoginLinkGivesItsTokenData) {
  const std::string awkward = awkwardToken();
  std::string urlSafe = awkward;
  for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  const std::string good = tokenText({{"app_token", "T1"}, {"expires_at", 1900000000.7}, {"site_code", "A"}});
  // The expiry loses its fraction (1900000000.7 gives 1900000000) and may be negative. The largest
  // 64-bit value must come through unchanged, which a detour through a double would not allow. A
  // null site code counts as an absent one.
  const struct {
    const char* name;
    QString link;
    std::string appToken;
    std::int64_t expiresAt;
    std::optional<std::string> siteCode;
  } cases[] = {
      {"fraction dropped", linkWithToken(good), "T1", 1900000000, "A"},
      {"'+' percent-encoded", linkWithToken(awkward), "~~~???~~~???", 1900000000, std::nullopt},
      {"URL-safe letters", linkWithToken(urlSafe), "~~~???~~~???", 1900000000, std::nullopt},
      {"the last token wins", linkWithToken("bad") + "&token=" + QString::fromStdString(encoded(good)), "T1",
       1900000000, "A"},
      {"any host, upper-case scheme", "QIRVO://host/login?token=" + QString::fromStdString(encoded(good)), "T1",
       1900000000, "A"},
      {"null site code",
       linkWithToken(tokenText({{"app_token", "T2"}, {"expires_at", -5}, {"site_code", nullptr}})), "T2", -5,
       std::nullopt},
      {"largest expiry",
       linkWithToken(tokenText({{"app_token", "T3"}, {"expires_at", 9223372036854775807LL}})), "T3",
       9223372036854775807LL, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedLoginCallback parsed = parseLoginCallbackUrl(c.link);
    ASSERT_TRUE(parsed.tokenData) << parsed.error.value_or("").toStdString();
    EXPECT_FALSE(parsed.error);
    // The awkward token's text starts with the filler its alignment needed.
    if (c.appToken.find('~') == 0) {
      EXPECT_TRUE(parsed.tokenData->appToken.ends_with(c.appToken));
    } else {
      EXPECT_EQ(parsed.tokenData->appToken, c.appToken);
    }
    EXPECT_EQ(parsed.tokenData->expiresAt.value, c.expiresAt);
    EXPECT_EQ(parsed.tokenData->siteCode, c.siteCode);
  }
  // Successful parsing writes no line of its own.
  EXPECT_EQ(test::logCount("[AUTH]"), 0);
}

TEST_F(LoginLinkTest, AnUnreadableTokenIsDescribedWithoutItsContent) {
  const std::string secret = "SECRET-LOGIN-TOKEN";
  std::string unpadded = awkwardToken();
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  // Each row gets one step further than the checks before it: Base64, UTF-8, JSON, object, then
  // the type and range of the fields. The raw "+" fails at the first step because the query reader
  // has already made it a blank. 1e19 is a number but lies above the 64-bit limit of about
  // 9.22e18.
  const struct {
    const char* name;
    QString link;
    const char* why;
  } cases[] = {
      {"raw '+'", QString::fromStdString("qirvo:///login?token=" + awkwardToken()), "the token is not padded Base64"},
      {"unpadded", linkWithToken(unpadded), "the token is not padded Base64"},
      {"not UTF-8", linkWithToken(base64Encode("\xff\xfe{\"app_token\":\"" + secret + "\"}")),
       "the token is not UTF-8 text"},
      {"a list", linkWithToken(tokenText(ScenarioJson::array({secret, 1}))), "the token is not a JSON object"},
      {"app_token a number", linkWithToken(tokenText({{"app_token", 5}, {"expires_at", 1}})),
       "\"app_token\" is not a text"},
      {"app_token missing", linkWithToken(tokenText({{"expires_at", 1}})), "\"app_token\" is not a text"},
      {"expires_at a text", linkWithToken(tokenText({{"app_token", secret}, {"expires_at", "1"}})),
       "\"expires_at\" is not a number"},
      {"expires_at past the 64-bit range", linkWithToken(tokenText({{"app_token", secret}, {"expires_at", 1e19}})),
       "\"expires_at\" is out of range"},
      {"site_code a number", linkWithToken(tokenText({{"app_token", secret}, {"expires_at", 1}, {"site_code", 7}})),
       "\"site_code\" is neither a text nor null"},
      {"malformed JSON", linkWithToken(base64Encode("{\"app_token\":\"" + secret + "\",")),
       "JSON parse error (syntax error)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly one line is expected per row, so lines from the previous row must be gone.
    test::clearLog();
    const ParsedLoginCallback parsed = parseLoginCallbackUrl(c.link);
    EXPECT_FALSE(parsed.tokenData);
    ASSERT_TRUE(parsed.error);
    EXPECT_TRUE(parsed.error->startsWith(QStringLiteral("解析登录 Token 失败：") + QString::fromUtf8(c.why)))
        << parsed.error->toStdString();
    EXPECT_FALSE(parsed.error->contains(QString::fromStdString(secret)));
    // The logged line has an ASCII colon and a blank where the returned text has a full-width
    // colon, so the two prefixes are not interchangeable.
    const QStringList lines = test::logLines("[AUTH] 解析登录 Token 失败: ");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QString::fromUtf8(c.why)));
    // Searches the whole buffer and not just the [AUTH] lines, so a leak under another tag is
    // caught as well.
    EXPECT_FALSE(shell::viewerLogBuffer().lines().join("\n").contains(QString::fromStdString(secret)));
  }
}

TEST_F(LoginLinkTest, OtherLinksSayWhatTheyLack) {
  // An empty token counts as a missing one. The form is checked before the parameters: the https
  // link has a token and is still refused for its scheme. The text shows the scheme in lower case
  // and the path exactly as it came, with its trailing slash.
  const struct {
    const char* link;
    const char* error;
  } cases[] = {
      {"QIRVO://h/login?token=", "登录回调 URL 缺少 token 参数"},
      {"qirvo:///login?other=1", "登录回调 URL 缺少 token 参数"},
      {"https://h/login?token=x", "登录回调 URL 格式不匹配：scheme=https, path=/login"},
      {"qirvo://x/vpn/toggle", "登录回调 URL 格式不匹配：scheme=qirvo, path=/vpn/toggle"},
      {"qirvo://login", "登录回调 URL 格式不匹配：scheme=qirvo, path="},
      {"qirvo:///login/", "登录回调 URL 格式不匹配：scheme=qirvo, path=/login/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const ParsedLoginCallback parsed = parseLoginCallbackUrl(QString::fromUtf8(c.link));
    EXPECT_EQ(parsed, (ParsedLoginCallback{std::nullopt, QString::fromUtf8(c.error)}));
  }
  EXPECT_EQ(test::logCount("[AUTH]"), 0);
}

}  // namespace
}  // namespace qirvo::account

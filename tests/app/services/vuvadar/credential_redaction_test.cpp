// Credentials in query strings and JSON texts never reach the log.
#include <gtest/gtest.h>

#include "app/services/vuvadar/credential_redaction.h"

namespace qirvo::services {
namespace {

TEST(CredentialRedaction, HidesPasswordsAndTokensOnly) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://h/login?user=a&password=s3cret&x=1", "https://h/login?user=a&password=<redacted>&x=1"},
      {"https://h/?token=abc#f", "https://h/?token=<redacted>#f"},
      {"https://h/?refresh_token=abc&tokens=keep", "https://h/?refresh_token=<redacted>&tokens=keep"},
      {"https://h/?mytoken=keep&_token=x", "https://h/?mytoken=keep&_token=<redacted>"},
      {R"({"password":"p\"w","name":"n"})", R"({"password":"<redacted>","name":"n"})"},
      {R"({"access_token": "t", "token":12, "Token":null})",
       R"({"access_token": "<redacted>", "token":"<redacted>", "Token":"<redacted>"})"},
      {R"({"tokenizer":"keep","passwords":"keep"})", R"({"tokenizer":"keep","passwords":"keep"})"},
      {R"({"data":{"user_id":"u","profile":"proxies:\n- {password: x}"}})",
       R"({"data":{"user_id":"u","profile":"<redacted>"}})"},
      {"https://h/?profile=keep", "https://h/?profile=keep"},
      // The user centre's address carries a one-time sign-in token in any query key.
      {R"({"data":{"web_url":"https://u/auth?t=abc&next=%2Fuser","expires_at":1}})",
       R"({"data":{"web_url":"<redacted>","expires_at":1}})"},
      {R"({"WEB_URL": "x", "web_urls":"keep"})", R"({"WEB_URL": "<redacted>", "web_urls":"keep"})"},
      {R"({"profiles":"keep"})", R"({"profiles":"keep"})"},
      {"no credentials here", "no credentials here"},
      // Key words in any case, and texts beyond ASCII, still reach the patterns.
      {"https://h/?PassWord=s&ACCESS_TOKEN=t", "https://h/?PassWord=<redacted>&ACCESS_TOKEN=<redacted>"},
      {R"({"PROFILE":"p"})", R"({"PROFILE":"<redacted>"})"},
      {"{\"名前\":\"値\",\"token\":\"t\"}", "{\"名前\":\"値\",\"token\":\"<redacted>\"}"},
      {"{\"名前\":\"値\"}", "{\"名前\":\"値\"}"},
      {"tokenless text", "tokenless text"},
      // A key word that the text cuts short, and one at its very end.
      {"https://h/?x=1&passwor", "https://h/?x=1&passwor"},
      {"https://h/?token=", "https://h/?token=<redacted>"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redactCredentials(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

}  // namespace
}  // namespace qirvo::services

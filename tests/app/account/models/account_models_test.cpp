/*
 * Pins how account and QR login replies are read from JSON and written back as JSON or log text.
 * The reading tables go through expectReads: a row holds a label, the reply and the record it must
 * give, or no record and a text that goes with the failure. Enum parsing and the QR action reply
 * are checked by direct calls instead. Together the rows fix which members may be missing, which
 * types are refused and which values are masked in text.
 */
#include <gtest/gtest.h>

#include "tests/support/record_reads.h"

#include "app/account/models/account_replies.h"
#include "app/account/models/qr_login_models.h"

namespace qirvo::account {
namespace {

using records::Json;

using test::expectReads;
using test::ReadRow;

// Reading is lenient about absence and strict about type: a missing or null member takes its
// default, while a member of the wrong type fails the whole record.
TEST(AccountRepliesTest, TokenInfo) {
  const TokenInfo full{.userId = "u1",
                       .tokenType = "app",
                       .expiresAt = 1900000000,
                       .isActive = true,
                       .createdAt = 1700000000,
                       .lastUsedAt = 1800000000,
                       .appToken = "secret"};
  // Fractions are cut, so 1900000000.9 reads as 1900000000 and -1.9 as -1, where rounding down
  // would give -2. Nothing is converted between types: 5 is no user id, "5" is no expiry and 1 is
  // no flag. The error names the record and its member, not the wire key.
  expectReads<TokenInfo>({
      {"all members",
       R"({"user_id": "u1", "token_type": "app", "expires_at": 1900000000.9, "is_active": true,
           "created_at": 1700000000, "last_used_at": 1800000000, "app_token": "secret"})",
       full},
      {"nothing", "{}", TokenInfo{}},
      {"nulls", R"({"user_id": null, "expires_at": null, "is_active": null, "last_used_at": null})", TokenInfo{}},
      {"a negative fraction is cut toward zero", R"({"expires_at": -1.9})", TokenInfo{}.with(&TokenInfo::expiresAt, TruncatingInt(-1))},
      {"a text holding a number", R"({"user_id": 5})", std::nullopt, "TokenInfo.userId"},
      {"a number given as a text", R"({"expires_at": "5"})", std::nullopt, "TokenInfo.expiresAt"},
      {"a flag given as a number", R"({"is_active": 1})", std::nullopt, "TokenInfo.isActive"},
  });
  // Unset members are written out as well, as null, 0 or false according to their type, and the
  // exact text also fixes the order of the keys.
  EXPECT_EQ(TokenInfo{}.toJson().dump(),
            R"({"user_id":null,"token_type":null,"expires_at":0,"is_active":false,"created_at":0,"last_used_at":null,"app_token":null})");
  EXPECT_EQ(full.toString(),
            "TokenInfo(userId: u1, tokenType: app, expiresAt: 1900000000, isActive: true, createdAt: 1700000000, "
            "lastUsedAt: 1800000000, appToken: ***)");
}

// Unlike TokenInfo, these token records have required members, and the failure names the wire key
// that is missing.
TEST(AccountRepliesTest, LoginAndWebTokens) {
  const LoginTokenData login{.appToken = "t", .expiresAt = 12, .siteCode = std::nullopt};
  // A null token counts as a missing one, a missing site code is allowed, and the expiry 12.7 is
  // cut to 12.
  expectReads<LoginTokenData>({
      {"the two required members", R"({"app_token": "t", "expires_at": 12.7})", login},
      {"with a site code", R"({"app_token": "t", "expires_at": 12, "site_code": "abc"})",
       login.with(&LoginTokenData::siteCode, std::optional<std::string>("abc"))},
      {"no token", R"({"expires_at": 12})", std::nullopt, "app_token"},
      {"a null token", R"({"app_token": null, "expires_at": 12})", std::nullopt, "app_token"},
      {"no expiry", R"({"app_token": "t"})", std::nullopt, "expires_at"},
  });
  EXPECT_EQ(login.toString(), "LoginTokenData(appToken: ***, expiresAt: 12, siteCode: null)");
  // JSON carries the token in the clear, since it is the data form; the masking belongs to
  // toString() alone.
  EXPECT_EQ(login.toJson().dump(), R"({"app_token":"t","expires_at":12,"site_code":null})");

  const TempWebTokenData web{.tempWebToken = "w", .webUrl = "https://u/?t=w", .expiresAt = 60};
  expectReads<TempWebTokenData>({
      {"all three", R"({"temp_web_token": "w", "web_url": "https://u/?t=w", "expires_at": 60})", web},
      {"no token", R"({"web_url": "https://u", "expires_at": 60})", std::nullopt, "temp_web_token"},
      {"no address", R"({"temp_web_token": "w", "expires_at": 60})", std::nullopt, "web_url"},
      {"no expiry", R"({"temp_web_token": "w", "web_url": "https://u"})", std::nullopt, "expires_at"},
  });
  EXPECT_EQ(web.toString(), "TempWebTokenData(tempWebToken: ***, webUrl: ***, expiresAt: 60)");

  expectReads<NodeProfileData>({
      {"both", R"({"user_id": "u", "profile": "p"})", NodeProfileData{.userId = "u", .profile = "p"}},
      {"nothing", "{}", NodeProfileData{}},
      {"a profile that is no text", R"({"profile": 1})", std::nullopt, "NodeProfileData.profile"},
  });
  // The two defaults differ: an absent user id prints as null, an absent profile as an empty text.
  EXPECT_EQ(NodeProfileData{}.toString(), "NodeProfileData(userId: null, profile: )");
}

// Status and target names are matched exactly, and the message for a refused name repeats the name
// as it was received.
TEST(QrLoginModelsTest, WireNames) {
  const std::vector<std::pair<const char*, QrLoginSessionStatus>> statuses = {
      {"pending", QrLoginSessionStatus::pending},   {"resolved", QrLoginSessionStatus::resolved},
      {"approved", QrLoginSessionStatus::approved}, {"consumed", QrLoginSessionStatus::consumed},
      {"rejected", QrLoginSessionStatus::rejected}, {"expired", QrLoginSessionStatus::expired}};
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    EXPECT_EQ(parseQrLoginStatus(statuses[i].first), statuses[i].second);
    // The table's order is part of the check: pending must have index 0, resolved 1 and so on up
    // to expired with 5, so reordering the enum fails here.
    EXPECT_EQ(enums::enumIndex(statuses[i].second), static_cast<int>(i));
  }
  EXPECT_EQ(parseQrLoginTarget("app"), QrLoginTarget::app);
  EXPECT_EQ(parseQrLoginTarget("web"), QrLoginTarget::web);
  // One name with the wrong case, one empty and one unknown: none of them falls back to a default
  // status.
  for (const char* bad : {"Pending", "", "cancelled"}) {
    SCOPED_TRACE(bad);
    try {
      parseQrLoginStatus(bad);
      // Reached when the parser returns instead of throwing. The try block is used, rather than an
      // expected-throw macro, because the message is compared too.
      ADD_FAILURE();
    } catch (const records::DecodeError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Invalid qr login status: ") + bad);
    }
  }
  try {
    parseQrLoginTarget("tv");
    ADD_FAILURE();
  } catch (const records::DecodeError& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid qr login target: tv");
  }
}

TEST(QrLoginModelsTest, Replies) {
  // The session id and the expiry are checked for their type but do not appear in the expected
  // record. The expiry must be a whole number here: 600.5 is refused, where TokenInfo would cut
  // it.
  expectReads<QrLoginSession>({
      {"a session", R"({"qr_session_id": "s", "poll_token": "p", "qr_code_text": "qirvo://qr-login?sid=s", "expires_at": 600})",
       QrLoginSession{.pollToken = "p", .qrCodeText = "qirvo://qr-login?sid=s"}},
      {"nothing", "{}", QrLoginSession{}},
      {"a session id that is no text", R"({"qr_session_id": 7})", std::nullopt, "qr_session_id"},
      {"an expiry that is no number", R"({"expires_at": "600"})", std::nullopt, "expires_at"},
      {"a fractional expiry", R"({"expires_at": 600.5})", std::nullopt, "expires_at"},
      {"a poll token that is no text", R"({"poll_token": 1})", std::nullopt, "pollToken"},
  });
  // The poll token is masked, while the code text is printed as it is.
  EXPECT_EQ((QrLoginSession{.pollToken = "p", .qrCodeText = "c"}).toString(), "QrLoginSession(pollToken: ***, qrCodeText: c)");

  const LoginTokenData token{.appToken = "t", .expiresAt = 9, .siteCode = "s"};
  // The status is required, and a missing one is reported as null. The target may be left out, but
  // if present it must be known. The login address is checked for its type and does not appear in
  // the result. Faults inside the token data surface as the poll reply's own failure, so an
  // approval without a usable token is not accepted.
  expectReads<QrLoginPollResult>({
      {"waiting", R"({"status": "pending", "target": "app"})", QrLoginPollResult{}},
      {"approved with token data",
       R"({"status": "approved", "token_data": {"app_token": "t", "expires_at": 9, "site_code": "s"}, "web_auto_login_url": "https://w"})",
       QrLoginPollResult{.status = QrLoginSessionStatus::approved, .tokenData = token, .resolvedUserMaskedEmail = std::nullopt}},
      {"resolved with an e-mail", R"({"status": "resolved", "resolved_user_masked_email": "a***@x"})",
       QrLoginPollResult{.status = QrLoginSessionStatus::resolved, .tokenData = std::nullopt, .resolvedUserMaskedEmail = "a***@x"}},
      {"no status", R"({"target": "app"})", std::nullopt, "Invalid qr login status: null"},
      {"an unknown status", R"({"status": "gone"})", std::nullopt, "Invalid qr login status: gone"},
      {"a status that is no text", R"({"status": 2})", std::nullopt, "status"},
      {"an unknown target", R"({"status": "pending", "target": "tv"})", std::nullopt, "Invalid qr login target: tv"},
      {"token data without its token", R"({"status": "approved", "token_data": {"expires_at": 9}})", std::nullopt, "app_token"},
      {"token data that is no object", R"({"status": "approved", "token_data": "t"})", std::nullopt, "tokenData"},
      {"a login address that is no text", R"({"status": "consumed", "web_auto_login_url": 1})", std::nullopt,
       "web_auto_login_url"},
  });

  // Here the target is required as well as the status. A null display gives an empty one, but a
  // title of the wrong type fails the whole reply under the name "display".
  expectReads<QrLoginResolveResult>({
      {"with a display", R"({"target": "web", "status": "resolved", "expires_at": 1, "display": {"title": "T", "sub_title": "S"}})",
       QrLoginResolveResult{.target = QrLoginTarget::web, .status = QrLoginSessionStatus::resolved, .display = {"T", "S"}}},
      {"a null display is empty", R"({"target": "app", "status": "pending", "display": null})", QrLoginResolveResult{}},
      {"no target", R"({"status": "pending"})", std::nullopt, "Invalid qr login target: null"},
      {"no status", R"({"target": "app"})", std::nullopt, "Invalid qr login status: null"},
      {"a display title that is no text", R"({"target": "app", "status": "pending", "display": {"title": 1}})",
       std::nullopt, "display"},
  });
  // Shows the defaults that the short rows above compare with: target app, status pending and a
  // display with two empty texts.
  EXPECT_EQ(QrLoginResolveResult{}.toString(),
            "QrLoginResolveResult(target: QrLoginTarget.app, status: QrLoginSessionStatus.pending, display: "
            "QrLoginDisplay(title: , subTitle: ))");

  // The status of an action reply is validated and then dropped: a known one reads without error,
  // an unknown or missing one throws, and the printed record has no members.
  EXPECT_NO_THROW(QrLoginActionResult::fromJson(Json::parse(R"({"status": "rejected"})")));
  EXPECT_THROW(QrLoginActionResult::fromJson(Json::parse(R"({"status": "no"})")), records::DecodeError);
  EXPECT_THROW(QrLoginActionResult::fromJson(Json::parse("{}")), records::DecodeError);
  EXPECT_EQ(records::toText(QrLoginActionResult{}), "QrLoginActionResult()");
}

}  // namespace
}  // namespace qirvo::account

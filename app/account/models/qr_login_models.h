// The backend's answers of QR login: the session made for this computer, the
// poll of its status, and the phone side's resolve, approve and reject.
// Members that are only checked for their kind are not kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/account/models/account_replies.h"
#include "app/state/enums/account_enums.h"
#include "app/state/values/value_adapter.h"

namespace qirvo::account {

using records::Json;
using state::QrLoginSessionStatus;
using state::QrLoginTarget;

// Exact wire names; anything else fails with "Invalid qr login status: "
// (target: "Invalid qr login target: ") followed by the text.
QrLoginSessionStatus parseQrLoginStatus(std::string_view text);
QrLoginTarget parseQrLoginTarget(std::string_view text);

// Reply of the session creation. qr_session_id (a text) and expires_at (a
// whole number) are checked, not kept.
struct QrLoginSession {
  std::string pollToken;
  std::string qrCodeText;
  QIRVO_RECORD(QrLoginSession, (pollToken, jsonKey("poll_token"), textMasked), (qrCodeText, jsonKey("qr_code_text")))

  static QrLoginSession qirvoFromJson(const Json& j);
  Json qirvoToJson() const { return records::recordFieldsToJson(*this); }
};

// Reply of one poll: status is required; target and web_auto_login_url are
// checked, not kept.
struct QrLoginPollResult {
  QrLoginSessionStatus status = QrLoginSessionStatus::pending;
  std::optional<LoginTokenData> tokenData;
  std::optional<std::string> resolvedUserMaskedEmail;
  QIRVO_RECORD(QrLoginPollResult, status, (tokenData, jsonKey("token_data")),
               (resolvedUserMaskedEmail, jsonKey("resolved_user_masked_email")))

  static QrLoginPollResult qirvoFromJson(const Json& j);
  Json qirvoToJson() const { return records::recordFieldsToJson(*this); }
};

// What the phone shows about the request it resolved.
struct QrLoginDisplay {
  std::string title;
  std::string subTitle;
  QIRVO_RECORD(QrLoginDisplay, title, (subTitle, jsonKey("sub_title")))
};

// Reply of the phone side's resolve: target and status are required,
// expires_at is checked, display missing or null is an empty display.
struct QrLoginResolveResult {
  QrLoginTarget target = QrLoginTarget::app;
  QrLoginSessionStatus status = QrLoginSessionStatus::pending;
  QrLoginDisplay display;
  QIRVO_RECORD(QrLoginResolveResult, target, status, display)

  static QrLoginResolveResult qirvoFromJson(const Json& j);
  Json qirvoToJson() const { return records::recordFieldsToJson(*this); }
};

// Reply of approve and reject: its status is checked and nothing is kept.
struct QrLoginActionResult {
  static constexpr const char* kTypeName = "QrLoginActionResult";
  friend bool operator==(const QrLoginActionResult&, const QrLoginActionResult&) { return true; }
  std::size_t hash() const { return std::hash<std::string_view>{}(kTypeName); }
  std::string toString() const { return std::string(kTypeName) + "()"; }
  Json toJson() const { return Json::object(); }
  static QrLoginActionResult fromJson(const Json& j);
  QVariantMap toVariant() const { return {}; }
};

}  // namespace qirvo::account

template <>
struct qirvo::records::ValueTraits<qirvo::account::QrLoginActionResult>
    : qirvo::state::HandWrittenValueTraits<qirvo::account::QrLoginActionResult> {};

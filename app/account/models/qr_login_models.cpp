/*
 * Decodes the QR login replies, checking even the members that are not stored, so a malformed
 * reply fails as a whole. Each reader first makes sure it has an object, then takes its fields
 * from the record reader or from the helpers here. Failed checks surface as DecodeError, and
 * status and target names all go through parseWireName.
 */
#include "app/account/models/qr_login_models.h"

namespace qirvo::account {

namespace {

template <class E>
E parseWireName(std::string_view text, const char* what) {
  if (auto v = enums::enumFromName<E>(text)) return *v;
  throw records::DecodeError(std::string("Invalid qr login ") + what + ": " + std::string(text));
}

// Absent and null are treated alike. The pointer refers into j and must not outlive it.
const Json* member(const Json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}

// Has to come before the lookups: find on an array or a number just reports no match, so a wrong
// reply would look like one with missing members.
void requireObject(const Json& j, const char* record) {
  if (!j.is_object()) throw records::DecodeError(std::string(record) + ": expected an object, got " + j.type_name());
}

// A member that is not kept must still be of its kind when present.
template <class T>
void checkKind(const Json& j, const char* record, const char* key) {
  // The decoded value is dropped; only a failure matters, and it gains a prefix such as
  // "QrLoginSession.expires_at: ".
  if (const Json* m = member(j, key)) try {
      (void)records::fromJson<T>(*m);
    } catch (const records::DecodeError& e) {
      throw records::DecodeError(std::string(record) + "." + key + ": " + e.what());
    }
}

// A required status or target: a text that names a value. An absent one is
// reported as the text "null".
template <class E>
E requiredWireName(const Json& j, const char* record, const char* key, E (*parse)(std::string_view)) {
  const Json* m = member(j, key);
  if (!m) return parse("null");
  // The kind check must precede get_ref, which on a number would throw the JSON library's own
  // error instead of DecodeError.
  checkKind<std::string>(j, record, key);
  return parse(m->get_ref<const std::string&>());
}

}  // namespace

QrLoginSessionStatus parseQrLoginStatus(std::string_view text) {
  return parseWireName<QrLoginSessionStatus>(text, "status");
}
QrLoginTarget parseQrLoginTarget(std::string_view text) { return parseWireName<QrLoginTarget>(text, "target"); }

QrLoginSession QrLoginSession::qirvoFromJson(const Json& j) {
  requireObject(j, "QrLoginSession");
  checkKind<std::string>(j, "QrLoginSession", "qr_session_id");
  checkKind<std::int64_t>(j, "QrLoginSession", "expires_at");
  return records::recordFieldsFromJson<QrLoginSession>(j);
}

QrLoginPollResult QrLoginPollResult::qirvoFromJson(const Json& j) {
  requireObject(j, "QrLoginPollResult");
  Json rest = j;
  // Taking status out of the copy keeps the record reader away from it, so requiredWireName alone
  // decides about it and words its errors.
  rest.erase("status");
  QrLoginPollResult out = records::recordFieldsFromJson<QrLoginPollResult>(rest);
  out.status = requiredWireName(j, "QrLoginPollResult", "status", &parseQrLoginStatus);
  if (const Json* target = member(j, "target")) {
    checkKind<std::string>(j, "QrLoginPollResult", "target");
    // Called only for its exception on an unknown name. A missing or null target is accepted here,
    // unlike in QrLoginResolveResult.
    parseQrLoginTarget(target->get_ref<const std::string&>());
  }
  checkKind<std::string>(j, "QrLoginPollResult", "web_auto_login_url");
  return out;
}

QrLoginResolveResult QrLoginResolveResult::qirvoFromJson(const Json& j) {
  requireObject(j, "QrLoginResolveResult");
  QrLoginResolveResult out;
  // Target is read before status, so a reply with both wrong reports the target.
  out.target = requiredWireName(j, "QrLoginResolveResult", "target", &parseQrLoginTarget);
  out.status = requiredWireName(j, "QrLoginResolveResult", "status", &parseQrLoginStatus);
  checkKind<std::int64_t>(j, "QrLoginResolveResult", "expires_at");
  if (const Json* display = member(j, "display")) try {
      out.display = QrLoginDisplay::fromJson(*display);
    } catch (const records::DecodeError& e) {
      throw records::DecodeError(std::string("QrLoginResolveResult.display: ") + e.what());
    }
  return out;
}

QrLoginActionResult QrLoginActionResult::fromJson(const Json& j) {
  requireObject(j, kTypeName);
  requiredWireName(j, kTypeName, "status", &parseQrLoginStatus);
  return {};
}

}  // namespace qirvo::account

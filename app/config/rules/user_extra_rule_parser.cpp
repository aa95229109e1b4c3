/*
 * Turns rule lines into one canonical form, the upper-case type, the payload and any options
 * joined by commas, or into a refusal with its reason. normalize is the core that the other entry
 * points share: fromTypeAndContent feeds it the dialog's two fields, splitForEditing takes its
 * result apart again, and parseBatch runs it per line and adds duplicate detection. Regex rules
 * branch off early because their pattern may itself contain commas. Apart from constant tables and
 * the per-thread regex engine, nothing is kept between calls.
 */
#include "app/config/rules/user_extra_rule_parser.h"

#include <arpa/inet.h>

#include <QSet>
#include <limits>

#include "app/config/rules/regex_syntax.h"

namespace qirvo::config {

using Error = UserExtraRuleParseError;

namespace {

const QString kDomainRegex = QStringLiteral("DOMAIN-REGEX");
// Empty segments count towards this limit, since it is compared with the raw split.
constexpr int kMaxPortSegments = 28;

UserExtraRuleParseResult accepted(QString rule) { return {std::move(rule), std::nullopt, std::nullopt}; }
UserExtraRuleParseResult refused(Error error, std::optional<QString> value = std::nullopt) {
  return {std::nullopt, error, std::move(value)};
}

// Every comma splits, each part trimmed; empty parts keep their place.
QStringList splitParts(const QString& line) {
  QStringList parts = line.split(QLatin1Char(','));
  for (QString& part : parts) part = part.trimmed();
  return parts;
}

bool isOption(const QString& part) {
  const QString lower = part.toLower();
  return lower == QLatin1String("no-resolve") || lower == QLatin1String("src");
}

bool hasWhitespace(const QString& text) {
  for (const QChar c : text)
    if (c.isSpace()) return true;
  return false;
}

// AF_INET or AF_INET6 for a literal address, else 0.
int addressFamily(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  if (bytes.contains('\0')) return 0;  // inet_pton would stop at the first NUL
  // Sixteen bytes fit an IPv6 address, the larger of the two forms inet_pton writes.
  unsigned char buffer[16];
  if (inet_pton(AF_INET, bytes.constData(), buffer) == 1) return AF_INET;
  if (inet_pton(AF_INET6, bytes.constData(), buffer) == 1) return AF_INET6;
  return 0;
}

// family: AF_INET, AF_INET6, or 0 for either.
bool isValidPrefix(const QString& payload, int family) {
  const qsizetype slash = payload.indexOf(QLatin1Char('/'));
  if (slash <= 0 || slash == payload.size() - 1) return false;
  const int found = addressFamily(payload.left(slash));
  const std::optional<qint64> length = parseRuleInteger(payload.mid(slash + 1));
  if (!found || !length || (family && found != family)) return false;
  return *length >= 0 && *length <= (found == AF_INET ? 32 : 128);
}

bool isValidAsn(const QString& payload) {
  if (payload.isEmpty()) return false;
  // Digits are checked first because parseRuleInteger would also take a sign, blanks or a 0x
  // prefix; it then serves to refuse numbers beyond 64 bits.
  for (const QChar c : payload)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return parseRuleInteger(payload).has_value();
}

// Accepts single ports and ranges separated by slashes or commas, such as "80/443/1000-2000".
bool isValidPortList(const QString& payload) {
  QString text = payload.trimmed();
  text.replace(QLatin1Char(','), QLatin1Char('/'));
  if (text.isEmpty() || text == QLatin1String("*")) return false;
  const QStringList segments = text.split(QLatin1Char('/'));
  if (segments.size() > kMaxPortSegments) return false;
  bool any = false;
  for (const QString& segment : segments) {
    if (segment.isEmpty()) continue;
    const QStringList pieces = segment.split(QLatin1Char('-'));
    if (pieces.size() > 2) return false;
    // A single port has one piece, so front and back are the same and "80" is checked as 80 to 80.
    // In "-5" the first piece is empty, which does not parse and is refused.
    const std::optional<qint64> lower = parseRuleInteger(pieces.front());
    const std::optional<qint64> upper = parseRuleInteger(pieces.back());
    if (!lower || !upper || *lower < 0 || *lower > *upper || *upper > 65535) return false;
    any = true;
  }
  // Text made only of separators, such as "/", skips each segment and ends up refused here.
  return any;
}

// Rebuilds the pattern from the split parts; normalize guarantees that parts[1] exists. With
// rawRegex the trailing part is not interpreted at all, so everything after the type belongs to
// the pattern.
UserExtraRuleParseResult normalizeRegex(const QStringList& parts, bool stripRegexPolicy, bool rawRegex) {
  if (parts[1].isEmpty()) return refused(Error::missingPayload, kDomainRegex);
  qsizetype end = parts.size();
  // With only two parts the second is the pattern, so "DOMAIN-REGEX,PROXY" is never stripped to
  // nothing.
  if (!rawRegex && parts.size() > 2) {
    const QString& last = parts.back();
    if (isOption(last)) return refused(Error::regexCannotUseParam);
    if (UserExtraRuleParser::isBlockedTarget(last)) return refused(Error::blockedTarget, last.toUpper());
    if (stripRegexPolicy && looksLikePolicyTarget(last)) --end;
  }
  // "DOMAIN-REGEX,^a{1,3}$,PROXY" splits into 4 parts; stripping lowers end to 3, and mid(1, 2)
  // joined by a comma restores "^a{1,3}$".
  const QString pattern = parts.mid(1, end - 1).join(QLatin1Char(','));
  if (pattern.isEmpty()) return refused(Error::missingPayload, kDomainRegex);
  if (!compilesAsEcmaScriptRegex(pattern)) return refused(Error::invalidPayload, kDomainRegex);
  return accepted(kDomainRegex + QLatin1Char(',') + pattern);
}

}  // namespace

const QStringList& UserExtraRuleParser::supportedTypes() {
  static const QStringList types{
      QStringLiteral("DOMAIN"),   QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("DOMAIN-KEYWORD"),
      kDomainRegex,               QStringLiteral("DOMAIN-WILDCARD"), QStringLiteral("GEOSITE"),
      QStringLiteral("GEOIP"),    QStringLiteral("IP-CIDR"),       QStringLiteral("IP-CIDR6"),
      QStringLiteral("IP-SUFFIX"), QStringLiteral("IP-ASN"),       QStringLiteral("DST-PORT"),
      QStringLiteral("NETWORK")};
  return types;
}

bool UserExtraRuleParser::isSupportedType(const QString& type) { return supportedTypes().contains(type); }

// Compares exactly, so callers pass the type in upper case; isBlockedTarget converts by itself.
bool UserExtraRuleParser::isBlockedType(const QString& type) {
  static const QSet<QString> blocked{QStringLiteral("MATCH"),    QStringLiteral("FINAL"), QStringLiteral("RULE-SET"),
                                     QStringLiteral("SUB-RULE"), QStringLiteral("AND"),   QStringLiteral("OR"),
                                     QStringLiteral("NOT")};
  return blocked.contains(type);
}

bool UserExtraRuleParser::isBlockedTarget(const QString& part) {
  static const QSet<QString> blocked{QStringLiteral("DIRECT"), QStringLiteral("REJECT"),
                                     QStringLiteral("REJECT-DROP"), QStringLiteral("PASS")};
  return blocked.contains(part.toUpper());
}

// Checks run from type to payload to trailing parts, and the first failure decides the reported
// error. The type is upper-cased but the payload keeps its case, so "domain,A.com" becomes
// "DOMAIN,A.com".
UserExtraRuleParseResult UserExtraRuleParser::normalize(const QString& line, bool stripRegexPolicy, bool rawRegex) {
  const QStringList parts = splitParts(line);
  if (parts.isEmpty()) return refused(Error::empty);
  const QString type = parts.front().toUpper();
  if (isBlockedType(type)) return refused(Error::blockedType, type);
  if (!isSupportedType(type)) return refused(Error::unsupportedType, type);
  if (parts.size() == 1) return refused(Error::missingPayload, type);
  if (type == kDomainRegex) return normalizeRegex(parts, stripRegexPolicy, rawRegex);

  const QString& payload = parts[1];
  if (payload.isEmpty()) return refused(Error::missingPayload, type);
  if (!isValidPayload(type, payload)) return refused(Error::invalidPayload, type);
  // Blocked targets are refused rather than dropped like other targets: "DOMAIN,a.com,PROXY"
  // becomes "DOMAIN,a.com", but "DOMAIN,a.com,DIRECT" is an error.
  for (qsizetype i = 2; i < parts.size(); ++i)
    if (isBlockedTarget(parts[i])) return refused(Error::blockedTarget, parts[i].toUpper());

  QString rule = type + QLatin1Char(',') + payload;
  if (parts.size() >= 3) {
    // A third part that is no option is the policy target the line was copied with.
    for (qsizetype i = isOption(parts[2]) ? 2 : 3; i < parts.size(); ++i)
      if (isOption(parts[i])) rule += QLatin1Char(',') + parts[i];
  }
  return accepted(std::move(rule));
}

bool UserExtraRuleParser::isValidPayload(const QString& type, const QString& payload) {
  if (type == QLatin1String("DOMAIN") || type == QLatin1String("DOMAIN-SUFFIX") ||
      type == QLatin1String("DOMAIN-KEYWORD") || type == QLatin1String("DOMAIN-WILDCARD"))
    return !payload.isEmpty();
  if (type == kDomainRegex) return compilesAsEcmaScriptRegex(payload);
  if (type == QLatin1String("GEOSITE") || type == QLatin1String("GEOIP")) return !hasWhitespace(payload);
  if (type == QLatin1String("IP-CIDR")) return isValidPrefix(payload, AF_INET);
  if (type == QLatin1String("IP-CIDR6")) return isValidPrefix(payload, AF_INET6);
  if (type == QLatin1String("IP-SUFFIX")) return isValidPrefix(payload, 0);
  if (type == QLatin1String("IP-ASN")) return isValidAsn(payload);
  if (type == QLatin1String("DST-PORT")) return isValidPortList(payload);
  if (type == QLatin1String("NETWORK")) {
    const QString lower = payload.toLower();
    return lower == QLatin1String("tcp") || lower == QLatin1String("udp");
  }
  // Each supported type is handled above, so only a type that normalize would already have refused
  // gets here.
  return true;
}

UserExtraRuleParseResult UserExtraRuleParser::fromTypeAndContent(const QString& type, const QString& content) {
  const QString upper = type.trimmed().toUpper();
  if (isBlockedType(upper)) return refused(Error::blockedType, upper);
  if (!isSupportedType(upper)) return refused(Error::unsupportedType, upper);
  const QString trimmed = content.trimmed();
  if (trimmed.isEmpty()) return refused(Error::missingPayload, upper);
  // Content typed for a regex is the pattern as a whole, so a last part such as "DIRECT" is
  // neither refused nor stripped.
  if (upper == kDomainRegex) return normalize(kDomainRegex + QLatin1Char(',') + trimmed, false, true);
  return normalize(upper + QLatin1Char(',') + trimmed);
}

UserExtraRuleEditParts UserExtraRuleParser::splitForEditing(const QString& rule) {
  const QString fallbackType = QStringLiteral("DOMAIN-SUFFIX");
  const UserExtraRuleParseResult normalized = normalize(rule);
  if (!normalized.ok()) return {fallbackType, QString()};
  const QString& text = *normalized.rule;
  const qsizetype comma = text.indexOf(QLatin1Char(','));
  if (comma < 0) return {fallbackType, text};
  const QString type = text.left(comma);
  return {isSupportedType(type) ? type : fallbackType, text.mid(comma + 1)};
}

UserExtraRuleBatchResult UserExtraRuleParser::parseBatch(const QString& text, const List<QString>& existingRules) {
  // Holds canonical forms only, so spelling differences in the type or in spacing do not hide a
  // duplicate. Existing rules that fail to normalise are left out.
  QSet<QString> seen;
  for (const QString& rule : existingRules) {
    UserExtraRuleParseResult normalized = normalize(rule);
    if (normalized.ok()) seen.insert(*normalized.rule);
  }
  std::vector<QString> rules;
  std::vector<UserExtraRuleLineError> errors;
  int number = 0;
  for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
    // Counted before blank and comment lines are skipped, so the reported number matches the line
    // in the user's text.
    ++number;
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    const QString trimmed = line.trimmed().toString();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'))) continue;
    UserExtraRuleParseResult normalized = normalize(trimmed, true);
    if (!normalized.ok()) {
      errors.push_back({number, normalized.error.value_or(Error::empty), std::move(normalized.value)});
    } else if (seen.contains(*normalized.rule)) {
      errors.push_back({number, Error::duplicate, std::nullopt});
    } else {
      seen.insert(*normalized.rule);
      rules.push_back(std::move(*normalized.rule));
    }
  }
  return {List<QString>(std::move(rules)), List<UserExtraRuleLineError>(std::move(errors))};
}

// Guesses whether the last part of a regex line is a policy name; the order of the tests matters.
// Regex marks rule a part out before blanks or non-ASCII letters can rule it in, so "3}$" stays in
// the pattern while "HK-01" counts as a name.
bool looksLikePolicyTarget(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return false;
  const QString upper = trimmed.toUpper();
  if (upper == QLatin1String("PROXY") || upper == QLatin1String("GLOBAL") || upper == QLatin1String("AUTO"))
    return true;
  static const QString regexMarks = QStringLiteral("\\^$*+?()[]{}|");
  for (const QChar c : trimmed)
    if (regexMarks.contains(c)) return false;
  if (trimmed.contains(QLatin1Char(' '))) return true;
  for (const QChar c : trimmed)
    if (c.unicode() > 127) return true;
  auto isLetter = [](QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
  };
  if (!isLetter(trimmed.front())) return false;
  for (const QChar c : trimmed)
    if (!isLetter(c) && !(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && c != QLatin1Char('_') &&
        c != QLatin1Char('.') && c != QLatin1Char('-'))
      return false;  // a blank returned above
  return true;
}

// Reads a whole text as a signed 64-bit integer, with an optional sign and an optional 0x prefix:
// "0x1F" gives 1 * 16 + 15 = 31. Any stray character or overflow gives none, so callers need no
// separate check for trailing text.
std::optional<qint64> parseRuleInteger(const QString& text) {
  const QString t = text.trimmed();
  qsizetype i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) negative = t[i++] == QLatin1Char('-');
  int base = 10;
  if (i + 1 < t.size() && t[i] == QLatin1Char('0') && (t[i + 1] == QLatin1Char('x') || t[i + 1] == QLatin1Char('X'))) {
    base = 16;
    i += 2;
  }
  // Catches empty text, a lone sign and a bare "0x", which would otherwise come out as 0.
  if (i == t.size()) return std::nullopt;
  // The magnitude is gathered as unsigned, so the most negative value fits too.
  const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1 : quint64(std::numeric_limits<qint64>::max());
  quint64 value = 0;
  for (; i < t.size(); ++i) {
    const char16_t c = t[i].unicode();
    int digit;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else
      return std::nullopt;
    // Tests before multiplying so that value never passes the limit. For a positive number ending
    // in 8, (9223372036854775807 - 8) / 10 is 922337203685477579, so 922337203685477580 followed
    // by 8 is refused.
    if (value > (limit - quint64(digit)) / quint64(base)) return std::nullopt;
    value = value * quint64(base) + quint64(digit);
  }
  // The magnitude of the minimum does not fit in qint64, so it cannot be converted and negated
  // like the others.
  if (negative) return value == limit ? std::numeric_limits<qint64>::min() : -qint64(value);
  return qint64(value);
}

}  // namespace qirvo::config

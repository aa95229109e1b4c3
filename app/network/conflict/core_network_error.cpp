/*
 * Sorts a core log line into a kind by substring tests, finds that kind's rule and decides whether
 * a notice comes of it. A recent notice with a related signal is returned as it stands; failing
 * that, a strong kind builds a new error-evidence notice and a weak kind gives nothing. A weak
 * line can therefore only point back to a notice that already exists. No state is kept between
 * lines: the latest notice and the time come in with the check.
 */
#include "app/network/conflict/core_network_error.h"

#include "app/l10n/messages.h"
#include "app/network/conflict/conflict_support.h"

namespace qirvo::network {

namespace {

const std::vector<CoreNetworkErrorRule>& rules() {
  // Built on first use and kept until exit, which is what lets coreNetworkErrorRule return
  // references into it. The strong rules relate to errorEvidence signals, the weak ones to signals
  // of the network set-up.
  static const std::vector<CoreNetworkErrorRule> table{
      {CoreNetworkErrorKind::dnsPortConflict, "core_error_dns_port_conflict", "dns_port_conflict", true,
       {NetworkConflictSignalType::errorEvidence}, "dns_port_conflict", "DNS"},
      {CoreNetworkErrorKind::fakeIpProbe, "core_error_fake_ip_probe", "fake_ip_probe", true,
       {NetworkConflictSignalType::errorEvidence}, "fake_ip_probe_failure", "198.18/198.19"},
      {CoreNetworkErrorKind::weakNetworkPath, "core_error_network_path", "network_path", false,
       {NetworkConflictSignalType::defaultRoute, NetworkConflictSignalType::virtualInterface}, "network_path_keyword",
       std::nullopt},
      {CoreNetworkErrorKind::weakProxyPath, "core_error_proxy_path", "proxy_path", false,
       {NetworkConflictSignalType::systemProxy}, "proxy_keyword", std::nullopt},
  };
  return table;
}

}  // namespace

// Neither the line's text nor its time goes in, so repeated errors of one kind share a fingerprint
// and can be removed as one.
QString CoreNetworkErrorRule::fingerprint() const {
  return conflictFingerprintOf(QStringLiteral("coreLog|") + QString::fromUtf8(ruleId) + QLatin1Char('|') +
                               QString::fromUtf8(shortId));
}

const CoreNetworkErrorRule& coreNetworkErrorRule(CoreNetworkErrorKind kind) {
  for (const CoreNetworkErrorRule& r : rules())
    if (r.kind == kind) return r;
  // Reached only by a kind without a row. The last row is a weak one, so such a kind cannot create
  // a notice.
  return rules().back();
}

std::optional<CoreNetworkErrorKind> classifyCoreNetworkError(const QString& line) {
  // The line is lowered once, so every pattern below has to be written in lower case to match at
  // all.
  const QString s = line.toLower();
  const bool dnsListener = s.contains(QLatin1String("start dns server")) ||
                           (s.contains(QLatin1String("dns")) && s.contains(QLatin1String(":1053")));
  // Both halves are needed: "dns listen :1053: address already in use" is a port conflict, but
  // without "dns" the same line matches nothing here and ends as none.
  if (dnsListener && containsAny(s, {"address already in use", "only one usage of each socket address",
                                     "port is already allocated", "通常每个套接字地址", "只允许使用一次"}))
    return CoreNetworkErrorKind::dnsPortConflict;
  const bool fakeIpRange = containsAny(s, {"198.18.", "198.19.", "fake-ip", "fake ip"});
  const bool probeFailure = containsAny(s, {"failed to get the second response", "use of closed network connection"});
  // Either sign alone is too weak for a probe failure and falls through to the tests below.
  if (fakeIpRange && probeFailure) return CoreNetworkErrorKind::fakeIpProbe;
  // Comes before the path words, so "proxy: no route to host" is a proxy matter and not a network
  // path one.
  if (s.contains(QLatin1String("proxy"))) return CoreNetworkErrorKind::weakProxyPath;
  if (fakeIpRange || probeFailure ||
      containsAny(s, {"tun", "route", "interface", "adapter", "network is unreachable", "no route to host"}))
    return CoreNetworkErrorKind::weakNetworkPath;
  return std::nullopt;
}

std::optional<NetworkConflictNotice> CoreNetworkErrorMatcher::match(const NetworkConflictEvidenceCheck& check) const {
  const std::optional<CoreNetworkErrorKind> kind = classifyCoreNetworkError(check.evidence.text);
  if (!kind) return std::nullopt;
  const CoreNetworkErrorRule& rule = coreNetworkErrorRule(*kind);

  if (const auto& latest = check.latest; latest && latest->hasSignals()) {
    // A notice detected after the evidence also counts as recent.
    const qint64 age = latest->detectedAt.msecsTo(check.evidence.observedAt);
    // The store's prune leaves environment notices alone, so this limit is what keeps an old one
    // from being reused. An age of exactly 600 s still passes.
    const bool recent = age <= std::chrono::duration_cast<std::chrono::milliseconds>(kConflictEvidenceLifetime).count();
    // One shared signal type is enough, and types are compared, not rules: a DNS port line seen
    // soon after a fake-IP notice gives back that notice.
    const bool related = std::any_of(latest->signalList.begin(), latest->signalList.end(), [&](const auto& s) {
      return std::find(rule.relatedSignalTypes.begin(), rule.relatedSignalTypes.end(), s.type) !=
             rule.relatedSignalTypes.end();
    });
    if (recent && related) return latest;
  }
  // Weak kinds stop here, so only the two strong ones reach the text below. Another kind that
  // produces notices would need its own detail there, or it would get the fake-IP one.
  if (!rule.producesNotice) return std::nullopt;

  const l10n::Messages messages;
  const QString message = messages.networkConflictCoreErrorMessage();
  const QString detail = *kind == CoreNetworkErrorKind::dnsPortConflict ? messages.networkConflictDnsPortDetail()
                                                                         : messages.networkConflictFakeIpProbeDetail();
  records::Map<QString, records::OpenJson>::Builder metadata;
  metadata.set(QStringLiteral("source"), records::Json("coreLog"));
  metadata.set(QStringLiteral("evidenceClass"), records::Json(enumText(*kind).toStdString()));
  metadata.set(QStringLiteral("matchedReason"), records::Json(rule.matchedReason));
  NetworkConflictNotice notice;
  notice.trigger = NetworkConflictCheckTrigger::errorEvidence;
  notice.message = message;
  notice.fingerprint = rule.fingerprint();
  // The time of the evidence, not of display, so the notice's lifetime counts from when the line
  // was seen.
  notice.detectedAt = check.evidence.observedAt;
  notice.signalList = {NetworkConflictSignal{
      .type = NetworkConflictSignalType::errorEvidence,
      .ruleId = QString::fromUtf8(rule.ruleId),
      .message = message,
      .detail = detail,
      .entity = rule.entity ? std::optional(QString::fromUtf8(*rule.entity)) : std::nullopt,
      .metadata = std::move(metadata).build(),
  }};
  return notice;
}

}  // namespace qirvo::network

/*
 * Keeps a constant table of the offered rule types and looks entries up in it by name. Each entry
 * stores a pointer to a message getter instead of a finished text, so the description is fetched
 * anew whenever description() runs.
 */
#include "app/config/rules/rule_type_options.h"

#include <array>

#include "app/l10n/messages.h"

namespace qirvo::config {

namespace {

using M = l10n::Messages;

// The order is the picker's, and that of the parser's supported types.
const std::array<RuleTypeOption, 13> kOptions{{
    {"DOMAIN", "userExtraRulesTypeDomainDesc", &M::userExtraRulesTypeDomainDesc},
    {"DOMAIN-SUFFIX", "userExtraRulesTypeDomainSuffixDesc", &M::userExtraRulesTypeDomainSuffixDesc},
    {"DOMAIN-KEYWORD", "userExtraRulesTypeDomainKeywordDesc", &M::userExtraRulesTypeDomainKeywordDesc},
    {"DOMAIN-REGEX", "userExtraRulesTypeDomainRegexDesc", &M::userExtraRulesTypeDomainRegexDesc},
    {"DOMAIN-WILDCARD", "userExtraRulesTypeDomainWildcardDesc", &M::userExtraRulesTypeDomainWildcardDesc},
    {"GEOSITE", "userExtraRulesTypeGeositeDesc", &M::userExtraRulesTypeGeositeDesc},
    {"GEOIP", "userExtraRulesTypeGeoipDesc", &M::userExtraRulesTypeGeoipDesc},
    {"IP-CIDR", "userExtraRulesTypeIpCidrDesc", &M::userExtraRulesTypeIpCidrDesc},
    {"IP-CIDR6", "userExtraRulesTypeIpCidr6Desc", &M::userExtraRulesTypeIpCidr6Desc},
    {"IP-SUFFIX", "userExtraRulesTypeIpSuffixDesc", &M::userExtraRulesTypeIpSuffixDesc},
    {"IP-ASN", "userExtraRulesTypeIpAsnDesc", &M::userExtraRulesTypeIpAsnDesc},
    {"DST-PORT", "userExtraRulesTypeDstPortDesc", &M::userExtraRulesTypeDstPortDesc},
    {"NETWORK", "userExtraRulesTypeNetworkDesc", &M::userExtraRulesTypeNetworkDesc},
}};

}  // namespace

// Calls the entry's getter through its member pointer on a temporary Messages; the pointer must
// not be null.
QString RuleTypeOption::description() const { return (M().*descriptionText)(); }

// The span views static storage, so callers may keep it without owning anything.
std::span<const RuleTypeOption> ruleTypeOptions() { return kOptions; }

// The comparison is exact and case-sensitive: "GEOIP" finds its entry, while "geoip" falls through
// to the first one.
const RuleTypeOption& ruleTypeOptionFor(const QString& type) {
  for (const RuleTypeOption& s : kOptions)
    if (type == QLatin1String(s.type)) return s;
  // Reordering the table would also change this fallback.
  return kOptions.front();
}

}  // namespace qirvo::config

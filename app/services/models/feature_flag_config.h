// One endpoint of the feature-flag service: the client key and the host
// template as configured, and the host with its random labels drawn once,
// when the record is made. Requests use the drawn host; the stored form keeps
// the template, so every run draws its own labels.
#pragma once

#include <string>

#include "app/state/values/value_adapter.h"

namespace qirvo::services {

using records::Json;

class FeatureFlagConfig {
 public:
  static constexpr const char* kTypeName = "FeatureFlagConfig";

  FeatureFlagConfig() = default;
  // The template is trimmed and loses one trailing "/"; its placeholders are
  // expanded here.
  FeatureFlagConfig(std::string apiKey, std::string hostURL);

  const std::string& apiKey() const { return apiKey_; }
  const std::string& hostURL() const { return hostURL_; }
  const std::string& resolvedHostURL() const { return resolvedHostURL_; }

  // A key, and a template that does not expand to nothing.
  bool isUsable() const { return !apiKey_.empty() && !resolvedHostURL_.empty(); }
  // The record itself when its key is not blank; otherwise a copy with the
  // trimmed default key and the same drawn host.
  FeatureFlagConfig withDefaultKey(const std::string& defaultKey) const;

  friend bool operator==(const FeatureFlagConfig& a, const FeatureFlagConfig& b) {
    return a.apiKey_ == b.apiKey_ && a.hostURL_ == b.hostURL_ && a.resolvedHostURL_ == b.resolvedHostURL_;
  }
  friend std::size_t qHash(const FeatureFlagConfig& v, std::size_t seed = 0) {
    return records::mixHash(seed, v.hash());
  }
  std::size_t hash() const;
  // Shows the host requests go to, under the name of the template, and the key
  // masked (log lines and errors carry this form).
  std::string toString() const;
  // {"apiKey": ..., "hostURL": the template}.
  Json toJson() const;
  // apiKey (else api_key) and hostURL (else host_url); absent gives "", a
  // value that is not a text fails the read.
  static FeatureFlagConfig fromJson(const Json& j);
  QVariantMap toVariant() const;

 private:
  std::string apiKey_;
  std::string hostURL_;
  std::string resolvedHostURL_;
};

// A client key for log lines: its first four characters and "***"; "***" for a
// key of four or fewer, "" for none.
std::string maskedClientKey(const std::string& key);

}  // namespace qirvo::services

template <>
struct qirvo::records::ValueTraits<qirvo::services::FeatureFlagConfig>
    : qirvo::state::HandWrittenValueTraits<qirvo::services::FeatureFlagConfig> {};

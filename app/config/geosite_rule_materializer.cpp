/*
 * Rewrites the geosite entries of a core configuration map in place so that they point to local
 * rule-set files, and puts those files under the home directory. The rules pass and the DNS policy
 * pass each edit a copy of the provider map, ask for the category's file, then write a rule-set
 * reference or drop the entry. Installation tests the name against the known set, skips a file
 * that already counts as current, and otherwise writes it atomically. Both passes take the map by
 * reference and touch it after suspension points, so the caller must keep it alive until the task
 * ends.
 */
#include "app/config/geosite_rule_materializer.h"

#include <QRegularExpression>

#include "app/network/geo/geo_file_manager.h"
#include "app/platform/durable_file.h"
#include "app/shell/logging/app_logger.h"

namespace qirvo::config {

namespace {

const QString kGeoTag = QStringLiteral("GEO");
constexpr std::string_view kAssetDir = "assets/data/geosite/";

using Object = ConfigValue::object_t;

QString q(const std::string& s) { return QString::fromStdString(s); }

std::string lower(std::string s) {
  // The cast to unsigned char is required: std::tolower is undefined for negative values, which
  // the bytes of non-ASCII text can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Rules, policy keys and provider keys must all use this one form, since a reference finds its
// provider by exact name: "cn" gives "__geosite_cn".
std::string ruleSetName(const std::string& n) { return "__geosite_" + n; }

ConfigValue providerEntry(const std::string& n) {
  ConfigValue e = ConfigValue::object();
  e["type"] = "file";
  e["behavior"] = "domain";
  // Must stay in step with the "<home>/geosite/<name>.mrs" path built in ensureGeositeRuleSet, or
  // the provider would point at a file that was never written.
  e["path"] = "geosite/" + n + ".mrs";
  e["format"] = "mrs";
  return e;
}

// A string-keyed copy of "rule-providers": absent or null is empty; another
// kind fails the generation.
ConfigValue providersOf(const ConfigValue& map) {
  const ConfigValue* p = findMember(map, "rule-providers");
  if (!p || p->is_null()) return ConfigValue::object();
  if (!p->is_object()) throw ConfigGenerationError("\"rule-providers\" is not a map");
  return *p;
}

// Keyed access to an object's members without a scan per lookup.
class MemberIndex {
 public:
  explicit MemberIndex(ConfigValue& object) : members_(object.get_ref<Object&>()) {
    // Positions are stored instead of pointers, so they survive growth of the container; erasing
    // or reordering members while the index lives would break them. The qualified call reaches the
    // sequence's positional access, as the object's own operator[] takes a key.
    for (std::size_t i = 0; i < members_.size(); ++i) index_.emplace(members_.Object::Container::operator[](i).first, i);
  }
  bool contains(const std::string& key) const { return index_.count(key) != 0; }
  void set(const std::string& key, ConfigValue value) {
    if (auto it = index_.find(key); it != index_.end()) {
      members_.Object::Container::operator[](it->second).second = std::move(value);
      return;
    }
    // The position is taken before the append, while size() still equals the slot the new member
    // will get. The append itself skips the container's duplicate search, because the lookup above
    // has shown the key to be absent.
    index_.emplace(key, members_.size());
    members_.Object::Container::emplace_back(key, std::move(value));
  }

 private:
  Object& members_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace

std::shared_ptr<GeositeRuleMaterializer> makeGeositeRuleMaterializer(
    std::shared_ptr<network::GeoFileManager> manager, std::shared_ptr<const network::UpdatableAssets> assets) {
  // The manager's cached set: the bundle's manifest is read once per start.
  return std::make_shared<GeositeRuleMaterializer>(std::move(assets),
                                                   [manager] { return manager->assetGeositeRuleSets(); });
}

GeositeRuleMaterializer::GeositeRuleMaterializer(std::shared_ptr<const network::AssetBundle> bundle,
                                                 std::shared_ptr<network::AssetUpdateClient> updateClient,
                                                 std::function<std::set<std::string>()> assetGeositeRuleSets,
                                                 platform::FileOperations& files)
    : bundle_([bundle = std::move(bundle)] { return bundle; }),
      updateClient_([client = std::move(updateClient)] { return client; }),
      ruleSets_(std::move(assetGeositeRuleSets)),
      files_(files) {}

GeositeRuleMaterializer::GeositeRuleMaterializer(std::shared_ptr<const network::UpdatableAssets> assets,
                                                 std::function<std::set<std::string>()> assetGeositeRuleSets,
                                                 platform::FileOperations& files)
    : bundle_([assets] { return assets->bundle(); }),
      updateClient_([assets] { return assets->activeClient(); }),
      ruleSets_(std::move(assetGeositeRuleSets)),
      files_(files) {}

QCoro::Task<GeositeMaterializeResult> GeositeRuleMaterializer::materializeGeositeRules(QString homeDir,
                                                                                       ConfigValue& map) {
  // The first group stops at a comma and the second takes the remainder whole:
  // "GEOSITE,CN,Proxy,extra" gives "CN" and "Proxy,extra". A rule without a target, such as
  // "GEOSITE,cn", does not match and is passed on unchanged.
  static const QRegularExpression pattern(QStringLiteral("^GEOSITE,([^,]+),(.+)$"),
                                          QRegularExpression::CaseInsensitiveOption);
  // Rules are first copied out as text, with a non-text entry taken in its JSON form. When "rules"
  // is absent or not an array the list is empty, and the map ends up with an empty array.
  std::vector<std::string> rules;
  if (const ConfigValue* r = findMember(map, "rules"); r && r->is_array())
    for (const auto& e : *r) rules.push_back(e.is_string() ? e.get<std::string>() : e.dump());
  // The map is not written until the loop is done, so an exception on the way leaves it as it was.
  // The index refers to this local object and must not be used once that has been moved away.
  ConfigValue providers = providersOf(map);
  MemberIndex index(providers);
  ConfigValue out = ConfigValue::array();
  GeositeMaterializeResult result;
  for (auto& rule : rules) {
    const auto match = pattern.match(q(rule));
    if (!match.hasMatch()) {
      out.push_back(std::move(rule));
      continue;
    }
    const std::string n = lower(match.captured(1).toStdString());
    const std::string rest = match.captured(2).toStdString();
    if (co_await ensureGeositeRuleSet(homeDir, n)) {
      // Asked before set, after which the answer would always be yes. Two "GEOSITE,cn" rules
      // therefore give converted=2 but added=1. A provider already under this name is overwritten.
      const bool lacking = !index.contains(ruleSetName(n));
      index.set(ruleSetName(n), providerEntry(n));
      out.push_back("RULE-SET," + ruleSetName(n) + "," + rest);
      ++result.converted;
      if (lacking) ++result.added;
    } else {
      shell::appLogger().tagWarn(kGeoTag, q("geosite/" + n + ".mrs 不可用，删除对应规则: " + rule));
    }
  }
  map["rules"] = std::move(out);
  // Counted before the move below, for the log line at the end.
  const std::size_t providerCount = providers.size();
  if (providers.empty()) {
    map.erase("rule-providers");
  } else {
    map["rule-providers"] = std::move(providers);
  }
  shell::appLogger().tagInfo(kGeoTag, QStringLiteral("GEOSITE 规则物化完成: converted=%1, added=%2, providers=%3")
                                          .arg(result.converted)
                                          .arg(result.added)
                                          .arg(providerCount));
  co_return result;
}

QCoro::Task<void> GeositeRuleMaterializer::materializeGeositeDnsPolicy(QString homeDir, ConfigValue& map) {
  ConfigValue* dns = findMember(map, "dns");
  ConfigValue* policy = dns ? findMember(*dns, "nameserver-policy") : nullptr;
  if (!policy || !policy->is_object()) co_return;
  ConfigValue providers = providersOf(map);
  MemberIndex index(providers);
  // Ordinary and converted keys are collected apart and joined with the ordinary ones first, so
  // the relative order of the two kinds is not kept: "geosite:cn", "+.lan" becomes "+.lan",
  // "rule-set:__geosite_cn".
  ConfigValue kept = ConfigValue::object();
  ConfigValue converted = ConfigValue::object();
  std::size_t dropped = 0;
  MemberIndex convertedIndex(converted);
  for (auto& [key, servers] : members(*policy)) {
    const std::string lowered = lower(key);
    if (!lowered.starts_with("geosite:")) {
      kept.get_ref<Object&>().Object::Container::emplace_back(key, std::move(servers));
      continue;
    }
    // 8 is the length of "geosite:". The name comes from the lowered copy, so "GeoSite:CN" gives
    // "cn", while kept entries and the warning use the key as written.
    const std::string n = lowered.substr(8);
    ++dropped;
    if (co_await ensureGeositeRuleSet(homeDir, n)) {
      // Keys that differ only in case meet in one entry, at the place of the first and with the
      // servers of the last.
      convertedIndex.set("rule-set:" + ruleSetName(n), std::move(servers));
      // Unlike the rules pass, this keeps a provider that already has the name.
      if (!index.contains(ruleSetName(n))) index.set(ruleSetName(n), providerEntry(n));
    } else {
      shell::appLogger().tagWarn(kGeoTag, q("geosite/" + n + ".mrs 不可用，移除 nameserver-policy 中的 " + key));
    }
  }
  const std::size_t convertedCount = converted.size();
  for (auto& [key, servers] : members(converted)) kept.get_ref<Object&>().Object::Container::emplace_back(key, std::move(servers));
  *policy = std::move(kept);
  if (!providers.empty()) map["rule-providers"] = std::move(providers);
  shell::appLogger().tagInfo(kGeoTag, QStringLiteral("DNS nameserver-policy geosite 物化完成: converted=%1, removed=%2")
                                          .arg(convertedCount)
                                          .arg(dropped - convertedCount));
}

QCoro::Task<bool> GeositeRuleMaterializer::ensureGeositeRuleSet(QString homeDir, std::string category) {
  // The set lookup is case-sensitive, so a direct caller's spelling is lowered here too.
  const std::string n = lower(std::move(category));
  // Membership first: only a name the bundle itself carries becomes a path.
  if (!ruleSets_ || !ruleSets_().count(n)) {
    shell::appLogger().tagWarn(kGeoTag, q("geosite/" + n + ".mrs 未打包，跳过 mrs 物化"));
    co_return false;
  }
  const QString file = homeDir + QStringLiteral("/geosite/") + q(n) + QStringLiteral(".mrs");
  co_return co_await installGeositeMrs(n, file);
}

// Both arguments are taken by value because they are used after a suspension. A std::exception
// from the client, the bundle or the file check becomes false, so one failing category costs its
// own entries and not the whole generation.
QCoro::Task<bool> GeositeRuleMaterializer::installGeositeMrs(std::string name, QString file) {
  const std::string label = "geosite/" + name + ".mrs";
  try {
    const QString key = q(std::string(kAssetDir) + name + ".mrs");
    // The local pointer keeps the client alive across the await below, even if the slot is given
    // another one meanwhile.
    const std::shared_ptr<network::AssetUpdateClient> client = updateClient_();
    std::optional<network::ManagedAssetEntry> entry;
    if (client) entry = client->entryFor(key);
    // When the client has an entry for this asset, its own check decides, and on a hit the bundle
    // is not read at all.
    if (entry && co_await client->isCachedFileValid(file, *entry)) {
      shell::appLogger().tagInfo(kGeoTag, q(label + " 内容未变化，跳过写入"));
      co_return true;
    }
    const QByteArray bytes = bundle_()->load(key);
    const std::filesystem::path path = file.toStdString();
    // Without an entry, equal size is what counts as unchanged. With an entry the client's check
    // has already turned the file down, so the size is not consulted and the file is rewritten.
    if (!entry) {
      if (const auto size = statIfExists(path); size && *size == static_cast<std::uintmax_t>(bytes.size())) {
        shell::appLogger().tagInfo(kGeoTag, q(label + " 大小未变化，跳过写入"));
        co_return true;
      }
    }
    if (writeFileAtomically(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                            files_)) {
      shell::appLogger().tagInfo(kGeoTag, q(label + " 初始化成功 (" + std::to_string(bytes.size()) + " bytes)"));
      co_return true;
    }
    shell::appLogger().tagWarn(kGeoTag, q(label + " 写入失败"));
    co_return false;
  } catch (const std::exception& e) {
    shell::appLogger().tagWarn(kGeoTag, q(label + " 初始化失败: ") + QString::fromUtf8(e.what()));
    co_return false;
  }
}

bool writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, platform::FileOperations& files) {
  try {
    // On the first installation the directory does not exist yet; later calls find it and change
    // nothing.
    std::filesystem::create_directories(file.parent_path());
    platform::AtomicWriteOptions options;
    options.mode = 0644;  // the core reads it, possibly as another user
    platform::writeFileAtomically(file, bytes, options, files);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::uintmax_t> statIfExists(const std::filesystem::path& file) {
  // The error_code form reports a missing file through ec, where the other overload would throw.
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;
  return size;
}

}  // namespace qirvo::config

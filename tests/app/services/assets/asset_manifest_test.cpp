// The manifest's JSON rules: paths, digests, URLs, platforms and the canonical form.
#include <gtest/gtest.h>

#include "app/services/assets/managed_asset_manifest.h"

namespace qirvo::services {
namespace {

using Json = nlohmann::ordered_json;
const std::string kHex(64, 'a');

Json entry(Json extra = Json::object()) {
  Json j = {{"path", "geo/GeoIP.dat"}, {"sha256", kHex}, {"size", 3}};
  for (auto& [k, v] : extra.items()) j[k] = v;
  return j;
}

std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const AssetFormatError& e) {
    return e.what();
  }
  return "";
}

TEST(ManagedAssetPath, OnlyPlainRelativePathsInsideTheRootPass) {
  const struct {
    const char* path;
    const char* error;
  } cases[] = {
      {"geo/GeoIP.dat", ""},
      {"", "Managed asset path must not be empty"},
      {"x\\y", "Managed asset path must use forward slashes: x\\y"},
      {"C:\\x", "Managed asset path must use forward slashes: C:\\x"},
      {"C:/x", "Managed asset path must be relative: C:/x"},
      {"/x", "Managed asset path must be relative: /x"},
      {"a/../b", "Managed asset path must be normalized and stay within the asset root: a/../b"},
      {"./x", "Managed asset path must be normalized and stay within the asset root: ./x"},
      {"x/", "Managed asset path must be normalized and stay within the asset root: x/"},
      {"a//b", "Managed asset path must be normalized and stay within the asset root: a//b"},
      {"..", "Managed asset path must be normalized and stay within the asset root: .."},
      {".", "Managed asset path must be normalized and stay within the asset root: ."},
      {"../x", "Managed asset path must be normalized and stay within the asset root: ../x"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf([&] { checkManagedAssetPath(c.path); }), c.error) << c.path;
}

TEST(ManagedAssetEntryJson, MembersAreCheckedInOrderWithTheirTexts) {
  const struct {
    Json json;
    const char* error;
  } cases[] = {
      {entry({{"path", 3}}), "manifest.path must be a non-empty string"},
      {entry({{"sha256", ""}}), "manifest.sha256 must be a non-empty string"},
      {entry({{"sha256", std::string(64, 'A')}}), "Managed asset sha256 must be lowercase hex: " },
      {entry({{"sha256", std::string(63, 'a')}}), "Managed asset sha256 must be lowercase hex: "},
      {entry({{"size", "3"}}), "manifest.size must be an int"},
      {entry({{"url", 1}}), "manifest.url must be a string"},
      {entry({{"url", "/geo/x.dat"}}), "manifest.files[].url must be an absolute URL: /geo/x.dat"},
      {entry({{"urlPath", "geo/x.dat"}}), "manifest.files[].url must be an absolute URL: geo/x.dat"},
      {entry({{"platforms", "macos"}}), "manifest.platforms must be a list of strings"},
      {entry({{"platforms", {"macos", ""}}}), "manifest.platforms must be a list of non-empty strings"},
      {entry({{"flavors", {1}}}), "manifest.flavors must be a list of non-empty strings"},
  };
  for (const auto& c : cases) {
    const std::string error = errorOf([&] { managedAssetEntryFromJson(c.json); });
    EXPECT_TRUE(error.starts_with(c.error) && !error.empty()) << c.json.dump() << " -> " << error;
  }
  EXPECT_EQ(managedAssetEntryFromJson(entry({{"urlPath", "https://cdn.test/x"}})).url, "https://cdn.test/x");
  EXPECT_EQ(managedAssetEntryFromJson(entry({{"url", "https://a.test/u"}, {"urlPath", "bad"}})).url, "https://a.test/u");
}

TEST(ManagedAssetManifestJson, ManifestErrorsAndPlatformFilter) {
  const Json good = {{"schemaVersion", 1}, {"generatedAt", "2025-01-02T03:04:05+08:00"},
                     {"files", {entry({{"platforms", {"windows"}}}), entry({{"path", "b"}, {"platforms", Json::array()}}),
                                entry({{"path", "c"}, {"platforms", {"windows", "macos"}}})}}};
  const auto m = ManagedAssetManifest::fromJson(good);
  EXPECT_EQ(m.generatedAt, QDateTime::fromString("2025-01-01T19:04:05Z", Qt::ISODate));
  const auto kept = entriesForPlatform(m);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].path, "b");
  EXPECT_EQ(kept[1].path, "c");
  EXPECT_EQ(m.toJson()["generatedAt"], "2025-01-01T19:04:05.000Z");
  EXPECT_FALSE(m.toJson()["files"][1].contains("platforms"));

  const struct {
    Json patch;
    const char* error;
  } cases[] = {
      {{{"schemaVersion", "1"}}, "manifest.schemaVersion must be an int"},
      {{{"generatedAt", ""}}, "manifest.generatedAt must be a non-empty string"},
      {{{"generatedAt", "yesterday"}}, "Invalid date format: yesterday"},
      {{{"baseUrl", ""}}, "manifest.baseUrl must be a string"},
      {{{"files", "x"}}, "manifest.files must be a list"},
      {{{"files", {1}}}, "manifest.files item must be an object"},
  };
  for (const auto& c : cases) {
    Json j = good;
    for (auto& [k, v] : c.patch.items()) j[k] = v;
    EXPECT_EQ(errorOf([&] { ManagedAssetManifest::fromJson(j); }), c.error) << c.patch.dump();
  }
  Json two = good;
  two["schemaVersion"] = 2;
  EXPECT_EQ(errorOf([&] { ManagedAssetManifest::fromJson(two).validate(); }), "Unsupported manifest schemaVersion: 2");
  Json none = good;
  none["files"] = Json::array();
  EXPECT_EQ(errorOf([&] { ManagedAssetManifest::fromJson(none).validate(); }), "Manifest has no files");
}

TEST(ManifestDigest, TheBodyMustBeTheDigestAlone) {
  const std::string hex(64, 'b');
  EXPECT_EQ(parseManifestSha256(QString::fromStdString(std::string(64, 'B') + "\n")), hex);
  EXPECT_EQ(errorOf([&] { parseManifestSha256(QString::fromStdString(hex + "  manifest.json.enc")); }),
            "Invalid manifest sha256: \"" + hex + "  manifest.json.enc\"");
  EXPECT_FALSE(errorOf([] { parseManifestSha256(""); }).empty());
}

TEST(AssetSources, HttpsOnlyAndLoopbackHttpWhenAdmitted) {
  EXPECT_EQ(errorOf([] { checkAssetSource(QUrl("https://cdn.test/a"), false, "Asset URL"); }), "");
  EXPECT_FALSE(errorOf([] { checkAssetSource(QUrl("http://cdn.test/a"), true, "Asset URL"); }).empty());
  EXPECT_FALSE(errorOf([] { checkAssetSource(QUrl("http://127.0.0.1/a"), false, "Asset URL"); }).empty());
  EXPECT_EQ(errorOf([] { checkAssetSource(QUrl("http://127.0.0.1:8/a"), true, "Asset URL"); }), "");
  EXPECT_FALSE(errorOf([] { checkAssetSource(QUrl("ftp://127.0.0.1/a"), true, "Asset URL"); }).empty());
}

TEST(AssetUrls, PathsResolveEncodedAgainstTheBase) {
  ManagedAssetManifest m;
  ManagedAssetEntry e;
  e.path = "geo/x.dat";
  const QUrl manifestUrl("https://h.test/a/manifest.json.enc?v=1");
  EXPECT_EQ(resolveAssetUrl(e, m, manifestUrl).toString(QUrl::FullyEncoded), "https://h.test/a/geo/x.dat");
  e.path = "r/a?b#c%d e:f";
  EXPECT_EQ(resolveAssetUrl(e, m, manifestUrl).toString(QUrl::FullyEncoded), "https://h.test/a/r/a%3Fb%23c%25d%20e%3Af");
  m.baseUrl = "https://cdn.test/base";
  e.path = "x";
  EXPECT_EQ(resolveAssetUrl(e, m, manifestUrl).toString(), "https://cdn.test/base/x");
  m.baseUrl = "relative/";
  EXPECT_EQ(errorOf([&] { resolveAssetUrl(e, m, manifestUrl); }), "Assets base URL must be an absolute URL");
}

}  // namespace
}  // namespace qirvo::services

/*
 * Tests how bundled assets are found by key: the manifest encoding, the directory and resource
 * forms that serve it, the slot holding the bundle in use, and the size and hash check on a cached
 * file. The manifest is itself loaded from a bundle, under kAssetManifestKey, and decoded to a
 * list of keys, so the two forms can be compared key by key. The rig tests use small fixed
 * contents, while the BuiltInAssets tests read what the build put into the program.
 */
#include "app/network/assets/asset_bundle.h"

#include <gtest/gtest.h>

#include "app/state/provider/provider_container.h"
#include "tests/app/network/geo/geo_rig.h"

namespace qirvo::network::test {
namespace {

// The keys go in as b/y, a/x and come out with a/x first. The whole text is compared, so order,
// spacing and the null dpr all count.
TEST(AssetManifest, SortedKeysEachMappedToOneVariant) {
  EXPECT_EQ(encodeAssetManifest({"b/y", "a/x"}).toStdString(),
            R"({"a/x":[{"asset":"a/x","dpr":null}],"b/y":[{"asset":"b/y","dpr":null}]})");
}

TEST(AssetManifest, TheDirectoryFormServesItsKeys) {
  GeoRig rig;
  DirectoryAssetBundle bundle(QString::fromStdString(rig.assets.str()));
  const std::vector<QString> keys{"assets/data/ASN.mmdb", "assets/data/GEOIP.metadb", "assets/data/geosite/CN.mrs",
                                  "assets/data/geosite/google.mrs", "assets/data/geosite/readme.txt"};
  EXPECT_EQ(bundle.load(kAssetManifestKey), encodeAssetManifest(keys));
  EXPECT_EQ(loadAssetManifest(bundle), keys);
  EXPECT_EQ(bundle.load("assets/data/ASN.mmdb"), "asn-bundled!");
}

TEST(AssetManifest, UnknownAndEscapingKeysFailNamingTheKey) {
  GeoRig rig;
  // This file really exists one level above the root, so "../outside" has to fail because the
  // bundle refuses it, not because nothing is there.
  writeFile(rig.assets.path().parent_path() / "outside", "secret");
  DirectoryAssetBundle bundle(QString::fromStdString(rig.assets.str()));
  for (const char* key : {"assets/data/none.mrs", "../outside", "/etc/hostname", ""}) {
    try {
      bundle.load(key);
      ADD_FAILURE() << key;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("Asset not found: ") + key), std::string::npos) << e.what();
    }
  }
}

TEST(AssetManifest, AManifestNotOfTheFormThrows) {
  class Broken final : public AssetBundle {
   public:
    // Well-formed JSON, but an array where an object of keys is expected, so parsing alone does
    // not catch it.
    QByteArray load(const QString&) const override { return "[1,2]"; }
  };
  EXPECT_THROW(loadAssetManifest(Broken()), std::runtime_error);
}

TEST(UpdatableAssetsSlot, ReadUnsetIsAStateErrorAndTheFirstConfigureHolds) {
  UpdatableAssets slot;
  try {
    slot.bundle();
    ADD_FAILURE();
  } catch (const state::StateError& e) {
    EXPECT_STREQ(e.what(), "updatableAssets requested before configureUpdatableAssets");
  }
  auto first = std::make_shared<DirectoryAssetBundle>("a");
  slot.configure(first);
  // A second configure is ignored rather than an error; the pointer comparison below still finds
  // the first bundle.
  slot.configure(std::make_shared<DirectoryAssetBundle>("b"));
  EXPECT_EQ(slot.bundle(), first);
  EXPECT_EQ(slot.activeClient(), nullptr);
}

TEST(UpdatableAssetsSlot, TheManagerIsOnePerContainer) {
  state::ProviderContainer a, b;
  EXPECT_EQ(a.read(geoFileManagerProvider), a.read(geoFileManagerProvider));
  EXPECT_NE(a.read(geoFileManagerProvider), b.read(geoFileManagerProvider));
}

TEST(CachedFile, SizeThenHash) {
  GeoRig rig;
  writeFile(rig.home / "f", "abc");
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(waitOrThrow(sha256OfFile(rig.home / "f")), abc);
  const std::pair<ManagedAssetEntry, bool> cases[] = {
      {{"f", abc, 3, "", {}, {}}, true},
      {{"f", abc, 4, "", {}, {}}, false},
      {{"f", abc, 2, "", {}, {}}, false},
      {{"f", std::string(64, '0'), 3, "", {}, {}}, false},
  };
  for (const auto& [entry, valid] : cases)
    EXPECT_EQ(waitOrThrow(cachedFileMatches(rig.home / "f", entry, rig.files)), valid) << entry.size;
  // The two opens belong to the first and last rows, whose size of 3 fits. The direct sha256OfFile
  // call is not given rig.files, so it is not counted.
  EXPECT_EQ(rig.opensOf("f"), 2);  // the size mismatches never hash
  EXPECT_FALSE(waitOrThrow(cachedFileMatches(rig.home / "absent", {"f", abc, 3, "", {}, {}})));
}

// The data directory the build compiled in, laid out under "assets/data" for
// the directory form, with the sealed manifest and assets the build wrote.
struct BuiltInData {
  BuiltInData() {
    // Creates "assets" as well, which the copy into assets/data needs as its parent.
    fs::create_directories(root / "assets/asset_update");
    fs::copy(fs::path(QIRVO_ASSET_DATA_DIR), root / "assets/data", fs::copy_options::recursive);
    fs::copy_file(fs::path(QIRVO_BUILT_IN_MANIFEST_FILE), root / "assets/asset_update/manifest.json.enc");
    // The assets the build sealed into the app (the official plugins).
    const fs::path sealed = fs::path(QIRVO_APP_SEALED_ASSET_DIR) / "assets";
    // Merges into the existing tree. Without an overwrite option, a file already present there
    // makes the copy throw.
    if (fs::exists(sealed)) fs::copy(sealed, root / "assets", fs::copy_options::recursive);
  }
  // root must be declared before directory, whose initialiser reads its path. The tree is still
  // empty at that point; the constructor body fills it before a test loads from it.
  TempDir root{"built-in"};
  DirectoryAssetBundle directory{QString::fromStdString(root.str())};
  ResourceAssetBundle resources;
};

TEST(BuiltInAssets, BothFormsServeTheSameManifestAndBytes) {
  BuiltInData data;
  const std::vector<QString> keys = loadAssetManifest(data.resources);
  EXPECT_EQ(keys, loadAssetManifest(data.directory));
  EXPECT_EQ(data.resources.load(kAssetManifestKey), data.directory.load(kAssetManifestKey));
  for (const QString& key : keys) EXPECT_EQ(data.resources.load(key), data.directory.load(key)) << key.toStdString();
  // Two empty results would also compare equal above, so the databases are checked for content.
  for (const char* key : {"assets/data/GEOIP.metadb", "assets/data/ASN.mmdb"})
    EXPECT_FALSE(data.resources.load(key).isEmpty()) << key;
  EXPECT_FALSE(geositeRuleSetsOf(keys).empty());
}

// The key with ".." starts inside assets/ but leads out of it, and "assets" is a directory rather
// than a file; both must give the same message as an absent key.
TEST(BuiltInAssets, KeysOutsideTheBuiltInAssetsFail) {
  ResourceAssetBundle resources;
  // "qirvo/l10n/en.json" is a resource of the application, but not an asset.
  for (const char* key : {"assets/data/none.mrs", "qirvo/l10n/en.json", "assets/../qirvo/l10n/en.json", "assets", ""}) {
    try {
      resources.load(key);
      ADD_FAILURE() << key;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("Asset not found: ") + key), std::string::npos) << e.what();
    }
  }
}

#ifdef QIRVO_ASSET_DATA_PLACEHOLDERS
TEST(BuiltInAssets, ADefaultBuildHoldsTheSetUpsPlaceholders) {
  ResourceAssetBundle resources;
  EXPECT_EQ(resources.load("assets/data/GEOIP.metadb"), "qirvo placeholder GEOIP.metadb\n");
  EXPECT_EQ(resources.load("assets/data/geosite/cn.mrs"), "qirvo placeholder geosite/cn.mrs\n");
  EXPECT_EQ(geositeRuleSetsOf(loadAssetManifest(resources)),
            (std::set<std::string>{"apple", "cn", "google", "private", "telegram"}));
}
#endif

}  // namespace
}  // namespace qirvo::network::test

// The build's asset step writes a manifest the app itself opens and accepts,
// and the one compiled into this build lists exactly the built-in data assets.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>

#include <fstream>
#include <sstream>

#include "app/network/assets/asset_bundle.h"
#include "app/services/assets/manifest_loader.h"
#include "app/shell/sensitive/unsafe_box.h"
#include "tools/assets/asset_sealing.h"
#include "tools/sealing/seal_for_app.h"
#include "qirvo/build_secrets.h"

namespace qirvo::assettools {
namespace {

namespace fs = std::filesystem;
using services::ManagedAssetManifest;

void put(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

struct Sealing : ::testing::Test {
  QTemporaryDir tmp;
  fs::path root{tmp.path().toStdString()};
  sealing::KeyPair keys = sealing::makeKeyPair();

  ManagedAssetManifest open(const fs::path& sealedFile) {
    services::AssetUpdateEnvironment env;
    env.builtIn = std::make_shared<network::DirectoryAssetBundle>(QString::fromStdString(root.string()));
    env.cacheDir = [this] { return root / "cache"; };
    env.decryptor = shell::UnsafeBox::fromJwk(QString::fromStdString(keys.privateJwk),
                                              QString::fromStdString(keys.publicJwk));
    const services::ManifestLoader loader(QUrl(), services::completeAssetUpdateEnvironment(env));
    return loader.decodeManifest(QByteArray::fromStdString(readFile(sealedFile)));
  }

  int run(std::vector<std::string> args, std::string* errText = nullptr) {
    std::ostringstream out, err;
    const int status = runSealAssets(args, out, err);
    if (errText) *errText = err.str();
    return status;
  }
};

TEST_F(Sealing, TheAppOpensTheSealedManifestAndAcceptsEveryEntry) {
  const fs::path data = root / "data";
  put(data / "GEOIP.metadb", "geo");
  put(data / "geosite/cn.mrs", std::string(3 << 20, 'c'));  // past one read chunk
  put(data / "a b/%x?.dat", "odd name");
  put(data / "empty.bin", "");
  fs::create_directories(data / "no-files-here");
  put(root / "outside.dat", "linked");
  fs::create_symlink(root / "outside.dat", data / "link.dat");
  // The private key file stands for the public one.
  put(root / "app_private.jwk", keys.privateJwk);

  const fs::path out = root / "gen/asset-update/manifest.json.enc";
  ASSERT_EQ(run({"manifest", "--key", (root / "app_private.jwk").string(), "--data-dir", data.string(), "--prefix",
                 "assets/data", "--generated-at-ms", "1785504764944", "--out", out.string()}),
            0);
  EXPECT_FALSE(fs::exists(fs::path(out.string() + ".tmp")));

  const ManagedAssetManifest m = open(out);
  EXPECT_EQ(m.schemaVersion, 1);
  EXPECT_EQ(m.generatedAt.toMSecsSinceEpoch(), 1785504764944);
  EXPECT_FALSE(m.baseUrl);
  std::vector<std::string> paths;
  for (const auto& e : m.files) paths.push_back(e.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"assets/data/GEOIP.metadb", "assets/data/a b/%x?.dat",
                                             "assets/data/empty.bin", "assets/data/geosite/cn.mrs",
                                             "assets/data/link.dat"}));
  // The app's own digest of the bytes agrees.
  EXPECT_EQ(m.files[0].sha256, services::sha256OfBytes("geo"));
  EXPECT_EQ(m.files[3].sha256, services::sha256OfBytes(QByteArray(3 << 20, 'c')));
  EXPECT_EQ(m.files[2].sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(m.files[2].size, 0);
  EXPECT_EQ(m.files[3].size, 3 << 20);
  EXPECT_EQ(m.files[4].size, 6);
  for (const auto& e : m.files) EXPECT_TRUE(e.url.empty()) << e.path;

  // A fresh run seals anew (own key and nonce) but lists the same.
  const std::string first = readFile(out);
  ASSERT_EQ(sealBuiltInManifest({root / "app_private.jwk", data, "assets/data", 1785504764944, out}), 5u);
  EXPECT_NE(readFile(out), first);
  EXPECT_EQ(open(out).toJson(), m.toJson());
}

TEST_F(Sealing, ADigestIsTheFilesSha256) {
  put(root / "abc", "abc");
  EXPECT_EQ(sha256OfFileHex(root / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_THROW(sha256OfFileHex(root / "absent"), ToolError);
}

TEST(BuildTime, MillisecondsBecomeAnIsoUtcInstant) {
  const std::pair<std::int64_t, const char*> rows[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {999, "1970-01-01T00:00:00.999Z"},
      {1000, "1970-01-01T00:00:01.000Z"},
      {86'399'999, "1970-01-01T23:59:59.999Z"},
      {86'400'000, "1970-01-02T00:00:00.000Z"},
      {951'782'400'000, "2000-02-29T00:00:00.000Z"},
      {1785504764944, "2026-07-31T13:32:44.944Z"},
  };
  for (const auto& [ms, text] : rows) {
    EXPECT_EQ(isoUtcFromMs(ms), text) << ms;
    EXPECT_EQ(QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs).toMSecsSinceEpoch(), ms);
  }
}

TEST_F(Sealing, NamesTheAppWouldRefuseAndBadCommandLinesFailTheStep) {
  put(root / "key.jwk", keys.publicJwk);
  put(root / "ok/x.dat", "x");
  put(root / "ec.jwk", R"({"kty":"EC","crv":"P-256","x":"AA","y":"AA"})");
  put(root / "back/a\\b.dat", "x");
  fs::create_directories(root / "empty/sub");
  const std::string key = (root / "key.jwk").string(), out = (root / "out.enc").string();
  const auto args = [&](const std::string& dir) {
    return std::vector<std::string>{"manifest", "--key", key, "--data-dir", dir, "--generated-at-ms", "1", "--out", out};
  };
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  std::vector<Row> rows = {
      {args((root / "back").string()), 1, "backslash"},
      {args((root / "empty").string()), 1, "no asset files under"},
      {args((root / "absent").string()), 1, "not a directory"},
      {{}, 2, "usage:"},
      {{"seal"}, 2, "usage:"},
      {{"manifest", "--key", key, "--data-dir", (root / "ok").string(), "--out", out}, 1, "missing --generated-at-ms"},
      {{"manifest", "--key", key, "--data-dir", (root / "ok").string(), "--generated-at-ms", "12x", "--out", out},
       1, "must be a whole number"},
      {{"manifest", "--key", key, "--data-dir", (root / "ok").string(), "--generated-at-ms", "-1", "--out", out},
       1, "must be a whole number"},
      {{"manifest", "--key", key, "--key", key}, 1, "given twice"},
      {{"manifest", "--colour", "red"}, 1, "unknown option --colour"},
      {{"manifest", "--key"}, 1, "needs a value"},
      {{"manifest", "--key", (root / "ok/x.dat").string(), "--data-dir", (root / "ok").string(), "--generated-at-ms",
        "1", "--out", out},
       1, "not JSON"},
      {{"manifest", "--key", (root / "ec.jwk").string(), "--data-dir", (root / "ok").string(), "--generated-at-ms",
        "1", "--out", out},
       1, "no RSA JWK"},
      {{"manifest", "--key", (root / "absent.jwk").string(), "--data-dir", (root / "ok").string(), "--generated-at-ms",
        "1", "--out", out},
       1, "cannot read"},
  };
  // Just inside: the ordinary directory with a zero build time succeeds.
  rows.push_back({args((root / "ok").string()), 0, ""});
  for (const Row& row : rows) {
    fs::remove(out);
    std::string err;
    EXPECT_EQ(run(row.args, &err), row.status) << row.message;
    EXPECT_NE(err.find(row.message), std::string::npos) << err;
    EXPECT_EQ(fs::exists(out), row.status == 0) << row.message;
  }
}

TEST(BuiltInManifest, ListsEveryBuiltInDataAssetWithItsDigest) {
  const auto bundle = std::make_shared<network::ResourceAssetBundle>();
  services::AssetUpdateEnvironment env;
  env.builtIn = bundle;
  env.cacheDir = [] { return fs::temp_directory_path() / "qirvo-unused"; };
  // The app's box over the build's key, as the app opens it.
  env.decryptor = shell::UnsafeBox::fromJwk(QString::fromStdString(std::string(build::appPrivateKeyJwk())),
                                            QString::fromStdString(std::string(build::peerPublicKeyJwk())));
  const services::ManifestLoader loader(QUrl(), services::completeAssetUpdateEnvironment(env));
  const ManagedAssetManifest m = loader.loadBuiltIn();  // the app's own key opens it

  std::vector<std::string> dataKeys;
  for (const QString& k : bundle->keys())
    // The data and the assets sealed into the app; not the manifest itself.
    if (!k.startsWith(QLatin1String("assets/asset_update/"))) dataKeys.push_back(k.toStdString());
  ASSERT_FALSE(dataKeys.empty());
  std::vector<std::string> listed;
  for (const auto& e : m.files) {
    listed.push_back(e.path);
    const QByteArray bytes = bundle->load(QString::fromStdString(e.path));
    EXPECT_EQ(e.size, bytes.size()) << e.path;
    EXPECT_EQ(e.sha256, services::sha256OfBytes(bytes)) << e.path;
  }
  std::sort(dataKeys.begin(), dataKeys.end());
  EXPECT_EQ(listed, dataKeys);
}

}  // namespace
}  // namespace qirvo::assettools

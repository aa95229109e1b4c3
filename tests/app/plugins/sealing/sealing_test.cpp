// The build's single-file sealing and the step that seals plugin assets into a
// target: the tool's output opens with the matching key only, and the fixture
// sealed into this program loads as an official plugin.
#include <gtest/gtest.h>

#include <sstream>

#include "app/network/assets/asset_bundle.h"
#include "app/plugins/store/plugin_repository.h"
#include "app/shell/sensitive/unsafe_box.h"
#include "tests/app/config/wait_task.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/temp_dir.h"
#include "tools/assets/asset_sealing.h"
#include "tools/sealing/seal_for_app.h"

namespace qirvo::plugins {
namespace {

// Makes a box from a pair held in memory, so a test can open its output with keys of its own
// instead of those configured for the process.
std::shared_ptr<const shell::UnsafeBox> boxOf(const sealing::KeyPair& keys) {
  return shell::UnsafeBox::fromJwk(QString::fromStdString(keys.privateJwk), QString::fromStdString(keys.publicJwk));
}

TEST(SealOneFileTest, OpensWithTheMatchingKeyOnly) {
  qirvo::test::TempDir dir("seal");
  const sealing::KeyPair keys = sealing::makeKeyPair();
  const sealing::KeyPair other = sealing::makeKeyPair();
  qirvo::test::writeFile(dir / "app.jwk", keys.privateJwk);  // a private key serves: its public half seals
  qirvo::test::writeFile(dir / "plain.json", "{\"id\": \"x\", \"name\": \"é\"}\n");

  std::ostringstream out, err;
  // Runs the command as the build would, with its arguments as a list. The streams stand in for
  // standard output and error, so a failure can print what the tool reported.
  ASSERT_EQ(assettools::runSealAssets({"file", "--key", (dir / "app.jwk").string(), "--in", (dir / "plain.json").string(),
                                       "--out", (dir / "plain.json.enc").string()},
                                      out, err),
            0)
      << err.str();
  // Sealed data is binary and may hold zero bytes. Both the string and this conversion go by
  // length, so nothing is cut off.
  const QByteArray sealed = QByteArray::fromStdString(qirvo::test::readFile(dir / "plain.json.enc"));
  // The two-byte letter and the closing newline would show a change of encoding or a trimmed end.
  EXPECT_EQ(boxOf(keys)->open(sealed).toStdString(), "{\"id\": \"x\", \"name\": \"é\"}\n");
  // A wrong key ends in an exception, never in garbled text that a caller could take for content.
  EXPECT_THROW(boxOf(other)->open(sealed), shell::UnsafeBoxCryptoError);

  // The same input and key are sealed again, this time by calling the step directly.
  assettools::sealOneFile(dir / "app.jwk", dir / "plain.json", dir / "again.enc");
  EXPECT_NE(qirvo::test::readFile(dir / "again.enc"), sealed.toStdString()) << "a fresh nonce each time";

  // A missing option gives exit code 1 and is named in the error text. The stream is shared by the
  // runs and keeps growing, hence the search for a part of it.
  EXPECT_EQ(assettools::runSealAssets({"file", "--key", (dir / "app.jwk").string(), "--out", (dir / "x").string()}, out,
                                      err),
            1);
  EXPECT_NE(err.str().find("missing --in"), std::string::npos) << err.str();
  // Here the arguments are complete but the input file does not exist. After both failures the
  // check below makes sure that no output was left behind.
  EXPECT_EQ(assettools::runSealAssets({"file", "--key", (dir / "app.jwk").string(), "--in", (dir / "none").string(),
                                       "--out", (dir / "x").string()},
                                      out, err),
            1);
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

TEST(SealOneFileTest, TheBuiltInManifestListsTheSealedTree) {
  qirvo::test::TempDir dir("manifest");
  const sealing::KeyPair keys = sealing::makeKeyPair();
  qirvo::test::writeFile(dir / "app.jwk", keys.publicJwk);
  qirvo::test::writeFile(dir / "data/geo/x.dat", "geo");
  qirvo::test::writeFile(dir / "plain.json", "{}");
  // The target folder is made before sealOneFile is asked to write into it.
  std::filesystem::create_directories(dir / "sealed/assets/plugins/p");
  assettools::sealOneFile(dir / "app.jwk", dir / "plain.json", dir / "sealed/assets/plugins/p/manifest.json.enc");

  assettools::ManifestOptions options;
  options.keyFile = dir / "app.jwk";
  options.dataDir = dir / "data";
  options.generatedAtMs = 1;
  options.out = dir / "manifest.json.enc";
  options.sealedDir = dir / "sealed";
  // Two files are counted: x.dat from the data folder and the sealed plugin manifest. The key and
  // plain.json lie outside both folders and are not listed.
  EXPECT_EQ(assettools::sealBuiltInManifest(options), 2u);
  const auto manifest = nlohmann::json::parse(
      boxOf(keys)->open(QByteArray::fromStdString(qirvo::test::readFile(dir / "manifest.json.enc"))).toStdString());
  std::vector<std::string> paths;
  for (const auto& file : manifest["files"]) paths.push_back(file["path"].get<std::string>());
  EXPECT_EQ(paths, (std::vector<std::string>{"assets/data/geo/x.dat", "assets/plugins/p/manifest.json.enc"}));
  // The hash is taken over the sealed bytes as they are stored, so a file can be checked without
  // opening it.
  EXPECT_EQ(manifest["files"][1]["sha256"], assettools::sha256OfFileHex(dir / "sealed/assets/plugins/p/manifest.json.enc"));
}

TEST(SealedAssetStepTest, TheFixtureLoadsAsAnOfficialPlugin) {
  shell::configureUnsafeBox();  // the build's own key pair
  // Without a box no sealed manifest can be opened and the catalogue would be empty, so the test
  // stops here.
  ASSERT_NE(shell::UnsafeBox::current(), nullptr);
  platform::Messenger messenger;
  qirvo::test::FakeSecureHost host(messenger);
  auto storage = std::make_shared<state::SecureStorage>(messenger);
  storage->installHostChannel();
  auto assets = std::make_shared<network::UpdatableAssets>();
  assets->configure(std::make_shared<network::ResourceAssetBundle>());
  // The repository is asked for zh_CN, which is why the name and the field label below are
  // expected in Chinese.
  PluginRepository repository(storage, assets, "zh_CN");
  const std::vector<Plugin> plugins = config::test::waitOrThrow(repository.loadOfficialPlugins());
  const auto it = std::find_if(plugins.begin(), plugins.end(), [](const Plugin& p) { return p.id == "sealed-fixture"; });
  ASSERT_NE(it, plugins.end());
  EXPECT_EQ(it->name, "密封样例");
  EXPECT_EQ(it->configSchema->fields[0].label, "备注");
  EXPECT_NE(it->script.find("x-sealed-fixture"), std::string::npos);
  EXPECT_TRUE(it->isPreinstalled);
  // The box belongs to the whole process; configuring it with nothing keeps these keys from
  // reaching later tests.
  shell::UnsafeBox::configure();
}

}  // namespace
}  // namespace qirvo::plugins

// The whole generation on one rich profile, against committed bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/config/config_yaml.h"
#include "app/config/geosite_rule_materializer.h"
#include "tests/app/config/generator_test_support.h"

namespace qirvo::config {
namespace {

const std::string kDir = QIRVO_GOLDEN_DIR "/generator";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST(CoreConfigGolden, RichProfileGivesTheCommittedBytesTwice) {
  qirvo::test::TempDir assets("assets");
  for (const char* n : {"google", "cn", "netflix"})
    qirvo::test::writeFile(assets / "assets/data/geosite" / (std::string(n) + ".mrs"), std::string("mrs:") + n);
  auto bundle = std::make_shared<network::DirectoryAssetBundle>(QString::fromStdString(assets.str()));
  auto geosite = std::make_shared<GeositeRuleMaterializer>(
      bundle, nullptr, [bundle] { return geositeRuleSetsOf(bundle->keys()); });
  test::GeneratorRig rig(geosite);
  const ClashConfig patch = ClashConfig::fromJson(records::Json::parse(slurp(kDir + "/patch.json")));
  const ConfigValue profile = parseConfigYaml(slurp(kDir + "/profile.yaml"));

  const auto render = [&] {
    const GeneratedConfig out = rig.run(profile, patch, DnsListenPortFallbackMode::trustPreferred);
    ConfigValue all = ConfigValue::object();
    all["config"] = out.config;
    all["switchedDnsListen"] = out.switchedDnsListen ? ConfigValue(*out.switchedDnsListen) : ConfigValue();
    all["dnsListen"] = out.dnsListen ? ConfigValue(*out.dnsListen) : ConfigValue();
    return replaceAll(encodeConfig(all), rig.home.str(), "${HOME}") + "\n";
  };
  const std::string first = render();
  const std::string expected = slurp(kDir + "/expected.json");
  if (first != expected) {
    // Left beside the build for review; the committed file is never rewritten here.
    std::ofstream(std::string(std::getenv("QIRVO_TEST_TMP") ? std::getenv("QIRVO_TEST_TMP") : "/tmp") +
                      "/generator_expected.actual.json",
                  std::ios::binary)
        << first;
  }
  EXPECT_EQ(first, expected);
  EXPECT_EQ(render(), first);
  EXPECT_EQ(qirvo::test::readFile(rig.home / "geosite/netflix.mrs"), "mrs:netflix");
}

}  // namespace
}  // namespace qirvo::config

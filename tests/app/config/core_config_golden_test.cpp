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

// The generation as committed text: the configuration and the two listen
// results, the home folder written as ${HOME}. A text that differs is left
// beside the build for review; the committed file is never rewritten here.
std::string renderAgainst(test::GeneratorRig& rig, const ConfigValue& profile, const ClashConfig& patch,
                          const std::string& expectedName) {
  const GeneratedConfig out = rig.run(profile, patch, DnsListenPortFallbackMode::trustPreferred);
  ConfigValue all = ConfigValue::object();
  all["config"] = out.config;
  all["switchedDnsListen"] = out.switchedDnsListen ? ConfigValue(*out.switchedDnsListen) : ConfigValue();
  all["dnsListen"] = out.dnsListen ? ConfigValue(*out.dnsListen) : ConfigValue();
  const std::string text = replaceAll(encodeConfig(all), rig.home.str(), "${HOME}") + "\n";
  if (text != slurp(kDir + "/" + expectedName)) {
    std::ofstream(std::string(std::getenv("QIRVO_TEST_TMP") ? std::getenv("QIRVO_TEST_TMP") : "/tmp") + "/" +
                      expectedName + ".actual",
                  std::ios::binary)
        << text;
  }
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

  const std::string first = renderAgainst(rig, profile, patch, "expected.json");
  EXPECT_EQ(first, slurp(kDir + "/expected.json"));
  EXPECT_EQ(renderAgainst(rig, profile, patch, "expected.json"), first);
  EXPECT_EQ(qirvo::test::readFile(rig.home / "geosite/netflix.mrs"), "mrs:netflix");
}

// A profile that sets every control, inbound and login key of the core: none
// of them reaches it; the ports, allow-lan and the listener are the patch's.
TEST(CoreConfigGolden, HostileProfileOpensNothingButTheAppsOwnPorts) {
  test::GeneratorRig rig;
  const ClashConfig patch = ClashConfig::fromJson(records::Json::parse(slurp(kDir + "/hostile_patch.json")));
  const ConfigValue profile = parseConfigYaml(slurp(kDir + "/hostile_profile.yaml"));
  EXPECT_EQ(renderAgainst(rig, profile, patch, "hostile_expected.json"), slurp(kDir + "/hostile_expected.json"));
}

}  // namespace
}  // namespace qirvo::config

#include <gtest/gtest.h>

#include "app/screens/models/connection_info.h"

namespace qirvo::screens {
namespace {

using records::Json;

const char* kMinimal = R"({"id": "c1", "start": "2024-05-01T16:30:00.123456789+08:00", "metadata": {},
                          "chains": [], "rule": "MATCH"})";

TEST(ConnectionInfoTest, AMinimalConnection) {
  const ConnectionInfo c = ConnectionInfo::fromJson(Json::parse(kMinimal));
  EXPECT_EQ(c.upload, 0);
  EXPECT_EQ(c.download, 0);
  EXPECT_EQ(c.rulePayload, "");
  EXPECT_EQ(c.metadata, Metadata{});
  EXPECT_EQ(c.metadata.dnsMode, std::nullopt);
  EXPECT_TRUE(c.start.isUtc());

  const Json written = c.toJson();
  EXPECT_EQ(written["start"], "2024-05-01T08:30:00.123456Z");
  EXPECT_EQ(written["metadata"]["dnsMode"], nullptr);
  EXPECT_EQ(written["metadata"].size(), 17u);
  EXPECT_EQ(written["metadata"].begin().key(), "uid");
  EXPECT_EQ(ConnectionInfo::fromJson(written), c);
}

TEST(ConnectionInfoTest, ReadingRules) {
  struct Row {
    const char* what;
    const char* key;  // member of the minimal object to change ("metadata.x" for the metadata)
    const char* value;  // JSON, or nullptr to remove the member
    bool reads;
  };
  const std::vector<Row> rows = {
      {"a real upload is truncated", "upload", "12.9", true},
      {"null counters are zero", "download", "null", true},
      {"a chain that is not a text fails", "chains", R"(["a", 1])", false},
      {"chains that are not a list fail", "chains", R"("a")", false},
      {"id is required", "id", nullptr, false},
      {"an id that is not a text fails", "id", "1", false},
      {"start is required", "start", nullptr, false},
      {"a start that is not ISO 8601 fails", "start", R"("yesterday")", false},
      {"metadata is required", "metadata", nullptr, false},
      {"metadata that is not an object fails", "metadata", "[]", false},
      {"rule is required", "rule", nullptr, false},
      {"a port must be a text", "metadata.sourcePort", "443", false},
      {"geo lists hold texts", "metadata.sourceGeoIP", "[1]", false},
      {"a dns mode of another letter case fails", "metadata.dnsMode", R"("Fake-IP")", false},
      {"an unknown dns mode fails", "metadata.dnsMode", R"("fakeip")", false},
      {"a real uid is truncated", "metadata.uid", "501.5", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Json j = Json::parse(kMinimal);
    std::string key = row.key;
    Json* target = &j;
    if (key.rfind("metadata.", 0) == 0) {
      target = &j["metadata"];
      key = key.substr(9);
    }
    if (row.value)
      (*target)[key] = Json::parse(row.value);
    else
      target->erase(key);
    if (row.reads)
      EXPECT_NO_THROW(ConnectionInfo::fromJson(j));
    else
      EXPECT_THROW(ConnectionInfo::fromJson(j), records::DecodeError);
  }
  Json real = Json::parse(kMinimal);
  real["upload"] = 12.9;
  EXPECT_EQ(ConnectionInfo::fromJson(real).upload, 12);
}

TEST(ConnectionInfoTest, DnsModeTexts) {
  for (auto [text, mode] : {std::pair{"normal", state::DnsMode::normal}, std::pair{"fake-ip", state::DnsMode::fakeIp},
                            std::pair{"redir-host", state::DnsMode::redirHost}, std::pair{"hosts", state::DnsMode::hosts}}) {
    const Metadata m = Metadata::fromJson({{"dnsMode", text}});
    EXPECT_EQ(m.dnsMode, mode);
    EXPECT_EQ(m.toJson()["dnsMode"], text);
  }
  try {
    Metadata::fromJson({{"dnsMode", "fakeip"}});
    FAIL();
  } catch (const records::DecodeError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("fakeip"), std::string::npos) << what;
    EXPECT_NE(what.find(R"("normal", "fake-ip", "redir-host", "hosts")"), std::string::npos) << what;
  }
}

TEST(ConnectionsSnapshotTest, ConnectionsMayBeAbsent) {
  const ConnectionsSnapshot s =
      ConnectionsSnapshot::fromJson(Json::parse(R"({"uploadTotal": 100.7, "downloadTotal": 200})"));
  EXPECT_TRUE(s.connections.empty());
  EXPECT_EQ(s.uploadTotal, 100);
  EXPECT_EQ(s.downloadTotal, 200);
  EXPECT_EQ(s.toJson().dump(), R"({"connections":[],"uploadTotal":100,"downloadTotal":200})");
  EXPECT_EQ(ConnectionsSnapshot::fromJson(Json::object()), ConnectionsSnapshot{});

  Json one = Json::parse(R"({"connections": []})");
  one["connections"].push_back(Json::parse(kMinimal));
  one["connections"].push_back(Json::parse(R"({"id": "broken"})"));
  EXPECT_THROW(ConnectionsSnapshot::fromJson(one), records::DecodeError);  // one bad entry fails the reply
}

}  // namespace
}  // namespace qirvo::screens

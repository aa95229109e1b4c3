// The published remote state and what its switches reach: the HTTPDNS text of
// the library, the sealing of log values, the stored discovery inputs; and the
// list of discovery inputs a start begins with.
#include <gtest/gtest.h>

#include "app/services/remote_config/remote_config_sync.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/provider/provider_container.h"
#include "tests/app/config/wait_task.h"
#include "tests/app/services/service_fakes.h"

namespace qirvo::services {
namespace {

using config::test::waitOrThrow;
using state::RemoteConfigState;

using test::MemoryStore;

class RecordingHttpdns : public HttpdnsSyncTarget {
 public:
  bool supportsHttpdnsConfig() const override { return supported; }
  QCoro::Task<void> saveRemote(QString text) override {
    calls.push_back("save " + text);
    co_return;
  }
  QCoro::Task<void> apply(QString text) override {
    calls.push_back("apply " + text);
    if (refuse) throw std::runtime_error("library refused");
    co_return;
  }
  bool supported = true;
  bool refuse = false;
  std::vector<QString> calls;
};

AntiLostInput input(const char* type, const char* domain) {
  return AntiLostInput::fromJson(Json{{"type", type}, {"data", {{"domain", domain}}}});
}

int linesContaining(const QString& text) {
  int n = 0;
  for (const auto& l : shell::viewerLogBuffer().lines()) n += l.contains(text) ? 1 : 0;
  return n;
}

class RemoteConfigSync : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::viewerLogBuffer().clear();
    wasSealing = shell::sensitiveEncryptEnabled();
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        httpdnsSyncTargetProvider.overrideWithValue(httpdns),
        antiLostInputsStoreProvider.overrideWithValue(std::make_shared<AntiLostInputsStore>(store))});
  }
  void TearDown() override {
    container.reset();
    shell::setSensitiveEncryptEnabled(wasSealing);
  }
  void publish(RemoteConfigState s) { container->readNotifier(remoteConfigStateStoreProvider)->publish(std::move(s)); }
  static RemoteConfigState synced() {
    RemoteConfigState s;
    s.isRemoteSynced = true;
    return s;
  }

  std::shared_ptr<RecordingHttpdns> httpdns = std::make_shared<RecordingHttpdns>();
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::unique_ptr<state::ProviderContainer> container;
  bool wasSealing = false;
};

TEST_F(RemoteConfigSync, TheStoreStartsFromTheDefaultStateAndKeepsWhatIsPublished) {
  EXPECT_EQ(container->read(remoteConfigStateStoreProvider), state::defaultRemoteConfigState());
  EXPECT_FALSE(container->read(remoteConfigStateStoreProvider).isRemoteSynced);
  RemoteConfigState s = synced();
  s.showBuyPlan = false;
  publish(s);
  EXPECT_EQ(container->read(remoteConfigStateStoreProvider), s);
}

TEST_F(RemoteConfigSync, HttpdnsFollowsSyncedStatesAndADisabledConfigurationTurnsItOff) {
  ASSERT_TRUE(container->read(httpdnsSyncProvider));
  RemoteConfigState unsynced;
  unsynced.httpdnsEnabled = true;
  unsynced.httpdnsConfig = R"({"enabled":true})";
  publish(unsynced);
  EXPECT_TRUE(httpdns->calls.empty());

  RemoteConfigState s = synced();
  s.httpdnsEnabled = false;
  s.httpdnsConfig = R"({"enabled":true})";
  publish(s);
  EXPECT_EQ(httpdns->calls, (std::vector<QString>{"save ", "apply "}));  // "" stored, the library off

  s.httpdnsEnabled = true;
  publish(s);
  s.httpdnsConfig = "";
  publish(s);  // enabled without a configuration is off too
  EXPECT_EQ(httpdns->calls, (std::vector<QString>{"save ", "apply ", R"(save {"enabled":true})",
                                                  R"(apply {"enabled":true})", "save ", "apply "}));
  s.showBuyPlan = false;  // another field: nothing to do
  publish(s);
  EXPECT_EQ(httpdns->calls.size(), 6u);
  EXPECT_EQ(linesContaining("从远程更新配置并保存"), 3);

  httpdns->refuse = true;
  s.httpdnsConfig = "{}";
  publish(s);
  EXPECT_EQ(linesContaining("HTTPDNS runtime apply failed: library refused"), 1);
}

TEST_F(RemoteConfigSync, WithoutTheLibrarysHttpdnsExportNothingListens) {
  httpdns->supported = false;
  EXPECT_FALSE(container->read(httpdnsSyncProvider));
  RemoteConfigState s = synced();
  s.httpdnsEnabled = true;
  s.httpdnsConfig = "{}";
  publish(s);
  EXPECT_TRUE(httpdns->calls.empty());
}

TEST_F(RemoteConfigSync, TheSealingSwitchIsSetOnlyFromSyncedStates) {
  shell::setSensitiveEncryptEnabled(false);
  ASSERT_TRUE(container->read(sensitiveEncryptSyncProvider));  // the default state says true, unsynced
  EXPECT_FALSE(shell::sensitiveEncryptEnabled());
  publish(synced());
  EXPECT_TRUE(shell::sensitiveEncryptEnabled());
  RemoteConfigState off = synced();
  off.sensitiveEncryptEnabled = false;
  publish(off);
  EXPECT_FALSE(shell::sensitiveEncryptEnabled());
}

TEST_F(RemoteConfigSync, OnlyNonEmptyInputsOfSyncedStatesAreSaved) {
  ASSERT_TRUE(container->read(antiLostInputsSyncProvider));
  RemoteConfigState unsynced;
  unsynced.antiLostInputs = records::List<AntiLostInput>{input("dns_txt", "a.example")};
  publish(unsynced);
  publish(synced());  // an empty list
  EXPECT_EQ(store->writes, 0);
  RemoteConfigState s = synced();
  s.antiLostInputs = records::List<AntiLostInput>{input("dns_txt", "a.example"), input("url", "b")};
  publish(s);
  ASSERT_EQ(store->writes, 1);
  EXPECT_EQ(Json::parse(store->values.at(kAntiLostInputsKey)),
            (Json{{"inputs", {input("dns_txt", "a.example").toJson(), input("url", "b").toJson()}}}));
  EXPECT_EQ(linesContaining("已保存: 2 条"), 1);
  s.showBuyPlan = false;  // the same inputs again
  publish(s);
  EXPECT_EQ(store->writes, 1);
}

TEST(AntiLostInputsRepositoryTest, StoredInputsElseTheBuiltInOnesSavedElseTheFallback) {
  const std::string valid = R"({"inputs":[{"type":"url","data":{"url":"https://u"}}]})";
  const std::string defaults = R"([{"type":"dns_txt","data":{"domain":"d.example"}}])";
  struct Row {
    const char* what;
    std::optional<std::string> stored;
    std::string defaults;
    const char* firstType;   // of the list given
    bool defaultsSaved;
    const char* line;
  };
  const std::vector<Row> rows = {
      {"stored", valid, defaults, "url", false, "从 SecureStorage 加载配置: 1 条"},
      {"nothing stored", std::nullopt, defaults, "dns_txt", true, "从默认配置加载并保存: 1 条"},
      {"an empty stored list", R"({"inputs":[]})", defaults, "dns_txt", true, "从默认配置加载并保存: 1 条"},
      {"a null stored list", R"({"inputs":null})", defaults, "dns_txt", true, "从默认配置加载并保存: 1 条"},
      {"a stored element that is no object", R"({"inputs":[1]})", defaults, "dns_txt", true, "读取失败: "},
      {"a stored text that is no JSON", "{", defaults, "dns_txt", true, "读取失败: "},
      {"stored inputs that are no list", R"({"inputs":{}})", defaults, "dns_txt", true, "读取失败: "},
      {"built-in defaults that are no list", std::nullopt, "{}", "dns_txt", false,
       "从默认配置加载失败: Default anti-lost inputs must be a JSON list"},
      {"a built-in element that is no object", std::nullopt, "[1]", "dns_txt", false,
       "从默认配置加载失败: Default anti-lost input item must be an object"},
      {"empty built-in defaults", std::nullopt, "[]", "dns_txt", false, "使用硬编码兜底配置: 1 条"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    shell::viewerLogBuffer().clear();
    auto memory = std::make_shared<MemoryStore>();
    if (row.stored) memory->values[kAntiLostInputsKey] = *row.stored;
    const int writesBefore = memory->writes;
    AntiLostInputsRepository repository(std::make_shared<AntiLostInputsStore>(memory),
                                        {row.defaults, "fallback.example"});
    const records::List<AntiLostInput> list = waitOrThrow(repository.loadForStartup());
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].type, row.firstType);
    EXPECT_EQ(memory->writes - writesBefore, row.defaultsSaved ? 1 : 0);
    if (row.defaultsSaved) {
      EXPECT_EQ(Json::parse(memory->values.at(kAntiLostInputsKey)), (Json{{"inputs", Json::parse(defaults)}}));
    }
    if (!row.defaultsSaved && !row.stored) {
      EXPECT_EQ(list[0], input("dns_txt", "fallback.example"));
    }
    EXPECT_EQ(linesContaining(row.line), 1);
  }
  // The build's own list reads.
  const auto builtIn = AntiLostInputsRepository(nullptr).builtInDefaults();
  ASSERT_TRUE(builtIn);
  ASSERT_EQ(builtIn->size(), 2u);
  EXPECT_EQ((*builtIn)[0].type, "dns_txt");
  EXPECT_EQ((*builtIn)[1].type, "url");
}

TEST(AntiLostInputsStoreTest, AnEmptyListIsNeverWritten) {
  auto memory = std::make_shared<MemoryStore>();
  AntiLostInputsStore store(memory);
  waitOrThrow(store.save({}));
  EXPECT_EQ(memory->writes, 0);
  waitOrThrow(store.save(records::List<AntiLostInput>{input("dns_txt", "x")}));
  const auto loaded = waitOrThrow(store.load());
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0], input("dns_txt", "x"));
}

}  // namespace
}  // namespace qirvo::services

#include "app/services/remote_config/anti_lost_inputs_store.h"
#include "app/shell/settings/test_seams.h"

#include "app/shell/logging/app_logger.h"
#include "app/state/persist/secure_storage.h"

namespace qirvo::services {

namespace {

const QString kTag = QStringLiteral("ANTI_LOST");

void info(const QString& message) { shell::appLogger().tagInfo(kTag, message); }

QString count(std::size_t n) { return QString::number(n) + QStringLiteral(" 条"); }

records::List<AntiLostInput> readList(const Json& list, const char* notList, const char* notObject) {
  if (!list.is_array()) throw std::runtime_error(notList);
  std::vector<AntiLostInput> inputs;
  for (const Json& item : list) {
    if (!item.is_object()) throw std::runtime_error(notObject);
    inputs.push_back(AntiLostInput::fromJson(item));
  }
  return records::List<AntiLostInput>(std::move(inputs));
}

}  // namespace

KeyValueStore::~KeyValueStore() = default;

QCoro::Task<std::optional<std::string>> SecureKeyValueStore::read(std::string key) {
  std::optional<std::string> value = co_await storage_->read(std::move(key));
  co_return value;
}

QCoro::Task<bool> SecureKeyValueStore::write(std::string key, std::string value) {
  const bool kept = co_await storage_->write(std::move(key), std::move(value));
  co_return kept;
}

QCoro::Task<std::optional<records::List<AntiLostInput>>> AntiLostInputsStore::load() {
  try {
    const std::optional<std::string> text = co_await store_->read(kAntiLostInputsKey);
    if (!text) co_return std::nullopt;
    const Json stored = Json::parse(*text);
    if (!stored.is_object()) throw std::runtime_error("stored anti-lost inputs must be a JSON object");
    const auto inputs = stored.find("inputs");
    if (inputs == stored.end() || inputs->is_null()) co_return std::nullopt;
    records::List<AntiLostInput> list =
        readList(*inputs, "inputs must be a JSON list", "anti-lost input item must be an object");
    if (list.empty()) co_return std::nullopt;
    co_return list;
  } catch (const std::exception& e) {
    info(QStringLiteral("读取失败: ") + QString::fromUtf8(e.what()));
    co_return std::nullopt;
  }
}

QCoro::Task<void> AntiLostInputsStore::save(records::List<AntiLostInput> inputs) {
  if (inputs.empty()) co_return;
  try {
    Json list = Json::array();
    for (const AntiLostInput& input : inputs) list.push_back(input.toJson());
    std::string text = Json{{"inputs", std::move(list)}}.dump();
    // The store logs a write it did not keep.
    const bool kept = co_await store_->write(std::string(kAntiLostInputsKey), std::move(text));
    if (kept) info(QStringLiteral("已保存: ") + count(inputs.size()));
  } catch (const std::exception& e) {
    info(QStringLiteral("保存失败: ") + QString::fromUtf8(e.what()));
  }
}

AntiLostDefaults AntiLostDefaults::builtIn() {
  const std::optional<QString> inputs = platform::testSeam(kDiscoveryInputsVariable);
  const std::optional<QString> fallback = platform::testSeam(kDiscoveryFallbackVariable);
  if (inputs || fallback)
    return {inputs ? inputs->toStdString() : std::string("[]"),
            fallback ? fallback->toStdString() : std::string("discovery-fallback.invalid")};
  return {std::string(R"([{"type":"dns_txt","data":{"domain":"__RANDOM_STRING_8__.discovery.qirvo.app"}},)"
          R"({"type":"url","data":{"url":"https://config.qirvo.app/endpoint.txt"}}])"),
          "discovery-fallback.qirvo.app"};
}

std::optional<records::List<AntiLostInput>> AntiLostInputsRepository::builtInDefaults() const {
  try {
    records::List<AntiLostInput> list = readList(Json::parse(defaults_.defaultsJson),
                                                 "Default anti-lost inputs must be a JSON list",
                                                 "Default anti-lost input item must be an object");
    if (list.empty()) return std::nullopt;
    return list;
  } catch (const std::exception& e) {
    info(QStringLiteral("从默认配置加载失败: ") + QString::fromUtf8(e.what()));
    return std::nullopt;
  }
}

records::List<AntiLostInput> AntiLostInputsRepository::fallback() const {
  return records::List<AntiLostInput>(std::vector<AntiLostInput>{
      AntiLostInput::fromJson(Json{{"type", "dns_txt"}, {"data", {{"domain", defaults_.fallbackDomain}}}})});
}

QCoro::Task<records::List<AntiLostInput>> AntiLostInputsRepository::loadForStartup() {
  std::optional<records::List<AntiLostInput>> stored = co_await store_->load();
  if (stored && !stored->empty()) {
    info(QStringLiteral("从 SecureStorage 加载配置: ") + count(stored->size()));
    co_return *stored;
  }
  if (std::optional<records::List<AntiLostInput>> defaults = builtInDefaults()) {
    co_await store_->save(*defaults);
    info(QStringLiteral("从默认配置加载并保存: ") + count(defaults->size()));
    co_return *defaults;
  }
  records::List<AntiLostInput> last = fallback();
  info(QStringLiteral("使用硬编码兜底配置: ") + count(last.size()));
  co_return last;
}

}  // namespace qirvo::services

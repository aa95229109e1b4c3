#pragma once
// The discovery inputs kept in the secure store under "anti_lost_inputs" as
// {"inputs": [...]}, and the list a start begins with: the stored one, else
// the built-in one (saved), else one last-resort input.
#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>

#include "app/services/models/anti_lost_input.h"
#include "app/state/records/record.h"

namespace qirvo::state {
class SecureStorage;
}

namespace qirvo::services {

inline constexpr const char* kAntiLostInputsKey = "anti_lost_inputs";

// The secure store as these stores use it; tests give their own.
class KeyValueStore {
 public:
  virtual ~KeyValueStore();
  virtual QCoro::Task<std::optional<std::string>> read(std::string key) = 0;
  // False when the store did not keep it.
  virtual QCoro::Task<bool> write(std::string key, std::string value) = 0;
};

class SecureKeyValueStore final : public KeyValueStore {
 public:
  explicit SecureKeyValueStore(std::shared_ptr<state::SecureStorage> storage) : storage_(std::move(storage)) {}
  QCoro::Task<std::optional<std::string>> read(std::string key) override;
  QCoro::Task<bool> write(std::string key, std::string value) override;

 private:
  std::shared_ptr<state::SecureStorage> storage_;
};

class AntiLostInputsStore {
 public:
  explicit AntiLostInputsStore(std::shared_ptr<KeyValueStore> store) : store_(std::move(store)) {}
  virtual ~AntiLostInputsStore() = default;

  // None for nothing stored, an empty list, or anything unreadable (logged).
  virtual QCoro::Task<std::optional<records::List<AntiLostInput>>> load();
  // An empty list is never written.
  virtual QCoro::Task<void> save(records::List<AntiLostInput> inputs);

 private:
  std::shared_ptr<KeyValueStore> store_;
};

// The hosts of the built-in inputs are settings of the build; tests replace them.
inline constexpr const char* kDiscoveryInputsVariable = "QIRVO_DISCOVERY_INPUTS";
inline constexpr const char* kDiscoveryFallbackVariable = "QIRVO_DISCOVERY_FALLBACK_DOMAIN";

struct AntiLostDefaults {
  std::string defaultsJson;  // a JSON list of inputs
  std::string fallbackDomain;

  // The build's: one "dns_txt" input on a random label of the discovery domain
  // and one "url" input. Test seams replace them: kDiscoveryInputsVariable (a
  // JSON list) and kDiscoveryFallbackVariable (a domain).
  static AntiLostDefaults builtIn();
};

class AntiLostInputsRepository {
 public:
  AntiLostInputsRepository(std::shared_ptr<AntiLostInputsStore> store, AntiLostDefaults defaults = AntiLostDefaults::builtIn())
      : store_(std::move(store)), defaults_(std::move(defaults)) {}

  // Never empty.
  QCoro::Task<records::List<AntiLostInput>> loadForStartup();
  // The built-in list; none when it does not read or is empty (logged).
  std::optional<records::List<AntiLostInput>> builtInDefaults() const;
  records::List<AntiLostInput> fallback() const;

 private:
  std::shared_ptr<AntiLostInputsStore> store_;
  AntiLostDefaults defaults_;
};

}  // namespace qirvo::services

// 1,000 sequential writes of a persisted value through the whole road (the
// app's storage, the secure-store queue, the messenger, the host channel and
// its worker, load and save with RSA-OAEP and AES-GCM, the durable file write)
// against 1,000 plain atomic writes of the same bytes, printed as a ratio; and
// the same 1,000 issued at once, which the storage may join.
#include <QCoreApplication>
#include <QCoroTask>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/state/persist/persist_storage.h"
#include "app/state/persist/secure_storage.h"
#include "host/lib/secure_store/in_memory_key_store.h"
#include "host/lib/secure_store/secure_file_io.h"
#include "host/lib/secure_store/secure_storage_channel.h"
#include "host/lib/secure_store/storage_crypto.h"

namespace {

using namespace qirvo;
namespace fs = std::filesystem;

constexpr int kWrites = 1000;

// One key for the whole run: making an RSA 3072 key is not what is measured.
const std::string& benchKeyPem() {
  static const std::string pem = host::RsaPrivateKey::generatePem(3072);
  return pem;
}

std::string valueFor(int i) {
  return R"({"appSetting":{"locale":null,"autoLaunch":false,"testUrl":"https://www.gstatic.com/generate_204"},)"
         R"("windowProps":{"width":750,"height":600,"top":null,"left":)" +
         std::to_string(i) + "}}";
}

QCoro::Task<void> writeSequentially(std::shared_ptr<state::PersistStorage> storage) {
  for (int i = 0; i < kWrites; ++i) {
    auto write = storage->write("config", valueFor(i));
    co_await std::move(write);
  }
}

// All 1,000 issued at once, then awaited: writes queued behind one another are
// joined, so the host writes far fewer times than it is asked to.
QCoro::Task<void> writeQueued(std::shared_ptr<state::PersistStorage> storage) {
  std::vector<QCoro::Task<void>> writes;
  writes.reserve(kWrites);
  for (int i = 0; i < kWrites; ++i) writes.push_back(storage->write("config", valueFor(i)));
  for (auto& write : writes) co_await std::move(write);
}

// The store file as the whole path left it, for the baseline.
std::string lastStoreBytes;

template <QCoro::Task<void> (*Writes)(std::shared_ptr<state::PersistStorage>)>
void wholePath(benchmark::State& st) {
  QTemporaryDir dir;
  host::MacEncryptedSecureStorageSettings settings;
  settings.directory = fs::path(dir.path().toStdString()) / "support";
  settings.generateKeyPem = [] { return benchKeyPem(); };
  platform::Messenger messenger;
  auto channel = host::registerSecureStorageChannel(messenger, settings, std::make_shared<host::InMemoryKeyStore>());
  auto secure = std::make_shared<state::SecureStorage>(messenger);
  secure->installHostChannel();
  auto storage = state::PersistStorage::create(secure);
  storage->markReadCompleted("config");
  QCoro::waitFor(storage->write("config", valueFor(-1)));  // the key exists before timing starts
  for (auto _ : st) QCoro::waitFor(Writes(storage));
  lastStoreBytes = host::readFileIfPresent(settings.directory / "secure_storage.dat").value_or("");
  st.counters["fileBytes"] = static_cast<double>(lastStoreBytes.size());
  st.SetItemsProcessed(st.iterations() * kWrites);
}

void BM_WholePath1000Writes(benchmark::State& st) { wholePath<writeSequentially>(st); }
void BM_WholePath1000QueuedWrites(benchmark::State& st) { wholePath<writeQueued>(st); }

void BM_Baseline1000PlainAtomicWrites(benchmark::State& st) {
  QTemporaryDir dir;
  const fs::path target = fs::path(dir.path().toStdString()) / "plain.dat";
  // The same bytes the whole path wrote last.
  const std::string content = lastStoreBytes.empty() ? std::string(1000, 'x') : lastStoreBytes;
  for (auto _ : st)
    for (int i = 0; i < kWrites; ++i) host::writeFileAtomically(target, content);
  st.counters["fileBytes"] = static_cast<double>(content.size());
  st.SetItemsProcessed(st.iterations() * kWrites);
}

BENCHMARK(BM_WholePath1000Writes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WholePath1000QueuedWrites)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Baseline1000PlainAtomicWrites)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return qirvo::bench::runBenchmarksWithRatios(argc, argv, {{"BM_WholePath1000Writes", "BM_Baseline1000PlainAtomicWrites", ""},
                                                    {"BM_WholePath1000QueuedWrites", "BM_Baseline1000PlainAtomicWrites", ""}});
}

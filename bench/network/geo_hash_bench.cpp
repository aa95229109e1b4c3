// Hashing a 64 MiB geo database: sha256OfFile (streamed on a worker thread, the
// answer back on the event loop) against a plain OpenSSL EVP loop over the same
// file with the same block size, in the same run. Each also reports how far the
// peak resident memory rose while it hashed, which stays near the block size
// because the file is streamed, never loaded whole.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCoroTask>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/network/assets/asset_bundle.h"
#include "app/platform/durable_file.h"
#include "bench/support/ratio_reporter.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr std::size_t kFileSize = 64u << 20;
constexpr std::size_t kBlockSize = 64u << 10;

const std::filesystem::path& databaseFile() {
  static qirvo::test::TempDir dir("geo-hash-bench");
  static const std::filesystem::path file = [] {
    const std::filesystem::path path = dir / "GEOIP.metadb";
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block(kBlockSize / sizeof(std::uint64_t));
    std::ofstream out(path, std::ios::binary);
    for (std::size_t written = 0; written < kFileSize; written += kBlockSize) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()), kBlockSize);
    }
    return path;
  }();
  return file;
}

// A value of /proc/self/status in KiB ("VmHWM", "VmRSS").
long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return -1;
}

// Starts a new peak: the kernel sets VmHWM back to the current resident size.
void resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

std::string plainEvpHash(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  std::vector<char> buffer(kBlockSize);
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
    EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(n));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  ::close(fd);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

template <class Hash>
void measure(benchmark::State& state, Hash hash) {
  const std::filesystem::path& file = databaseFile();
  const std::string expected = plainEvpHash(file);  // also warms the page cache
  long growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    resetPeak();
    const long before = statusKiB("VmRSS");
    state.ResumeTiming();
    const std::string digest = hash(file);
    state.PauseTiming();
    growth = std::max(growth, statusKiB("VmHWM") - before);
    if (digest != expected) state.SkipWithError("wrong digest");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
  state.counters["peak_growth_KiB"] = static_cast<double>(growth);
}

void BM_PlainEvpLoop(benchmark::State& state) { measure(state, plainEvpHash); }

void BM_Sha256OfFile(benchmark::State& state) {
  measure(state, [](const std::filesystem::path& file) { return QCoro::waitFor(qirvo::network::sha256OfFile(file)); });
}

// The same streamed hash on the calling thread: tells the hashing itself from
// the hop to the worker and back.
void BM_StreamedHashOnCaller(benchmark::State& state) {
  measure(state, [](const std::filesystem::path& file) { return qirvo::platform::sha256OfFile(file); });
}
BENCHMARK(BM_StreamedHashOnCaller)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainEvpLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha256OfFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the answer comes back on an event loop
  return qirvo::bench::runBenchmarksWithRatios(argc, argv,
                                               {{"BM_Sha256OfFile", "BM_PlainEvpLoop", "at most 1.1x"},
                                                {"BM_StreamedHashOnCaller", "BM_PlainEvpLoop", ""}});
}

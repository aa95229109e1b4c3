#include "app/network/geo/geo_file_manager.h"

#include <fcntl.h>

#include <QDir>

#include <cerrno>
#include <cmath>
#include <ctime>

#include "app/platform/durable_file.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/sensitive/sensitive_value.h"

namespace qirvo::network {

namespace fs = std::filesystem;

namespace {

const QString kGeoTag = QStringLiteral("GEO");
const QString kInitTag = QStringLiteral("INIT");
constexpr std::string_view kGeositeAssets = "assets/data/geosite/";

QString n(std::int64_t v) { return QString::number(v); }
QString sensitive(const QString& s) { return shell::SensitiveValue(s).toString(); }
QString failureText(const std::exception& e) { return QString::fromUtf8(e.what()); }
fs::path pathOf(const QString& dir, const QString& name) { return fs::path(dir.toStdString()) / name.toStdString(); }
QString statusName(GeoFileStatus s) { return QString::fromUtf8(enums::enumName(s).data()); }
bool needsRepair(const GeoFileCheck& c) { return c.status != GeoFileStatus::ok; }


std::string lowerStem(std::string name) {
  if (const auto dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// A descriptor closed on scope exit.
struct Fd {
  platform::FileOperations& files;
  int fd;
  ~Fd() {
    if (fd >= 0) files.close(fd);
  }
  int release() {
    const int rc = files.close(fd);
    fd = -1;
    return rc;
  }
};

struct CopyOutcome {
  std::int64_t bytes = 0;
  std::optional<QString> incomplete;  // the "写入不完整" text
};

// Writes `bytes` to `temporary`, flushed, and renames it onto `target` when its
// size on disk is the asset's; the directory is flushed after the rename.
CopyOutcome writeThroughTemporary(platform::FileOperations& files, const fs::path& target, const fs::path& temporary,
                                  const QByteArray& bytes, const QString& name) {
  {
    Fd fd{files, files.open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (fd.fd < 0) throw platform::FileError("Cannot create", temporary, errno);
    std::size_t written = 0;
    while (written < static_cast<std::size_t>(bytes.size())) {
      const ssize_t w = files.write(fd.fd, bytes.constData() + written, bytes.size() - written);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw platform::FileError("Cannot write", temporary, errno);
      if (w == 0) break;  // no progress: the size check below reports it
      written += static_cast<std::size_t>(w);
    }
    if (files.fsync(fd.fd) != 0) throw platform::FileError("Cannot flush", temporary, errno);
    if (fd.release() != 0) throw platform::FileError("Cannot write", temporary, errno);
  }
  const auto size = static_cast<std::int64_t>(fs::file_size(temporary));
  if (size != bytes.size()) {
    return {bytes.size(), name + QStringLiteral(" 写入不完整: 期望 ") + n(bytes.size()) + QStringLiteral(" bytes, 实际 ") +
                              n(size) + QStringLiteral(" bytes")};
  }
  if (files.rename(temporary, target) != 0) throw platform::FileError("Cannot replace", target, errno);
  Fd dir{files, files.open(target.parent_path(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0)};
  if (dir.fd < 0 || files.fsync(dir.fd) != 0) throw platform::FileError("Cannot flush the directory of", target, errno);
  return {bytes.size(), std::nullopt};
}

}  // namespace

QString formatByteSize(std::int64_t bytes) {
  if (bytes < 1024) return n(bytes) + QStringLiteral(" B");
  if (bytes >= 1048576) return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
  return QString::number(static_cast<double>(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
}

QString GeoFileCheck::describe() const {
  switch (status) {
    case GeoFileStatus::ok:
      return QStringLiteral("✓ ") + name + QStringLiteral(" (") + formatByteSize(size.value_or(0)) + QStringLiteral(")");
    case GeoFileStatus::missing:
      return QStringLiteral("✗ ") + name + QStringLiteral(": 文件缺失");
    case GeoFileStatus::corrupted:
      break;
  }
  return QStringLiteral("✗ ") + name + QStringLiteral(": 文件损坏 (") + formatByteSize(size.value_or(0)) +
         QStringLiteral(")") + (error ? QStringLiteral(" - ") + *error : QString());
}

QString formatReportTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto micros = duration_cast<microseconds>(time - seconds).count();
  const std::time_t t = system_clock::to_time_t(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(micros / 1000));
  QString out = QString::fromLatin1(text);
  if (micros % 1000 != 0) out += QStringLiteral("%1").arg(micros % 1000, 3, 10, QLatin1Char('0'));
  return out;
}

void logGeo(const QString& message, bool error, bool warning, const QString& stackTrace) {
  if (error) {
    shell::AppLogger::logError(kGeoTag, message, {}, stackTrace);
  } else if (warning) {
    shell::AppLogger::logWarning(kGeoTag, message);
  } else {
    shell::AppLogger::logInfo(kGeoTag, message);
  }
}

std::set<std::string> geositeRuleSetsOf(const std::vector<QString>& assetKeys) {
  std::set<std::string> out;
  for (const QString& key : assetKeys) {
    const std::string k = key.toStdString();
    if (!k.starts_with(kGeositeAssets) || !k.ends_with(".mrs")) continue;
    std::string name = lowerStem(k.substr(k.rfind('/') + 1));
    if (!name.empty()) out.insert(std::move(name));
  }
  return out;
}

GeoFileManager::GeoFileManager(std::shared_ptr<const UpdatableAssets> assets, GeoFileSystem system)
    : assets_(std::move(assets)), system_(std::move(system)) {
  if (!system_.files) system_.files = &platform::systemFileOperations();
  if (!system_.createDirectories)
    system_.createDirectories = [](const fs::path& p) { fs::create_directories(p); };
  if (!system_.now) system_.now = [] { return std::chrono::system_clock::now(); };
}

QCoro::Task<GeoFileCheck> GeoFileManager::verifyFile(QString directory, QString name) {
  const fs::path file = pathOf(directory, name);
  try {
    std::error_code ec;
    const bool exists = fs::exists(file, ec);
    if (ec) throw fs::filesystem_error("Cannot read", file, ec);
    if (!exists) {
      logGeo(name + QStringLiteral(" 不存在于 ") + sensitive(directory), false, true);
      {
        GeoFileCheck done{name, GeoFileStatus::missing, std::nullopt, std::nullopt};
        co_return done;
      }
    }
    auto work0 = worker_->run([file] { return fs::file_size(file); });
    const auto size = static_cast<std::int64_t>(co_await work0);
    const std::shared_ptr<AssetUpdateClient> client = assets_->activeClient();
    std::optional<ManagedAssetEntry> entry;
    if (client) entry = client->entryFor(QStringLiteral("assets/data/") + name);
    if (entry) {
      const QString filePath = QString::fromStdString(file.string());
      auto valid = client->isCachedFileValid(filePath, *entry);
      if (co_await valid) {
        logGeo(name + QStringLiteral(" 验证通过 (") + n(size) + QStringLiteral(" bytes)"));
        {
          GeoFileCheck done{name, GeoFileStatus::ok, size, std::nullopt};
          co_return done;
        }
      }
      logGeo(name + QStringLiteral(" 与当前资源版本不一致"), false, true);
      {
        GeoFileCheck done{name, GeoFileStatus::corrupted, size, QStringLiteral("资源版本不一致")};
        co_return done;
      }
    }
    if (size != 0) {
      logGeo(name + QStringLiteral(" 验证通过 (") + n(size) + QStringLiteral(" bytes)"));
      {
        GeoFileCheck done{name, GeoFileStatus::ok, size, std::nullopt};
        co_return done;
      }
    }
    logGeo(name + QStringLiteral(" 文件大小为 0，已损坏"), true);
    {
      GeoFileCheck done{name, GeoFileStatus::corrupted, 0, QStringLiteral("文件大小为 0")};
      co_return done;
    }
  } catch (const std::exception& e) {
    logGeo(QStringLiteral("验证 ") + name + QStringLiteral(" 时发生错误: ") + failureText(e), true);
    {
      GeoFileCheck done{name, GeoFileStatus::corrupted, std::nullopt, failureText(e)};
      co_return done;
    }
  }
}

QCoro::Task<std::vector<GeoFileCheck>> GeoFileManager::verifyAll(QString directory, QStringList names) {
  logGeo(QStringLiteral("开始验证 ") + n(names.size()) + QStringLiteral(" 个 geo 文件..."));
  std::vector<GeoFileCheck> checks;
  for (const QString& name : names) {
    auto check = verifyFile(directory, name);
    checks.push_back(co_await check);
  }
  const auto ok = std::count_if(checks.begin(), checks.end(), [](const auto& c) { return !needsRepair(c); });
  logGeo(QStringLiteral("验证完成: ") + n(ok) + QStringLiteral(" 有效, ") + n(static_cast<std::int64_t>(checks.size()) - ok) +
         QStringLiteral(" 需修复"));
  co_return checks;
}

QCoro::Task<std::optional<QString>> GeoFileManager::copyFromAssets(QString directory, QString name) {
  logGeo(QStringLiteral("正在从 assets 复制 ") + name + QStringLiteral("..."));
  const fs::path target = pathOf(directory, name);
  const fs::path temporary = fs::path(target.string() + ".tmp");
  platform::FileOperations& files = *system_.files;
  std::optional<QString> failure;
  try {
    std::shared_ptr<const AssetBundle> bundle = assets_->bundle();
    const QString key = QStringLiteral("assets/data/") + name;
    auto work1 = worker_->run([&, bundle, key] {
      const QByteArray bytes = bundle->load(key);
      system_.createDirectories(target.parent_path());
      return writeThroughTemporary(files, target, temporary, bytes, name);
    });
    const CopyOutcome outcome = co_await work1;
    if (!outcome.incomplete) {
      logGeo(name + QStringLiteral(" 复制成功 (") + n(outcome.bytes) + QStringLiteral(" bytes)"));
      co_return std::nullopt;
    }
    logGeo(*outcome.incomplete, true);
    failure = outcome.incomplete;
  } catch (const std::exception& e) {
    failure = QStringLiteral("复制 ") + name + QStringLiteral(" 失败: ") + failureText(e);
    logGeo(*failure, true);
  }
  auto work2 = worker_->run([&files, temporary]() -> int {
    std::error_code ec;
    if (!fs::exists(temporary, ec)) return 0;
    return files.unlink(temporary) == 0 ? 0 : errno;
  });
  const int cleanupError = co_await work2;
  if (cleanupError != 0)
    logGeo(QStringLiteral("清理临时文件失败: ") +
               failureText(platform::FileError("Cannot delete", temporary, cleanupError)),
           true);
  co_return failure;
}

QCoro::Task<QStringList> GeoFileManager::repair(QString directory, std::vector<GeoFileCheck> checks) {
  std::vector<GeoFileCheck> bad;
  for (const auto& c : checks)
    if (needsRepair(c)) bad.push_back(c);
  if (bad.empty()) {
    logGeo(QStringLiteral("所有文件正常，无需修复"));
    co_return QStringList{};
  }
  QStringList names;
  for (const auto& c : bad) names << c.name;
  logGeo(QStringLiteral("需要修复 ") + n(static_cast<std::int64_t>(bad.size())) + QStringLiteral(" 个文件: ") +
         names.join(QStringLiteral(", ")));
  QStringList errors;
  int repaired = 0;
  platform::FileOperations& files = *system_.files;
  for (const auto& c : bad) {
    if (c.status == GeoFileStatus::corrupted) {
      const fs::path file = pathOf(directory, c.name);
      // -1: nothing to delete; 0: deleted; else the errno of the failed delete.
      auto work3 = worker_->run([&files, file]() -> int {
        std::error_code ec;
        if (!fs::exists(file, ec)) return -1;
        return files.unlink(file) == 0 ? 0 : errno;
      });
      const int deleted = co_await work3;
      if (deleted == 0) {
        logGeo(QStringLiteral("已删除旧文件: ") + c.name);
      } else if (deleted > 0) {
        logGeo(QStringLiteral("删除旧文件失败: ") + c.name + QStringLiteral(" - ") +
                   failureText(platform::FileError("Cannot delete", file, deleted)),
               true);
      }
    }
    auto copied = copyFromAssets(directory, c.name);
    if (auto error = co_await copied) {
      errors << *error;
    } else {
      ++repaired;
    }
  }
  logGeo(QStringLiteral("修复完成: ") + n(repaired) + QStringLiteral("/") + n(static_cast<std::int64_t>(bad.size())) +
         QStringLiteral(" 个文件已修复"));
  co_return errors;
}

QCoro::Task<GeoInitResult> GeoFileManager::initFiles(QString directory, QStringList names, bool forceRepair) {
  logGeo(QStringLiteral("Geo 文件初始化开始 — 目录: ") + sensitive(directory) + QStringLiteral(", 文件: ") +
         n(names.size()) + QStringLiteral(" 个, 强制修复: ") +
         (forceRepair ? QStringLiteral("true") : QStringLiteral("false")));
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  };
  QStringList errors;
  try {
    const fs::path dir = directory.toStdString();
    auto work4 = worker_->run([dir] { return fs::is_directory(dir); });
    const bool exists = co_await work4;
    if (!exists) {
      logGeo(QStringLiteral("创建目录: ") + sensitive(directory));
      auto work5 = worker_->run([this, dir] { system_.createDirectories(dir); });
      co_await work5;
    }
    if (forceRepair) {
      logGeo(QStringLiteral("强制修复模式，重新复制所有文件..."));
      for (const QString& name : names) {
        auto copied = copyFromAssets(directory, name);
        if (auto error = co_await copied) errors << *error;
      }
    } else {
      auto verified = verifyAll(directory, names);
      std::vector<GeoFileCheck> checks = co_await verified;
      if (std::any_of(checks.begin(), checks.end(), needsRepair)) {
        auto repaired = repair(directory, checks);
        errors << co_await repaired;
        logGeo(QStringLiteral("重新验证修复后的文件..."));
        auto again = verifyAll(directory, names);
        checks = co_await again;
        if (std::none_of(checks.begin(), checks.end(), needsRepair)) errors.clear();
        for (const auto& c : checks) {
          if (!needsRepair(c)) continue;
          const QString line = c.name + QStringLiteral(": ") + statusName(c.status) +
                               (c.error ? QStringLiteral(" - ") + *c.error : QString());
          if (!errors.contains(line)) errors << line;
        }
      }
    }
    const auto took = elapsed();
    const bool success = errors.isEmpty();
    logGeo(QStringLiteral("Geo 文件初始化") + (success ? QStringLiteral("成功") : QStringLiteral("失败")) +
           QStringLiteral(", 耗时: ") + n(took.count()) + QStringLiteral("ms"));
    if (!success) logGeo(QStringLiteral("错误: ") + errors.join(QStringLiteral("; ")), true);
    {
      GeoInitResult done{success, errors, took};
      co_return done;
    }
  } catch (const std::exception& e) {
    const auto took = elapsed();
    shell::AppLogger::logError(kGeoTag, QStringLiteral("初始化过程发生异常: ") + failureText(e), e);
    errors << failureText(e);
    {
      GeoInitResult done{false, errors, took};
      co_return done;
    }
  }
}

QCoro::Task<QString> GeoFileManager::ensureGeositeDir(QString directory) {
  const fs::path geosite = fs::path(directory.toStdString()) / "geosite";
  auto work6 = worker_->run([geosite] { return fs::is_directory(geosite); });
  const bool exists = co_await work6;
  if (!exists) {
    logGeo(QStringLiteral("创建 geosite 目录"));
    auto work7 = worker_->run([this, geosite] { system_.createDirectories(geosite); });
    co_await work7;
  }
  co_return QString::fromStdString(geosite.string());
}

QCoro::Task<GeoInitResult> GeoFileManager::initialize(QString directory, bool forceRepair) {
  logGeo(QStringLiteral("Geo 初始化开始 — 平台: macOS, 目录: ") + sensitive(directory) + QStringLiteral(", 文件: ") +
         kManagedFiles.join(QStringLiteral(", ")));
  auto files = initFiles(directory, kManagedFiles, forceRepair);
  GeoInitResult result = co_await files;
  auto geosite = ensureGeositeDir(directory);
  co_await geosite;
  co_return result;
}

std::set<std::string> GeoFileManager::assetGeositeRuleSets() {
  if (!ruleSets_) ruleSets_ = geositeRuleSetsOf(loadAssetManifest(*assets_->bundle()));
  return *ruleSets_;
}

QCoro::Task<std::set<std::string>> GeoFileManager::localGeositeRuleSets(QString directory) {
  const fs::path geosite = fs::path(directory.toStdString()) / "geosite";
  auto work8 = worker_->run([geosite] {
    std::set<std::string> out;
    if (!fs::is_directory(geosite)) return out;
    for (const auto& entry : fs::directory_iterator(geosite))
      if (entry.is_regular_file()) out.insert(lowerStem(entry.path().filename().string()));
    return out;
  });
  co_return co_await work8;
}

QCoro::Task<QString> GeoFileManager::diagnostics(QString directory) {
  QString report = QStringLiteral("[GEO] 诊断报告 time=") + formatReportTime(system_.now()) + QStringLiteral(" dir=") +
                   sensitive(directory) + QStringLiteral(" platform=Desktop\n");
  for (const char* name : {"GEOIP.metadb", "ASN.mmdb", "GEOIP.dat", "GEOSITE.dat"}) {
    auto verified = verifyFile(directory, QString::fromLatin1(name));
    const GeoFileCheck check = co_await verified;
    report += QStringLiteral("[GEO] ") + check.describe() + QLatin1Char('\n');
  }
  report += QStringLiteral("[GEO] bundled geosite 规则集: ") + n(static_cast<std::int64_t>(assetGeositeRuleSets().size())) +
            QStringLiteral(" 个\n");
  auto listed = localGeositeRuleSets(directory);
  const auto local = co_await listed;
  report += QStringLiteral("[GEO] 本地 geosite 规则集: ") + n(static_cast<std::int64_t>(local.size())) + QStringLiteral(" 个\n");
  co_return report;
}

QCoro::Task<GeoInitResult> initGeoData(GeoFileManager& manager, std::function<QString()> homeDir) {
  const QString directory = homeDir();
  shell::AppLogger::logInfo(kInitTag, QStringLiteral("开始初始化 Geo 数据文件"));
  shell::AppLogger::logInfo(kInitTag, QStringLiteral("数据目录: ") + sensitive(directory));
  std::exception_ptr failure;
  try {
    auto initialized = manager.initialize(directory);
    GeoInitResult result = co_await initialized;
    if (!result.success)
      shell::AppLogger::logInfo(kInitTag,
                                QStringLiteral("Geo 文件初始化存在问题: ") + result.errors.join(QStringLiteral("; ")));
    shell::AppLogger::logInfo(kInitTag, QStringLiteral("Geo 数据文件初始化完成"));
    co_return result;
  } catch (...) {
    failure = std::current_exception();
  }
  QString text;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    text = failureText(e);
  } catch (...) {
    text = QStringLiteral("unknown failure");
  }
  shell::AppLogger::logError(kInitTag, QStringLiteral("Geo 初始化发生严重错误: ") + text, failure);
  std::exception_ptr diagnosticsFailure;
  try {
    auto diagnosed = manager.diagnostics(directory);
    const QString report = co_await diagnosed;
    shell::AppLogger::logInfo(kInitTag, QStringLiteral("诊断报告:\n") + report);
  } catch (...) {
    diagnosticsFailure = std::current_exception();
  }
  if (diagnosticsFailure) {
    try {
      std::rethrow_exception(diagnosticsFailure);
    } catch (const std::exception& e) {
      shell::AppLogger::logWarning(kInitTag, QStringLiteral("获取诊断信息也失败: ") + failureText(e));
    } catch (...) {
      shell::AppLogger::logWarning(kInitTag, QStringLiteral("获取诊断信息也失败: unknown failure"));
    }
  }
  {
    GeoInitResult done{false, {QStringLiteral("严重错误: ") + text}, std::chrono::milliseconds{0}};
    co_return done;
  }
}

const state::Provider<std::shared_ptr<UpdatableAssets>> updatableAssetsProvider{
    "updatableAssetsProvider", [](state::Ref&) { return std::make_shared<UpdatableAssets>(); },
    state::Lifetime::keepAlive};

const state::Provider<std::shared_ptr<GeoFileManager>> geoFileManagerProvider{
    "geoFileManagerProvider",
    [](state::Ref& ref) { return std::make_shared<GeoFileManager>(ref.read(updatableAssetsProvider)); },
    state::Lifetime::keepAlive};

}  // namespace qirvo::network

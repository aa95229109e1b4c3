#include "host/lib/startup/macos_startup_diagnostics.h"

#include <QSysInfo>

#include "app/shell/settings/shared_settings.h"

#ifndef QIRVO_HOST_SHORT_VERSION
#define QIRVO_HOST_SHORT_VERSION "0.0.0"
#endif
#ifndef QIRVO_HOST_BUILD_VERSION
#define QIRVO_HOST_BUILD_VERSION "0"
#endif
#ifndef QIRVO_HOST_ARTIFACT_ARCHITECTURE
#define QIRVO_HOST_ARTIFACT_ARCHITECTURE ""
#endif

namespace qirvo::host {

namespace {

const QString kNone = QStringLiteral("none");
const QString kUnknown = QStringLiteral("unknown");

QString textOr(const QVariant& value, const QString& fallback) {
  return value.typeId() == QMetaType::QString ? value.toString() : fallback;
}

}  // namespace

BundleInfo BundleInfo::current() {
  BundleInfo info;
  info.shortVersion = QString::fromUtf8(QIRVO_HOST_SHORT_VERSION);
  info.buildVersion = QString::fromUtf8(QIRVO_HOST_BUILD_VERSION);
  info.artifactArchitecture = QString::fromUtf8(QIRVO_HOST_ARTIFACT_ARCHITECTURE);
  return info;
}

QString buildProcessArchitecture() {
#if defined(__aarch64__) || defined(__arm64__)
  return QStringLiteral("arm64");
#elif defined(__x86_64__)
  return QStringLiteral("x86_64");
#else
  return QSysInfo::buildCpuArchitecture();
#endif
}

StartupEnvironment StartupEnvironment::current() {
  StartupEnvironment env;
  env.bundle = BundleInfo::current();
  const int major = platform::reportedMacOsMajorVersion();
  env.operatingSystemVersion = {major, 0, 0};
  env.operatingSystemVersionString = platform::operatingSystemVersionText();
  env.processArchitecture = buildProcessArchitecture();
  return env;
}

QString MacOSStartupDiagnostics::appVersionFrom(const BundleInfo& bundle) {
  return textOr(bundle.shortVersion, kUnknown) + QStringLiteral(" (") + textOr(bundle.buildVersion, kUnknown) +
         QStringLiteral(")");
}

QString MacOSStartupDiagnostics::artifactArchitectureFrom(const QVariant& value) {
  if (value.typeId() != QMetaType::QString) return kUnknown;
  const QString trimmed = value.toString().trimmed();
  if (trimmed.isEmpty() || trimmed.startsWith(QStringLiteral("$("))) return kUnknown;
  return trimmed;
}

std::optional<GraphicsDevice> MacOSStartupDiagnostics::selectMetalDevice(
    const std::vector<GraphicsDevice>& from, const std::optional<GraphicsDevice>& defaultDevice) {
  for (const auto& device : from)
    if (device.hasUnifiedMemory) return device;
  return defaultDevice;
}

QString MacOSStartupDiagnostics::describeMetalDevice(const GraphicsDevice& device) {
  return device.name + QStringLiteral(" (") + (device.lowPower ? QStringLiteral("low-power") : QStringLiteral("high-power")) +
         QStringLiteral(", ") + (device.removable ? QStringLiteral("removable") : QStringLiteral("built-in")) +
         QStringLiteral(", registryID=") + QString::number(device.registryID) + QStringLiteral(")");
}

MacOSStartupDiagnostics MacOSStartupDiagnostics::collect(const StartupEnvironment& environment,
                                                         const GraphicsDeviceList& devices) {
  const auto all = devices.allDevices();
  const auto defaultDevice = devices.defaultDevice();
  const auto selected = selectMetalDevice(all, defaultDevice);

  MacOSStartupDiagnostics d;
  d.appVersion = appVersionFrom(environment.bundle);
  d.macOSVersion = environment.operatingSystemVersionString;
  d.operatingSystemVersion = environment.operatingSystemVersion;
  d.artifactArchitecture = artifactArchitectureFrom(environment.bundle.artifactArchitecture);
  d.processArchitecture = environment.processArchitecture;
  d.metalDeviceCount = static_cast<int>(all.size());
  d.defaultMetalDeviceName = defaultDevice ? defaultDevice->name : kNone;
  d.selectedMetalDeviceName = selected ? selected->name : kNone;
  for (const auto& device : all) d.metalDeviceDescriptions << describeMetalDevice(device);
  d.hasUsableMetalDevice = selected.has_value();
  return d;
}

MacOSStartupDiagnostics MacOSStartupDiagnostics::collect() {
  const OpenGlGraphicsDeviceList devices;
  return collect(StartupEnvironment::current(), devices);
}

QString MacOSStartupDiagnostics::report() const {
  QStringList lines;
  lines << QStringLiteral("应用：QirvoVPN ") + appVersion;
  lines << QStringLiteral("macOS：") + macOSVersion;
  lines << QStringLiteral("最低支持系统：macOS 12");
  lines << QStringLiteral("安装包目标架构：") + artifactArchitecture;
  lines << QStringLiteral("进程架构：") + processArchitecture;
  lines << QStringLiteral("Metal 设备数量：") + QString::number(metalDeviceCount);
  lines << QStringLiteral("默认 Metal 设备：") + defaultMetalDeviceName;
  lines << QStringLiteral("已选择 Metal 设备：") + selectedMetalDeviceName;
  if (metalDeviceDescriptions.isEmpty()) {
    lines << QStringLiteral("Metal 设备列表：无");
  } else {
    lines << QStringLiteral("Metal 设备列表：");
    for (const auto& description : metalDeviceDescriptions) lines << QStringLiteral("- ") + description;
  }
  return lines.join(QLatin1Char('\n'));
}

QString architectureDisplayName(const QString& architecture) {
  if (architecture == QStringLiteral("arm64")) return QStringLiteral("Apple Silicon");
  if (architecture == QStringLiteral("x86_64") || architecture == QStringLiteral("amd64")) return QStringLiteral("Intel Mac");
  return architecture;
}

std::optional<PreflightFailure> evaluatePreflight(const MacOSStartupDiagnostics& d) {
  if (d.operatingSystemVersion.majorVersion < 12) {
    return PreflightFailure{QStringLiteral("macOS 版本不兼容"),
                            {QStringLiteral("当前系统版本：") + d.macOSVersion + QStringLiteral("。"),
                             QStringLiteral("QirvoVPN 最低支持 macOS 12。"),
                             QStringLiteral("请升级 macOS 后再打开 QirvoVPN。")},
                            std::nullopt};
  }
  const QString& artifact = d.artifactArchitecture;
  if (artifact != kUnknown && artifact != QStringLiteral("universal") && artifact != d.processArchitecture) {
    return PreflightFailure{
        QStringLiteral("安装包架构不匹配"),
        {QStringLiteral("这个安装包是专为 ") + architectureDisplayName(artifact) + QStringLiteral("（") + artifact +
             QStringLiteral("）准备的。"),
         QStringLiteral("但你的处理器是：") + architectureDisplayName(d.processArchitecture) + QStringLiteral("（") +
             d.processArchitecture + QStringLiteral("）。"),
         QStringLiteral("请下载与你的 Mac 处理器匹配的安装包。")},
        std::nullopt};
  }
  if (!d.hasUsableMetalDevice) {
    return PreflightFailure{
        QStringLiteral("QirvoVPN 无法启动"),
        {QStringLiteral("当前 macOS 图形环境没有提供可用的 Metal 设备。Qt Quick 引擎在 QirvoVPN 应用运行时"
                        "启动前无法创建 macOS 窗口视图，因此应用无法继续运行。")},
        QStringLiteral("如果你确认当前 Mac 可以正常使用 Metal，也可以尝试绕过预检强制启动。")};
  }
  return std::nullopt;
}

}  // namespace qirvo::host

#include "host/lib/startup/macos_startup_diagnostics.h"

#include <gtest/gtest.h>

#include "app/shell/settings/shared_settings.h"

namespace qirvo::host {
namespace {

GraphicsDevice device(const char* name, bool unified, std::uint64_t id = 7, bool lowPower = false, bool removable = false) {
  GraphicsDevice d;
  d.name = QString::fromUtf8(name);
  d.hasUnifiedMemory = unified;
  d.registryID = id;
  d.lowPower = lowPower;
  d.removable = removable;
  return d;
}

StartupEnvironment environment(int major = 14, QVariant artifact = QStringLiteral("arm64"),
                               QString process = QStringLiteral("arm64")) {
  StartupEnvironment env;
  env.bundle.shortVersion = QStringLiteral("0.17.5");
  env.bundle.buildVersion = QStringLiteral("42");
  env.bundle.artifactArchitecture = std::move(artifact);
  env.operatingSystemVersion = {major, 7, 1};
  env.operatingSystemVersionString = QStringLiteral("Version %1.7.1 (Build 23H)").arg(major);
  env.processArchitecture = std::move(process);
  return env;
}

const FixedGraphicsDeviceList kOneGpu({device("Apple M2", true, 4294968323ULL)}, device("Apple M2", true, 4294968323ULL));

TEST(MacOSStartupDiagnostics, ReportHasTheExactLines) {
  const auto d = MacOSStartupDiagnostics::collect(environment(), kOneGpu);
  EXPECT_EQ(d.report().toStdString(),
            "应用：QirvoVPN 0.17.5 (42)\n"
            "macOS：Version 14.7.1 (Build 23H)\n"
            "最低支持系统：macOS 12\n"
            "安装包目标架构：arm64\n"
            "进程架构：arm64\n"
            "Metal 设备数量：1\n"
            "默认 Metal 设备：Apple M2\n"
            "已选择 Metal 设备：Apple M2\n"
            "Metal 设备列表：\n"
            "- Apple M2 (high-power, built-in, registryID=4294968323)");
  EXPECT_FALSE(evaluatePreflight(d).has_value());
}

TEST(MacOSStartupDiagnostics, NoDeviceAtAllFailsTheGraphicsCheckWithForceStart) {
  const FixedGraphicsDeviceList none({}, std::nullopt);
  const auto d = MacOSStartupDiagnostics::collect(environment(), none);
  EXPECT_EQ(d.metalDeviceCount, 0);
  EXPECT_EQ(d.defaultMetalDeviceName, "none");
  EXPECT_EQ(d.selectedMetalDeviceName, "none");
  EXPECT_TRUE(d.report().endsWith(QStringLiteral("已选择 Metal 设备：none\nMetal 设备列表：无")));
  const auto failure = evaluatePreflight(d);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->title, "QirvoVPN 无法启动");
  ASSERT_EQ(failure->messageLines.size(), 1);
  EXPECT_TRUE(failure->messageLines[0].startsWith(QStringLiteral("当前 macOS 图形环境没有提供可用的 Metal 设备。")));
  EXPECT_TRUE(failure->messageLines[0].endsWith(QStringLiteral("启动前无法创建 macOS 窗口视图，因此应用无法继续运行。")));
  EXPECT_EQ(failure->forceStartMessage, QStringLiteral("如果你确认当前 Mac 可以正常使用 Metal，也可以尝试绕过预检强制启动。"));
}

TEST(MacOSStartupDiagnostics, DeviceSelection) {
  const auto discrete = device("Radeon", false, 1, false, true);
  const auto integrated = device("Intel UHD", true, 2, true);
  // The first device with unified memory wins over the default one.
  const FixedGraphicsDeviceList mixed({discrete, integrated}, discrete);
  auto d = MacOSStartupDiagnostics::collect(environment(), mixed);
  EXPECT_EQ(d.selectedMetalDeviceName, "Intel UHD");
  EXPECT_EQ(d.defaultMetalDeviceName, "Radeon");
  EXPECT_TRUE(d.report().endsWith(QStringLiteral("Metal 设备列表：\n- Radeon (high-power, removable, registryID=1)\n"
                                                 "- Intel UHD (low-power, built-in, registryID=2)")));
  // None with unified memory: the default device is chosen and the check passes.
  const FixedGraphicsDeviceList noUnified({discrete}, discrete);
  d = MacOSStartupDiagnostics::collect(environment(), noUnified);
  EXPECT_EQ(d.selectedMetalDeviceName, "Radeon");
  EXPECT_TRUE(d.hasUsableMetalDevice);
  EXPECT_FALSE(evaluatePreflight(d));
  // Devices listed but none usable and no default.
  const FixedGraphicsDeviceList noDefault({discrete}, std::nullopt);
  d = MacOSStartupDiagnostics::collect(environment(), noDefault);
  EXPECT_FALSE(d.hasUsableMetalDevice);
  EXPECT_EQ(d.metalDeviceCount, 1);
  ASSERT_TRUE(evaluatePreflight(d));
  EXPECT_TRUE(evaluatePreflight(d)->forceStartMessage);
}

TEST(MacOSStartupDiagnostics, OnlyTheMajorVersionCounts) {
  auto d = MacOSStartupDiagnostics::collect(environment(11), kOneGpu);
  auto failure = evaluatePreflight(d);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->title, "macOS 版本不兼容");
  EXPECT_EQ(failure->messageLines, (QStringList{QStringLiteral("当前系统版本：Version 11.7.1 (Build 23H)。"),
                                                QStringLiteral("QirvoVPN 最低支持 macOS 12。"),
                                                QStringLiteral("请升级 macOS 后再打开 QirvoVPN。")}));
  EXPECT_FALSE(failure->forceStartMessage);
  // The version check comes first, even with no graphics device.
  const FixedGraphicsDeviceList none({}, std::nullopt);
  EXPECT_EQ(evaluatePreflight(MacOSStartupDiagnostics::collect(environment(10), none))->title, "macOS 版本不兼容");
  auto twelve = environment(12);
  twelve.operatingSystemVersion = {12, 0, 0};
  EXPECT_FALSE(evaluatePreflight(MacOSStartupDiagnostics::collect(twelve, kOneGpu)));
}

TEST(MacOSStartupDiagnostics, ArtifactArchitectureValues) {
  struct Case {
    QVariant value;
    const char* expected;
  };
  const Case cases[] = {
      {QVariant(), "unknown"},
      {QStringLiteral(""), "unknown"},
      {QStringLiteral("   \t"), "unknown"},
      {QVariant(64), "unknown"},
      {QStringLiteral("$(ARCHS)"), "unknown"},
      {QStringLiteral("  arm64\n"), "arm64"},
      {QStringLiteral("universal"), "universal"},
      {QStringLiteral("ARM64"), "ARM64"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MacOSStartupDiagnostics::artifactArchitectureFrom(c.value).toStdString(), c.expected) << c.value.toString().toStdString();
}

TEST(MacOSStartupDiagnostics, ArchitectureCheck) {
  struct Case {
    QVariant artifact;
    const char* process;
    bool passes;
  };
  const Case cases[] = {
      {QVariant(), "arm64", true},          {QStringLiteral("$(X)"), "x86_64", true},
      {QStringLiteral("universal"), "arm64", true}, {QStringLiteral("universal"), "x86_64", true},
      {QStringLiteral("arm64\n"), "arm64", true},   {QStringLiteral("ARM64"), "arm64", false},
      {QStringLiteral("amd64"), "x86_64", false},   {QStringLiteral("x86_64"), "arm64", false},
  };
  for (const auto& c : cases) {
    const auto d = MacOSStartupDiagnostics::collect(environment(14, c.artifact, QString::fromLatin1(c.process)), kOneGpu);
    EXPECT_EQ(!evaluatePreflight(d).has_value(), c.passes) << c.artifact.toString().toStdString() << " on " << c.process;
  }
  const auto amd = evaluatePreflight(
      MacOSStartupDiagnostics::collect(environment(14, QStringLiteral("amd64"), QStringLiteral("x86_64")), kOneGpu));
  ASSERT_TRUE(amd);
  EXPECT_EQ(amd->title, "安装包架构不匹配");
  EXPECT_EQ(amd->messageLines, (QStringList{QStringLiteral("这个安装包是专为 Intel Mac（amd64）准备的。"),
                                            QStringLiteral("但你的处理器是：Intel Mac（x86_64）。"),
                                            QStringLiteral("请下载与你的 Mac 处理器匹配的安装包。")}));
  EXPECT_FALSE(amd->forceStartMessage);
  const auto arm = evaluatePreflight(
      MacOSStartupDiagnostics::collect(environment(14, QStringLiteral("arm64"), QStringLiteral("x86_64")), kOneGpu));
  ASSERT_TRUE(arm);
  EXPECT_EQ(arm->messageLines[0], QStringLiteral("这个安装包是专为 Apple Silicon（arm64）准备的。"));
  EXPECT_EQ(architectureDisplayName(QStringLiteral("riscv64")), "riscv64");
}

TEST(MacOSStartupDiagnostics, MissingVersionsGiveUnknown) {
  BundleInfo bundle;
  EXPECT_EQ(MacOSStartupDiagnostics::appVersionFrom(bundle), "unknown (unknown)");
  bundle.shortVersion = QStringLiteral("1.2");
  bundle.buildVersion = QVariant(7);  // not text
  EXPECT_EQ(MacOSStartupDiagnostics::appVersionFrom(bundle), "1.2 (unknown)");
}

TEST(MacOSStartupDiagnostics, ThisMachineReportsTheSettingAsMacOSVersion) {
  qputenv("QIRVO_MACOS_MAJOR_VERSION", "11");
  const auto env = StartupEnvironment::current();
  qunsetenv("QIRVO_MACOS_MAJOR_VERSION");
  EXPECT_EQ(env.operatingSystemVersion.majorVersion, 11);
  EXPECT_TRUE(env.operatingSystemVersionString.startsWith(QStringLiteral("Version 11.0")));
  qputenv("QIRVO_MACOS_MAJOR_VERSION", "11");
  EXPECT_EQ(env.operatingSystemVersionString, platform::operatingSystemVersionText());  // the crash records' text
  qunsetenv("QIRVO_MACOS_MAJOR_VERSION");
  EXPECT_EQ(env.processArchitecture, buildProcessArchitecture());
  EXPECT_EQ(evaluatePreflight(MacOSStartupDiagnostics::collect(env, kOneGpu))->title, "macOS 版本不兼容");
}

}  // namespace
}  // namespace qirvo::host

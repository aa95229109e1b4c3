#pragma once
// The facts about the machine and the package that decide whether the user
// interface can run, their report text and the three preflight checks.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>
#include <optional>
#include <vector>

#include "host/lib/startup/graphics_device_list.h"

namespace qirvo::host {

// The package's Info.plist values; absent entries stay invalid QVariants.
struct BundleInfo {
  QVariant shortVersion;           // CFBundleShortVersionString
  QVariant buildVersion;           // CFBundleVersion
  QVariant artifactArchitecture;   // QIRVOArtifactArchitecture

  // This build's values (version, build number and package architecture are build settings).
  static BundleInfo current();
};

struct OperatingSystemVersion {
  int majorVersion = 0;
  int minorVersion = 0;
  int patchVersion = 0;
  bool operator==(const OperatingSystemVersion&) const = default;
};

// What collect() reads from the system; current() reads the real one.
struct StartupEnvironment {
  BundleInfo bundle;
  QString operatingSystemVersionString;
  OperatingSystemVersion operatingSystemVersion;
  QString processArchitecture;

  // On Linux the macOS version is the reported major version setting.
  static StartupEnvironment current();
};

// The architecture this executable was built for: "x86_64" or "arm64".
QString buildProcessArchitecture();

struct MacOSStartupDiagnostics {
  QString appVersion;
  QString macOSVersion;
  QString artifactArchitecture;
  QString processArchitecture;
  int metalDeviceCount = 0;
  QString defaultMetalDeviceName;
  QString selectedMetalDeviceName;
  QStringList metalDeviceDescriptions;
  bool hasUsableMetalDevice = false;
  OperatingSystemVersion operatingSystemVersion;

  bool operator==(const MacOSStartupDiagnostics&) const = default;

  static MacOSStartupDiagnostics collect(const StartupEnvironment& environment, const GraphicsDeviceList& devices);
  static MacOSStartupDiagnostics collect();

  QString report() const;

  static QString appVersionFrom(const BundleInfo& bundle);
  static QString artifactArchitectureFrom(const QVariant& value);
  static std::optional<GraphicsDevice> selectMetalDevice(const std::vector<GraphicsDevice>& from,
                                                         const std::optional<GraphicsDevice>& defaultDevice);
  static QString describeMetalDevice(const GraphicsDevice& device);
};

// "Apple Silicon", "Intel Mac", or the name itself.
QString architectureDisplayName(const QString& architecture);

struct PreflightFailure {
  QString title;
  QStringList messageLines;
  std::optional<QString> forceStartMessage;  // the graphics check only
  bool operator==(const PreflightFailure&) const = default;
};

// The first failing check, or nothing when all pass.
std::optional<PreflightFailure> evaluatePreflight(const MacOSStartupDiagnostics& diagnostics);

}  // namespace qirvo::host

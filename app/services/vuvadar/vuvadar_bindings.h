#pragma once
// One opened native HTTP library and its entry points, bound by name. The
// library is found once, by absolute path, when the service starts; workers open
// that same path again and never re-evaluate the environment.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include "httplib/include/corvel/corvel.h"

namespace qirvo::services {

// The library's file name on this platform; the build puts it beside the executable.
inline constexpr const char* kVuvaDarLibraryFile = "libcorvel.so";
// A test seam (test_seams.h): the library's path in place of the file beside the executable.
inline constexpr const char* kVuvaDarPathVariable = "QIRVO_VUVADAR_PATH";

// The executable's directory (the resolved path of the running program).
QString vuvaDarExecutableDirectory();
// The test seam's path when set, else the file beside the executable;
// absolute, whether or not it exists.
QString vuvaDarLibraryPath();
// Whether the file vuvaDarLibraryPath() names exists; false on any error.
bool isVuvaDarAvailable();

class VuvaDarBindings {
 public:
  // Opens the library at the absolute path; throws std::runtime_error when it cannot.
  explicit VuvaDarBindings(const QString& absolutePath);

  // Names of the required exports the library lacks, in a fixed order.
  QStringList missingRequiredSymbols() const;
  QString capabilitiesText() const;
  // None when the library has no vuvadar_bridge_enabled.
  std::optional<bool> bridgeEnabled() const;
  void freeNativeString(char* text) const;
  // Copies a library text and releases it.
  QString take(char* text) const;
  QByteArray takeUtf8(char* text) const;
  // One blocking vuvadar_set_httpdns_config; none when the library lacks it.
  std::optional<QString> setHttpdnsConfigSync(const QString& sealed) const;

  char* (*request_sync)(const char*) = nullptr;
  char* (*download_to_file)(const char*) = nullptr;
  int (*cancel)(const char*) = nullptr;
  int (*cancel_all)() = nullptr;
  void (*set_proxy)(const char*) = nullptr;
  void (*free_string)(char*) = nullptr;
  // Optional: null when the library lacks them.
  void (*set_log_listener)(vuvadar_callback) = nullptr;
  char* (*set_httpdns_config)(const char*) = nullptr;
  char* (*get_httpdns_status)() = nullptr;
  int (*bridge_enabled)() = nullptr;

 private:
  void* handle_ = nullptr;  // never closed: the library's threads may outlive us
};

}  // namespace qirvo::services

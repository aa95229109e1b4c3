#include "app/services/vuvadar/vuvadar_bindings.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <stdexcept>

#include "app/shell/settings/test_seams.h"

namespace qirvo::services {
namespace {

template <typename Fn>
void bind(void* handle, Fn& slot, const char* name) {
  slot = reinterpret_cast<Fn>(dlsym(handle, name));
}

}  // namespace

QString vuvaDarExecutableDirectory() {
  const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  if (!exe.isEmpty()) return QFileInfo(exe).absolutePath();
  return QCoreApplication::applicationDirPath();
}

QString vuvaDarLibraryPath() {
  if (const std::optional<QString> seam = platform::testSeam(kVuvaDarPathVariable))
    return QFileInfo(*seam).absoluteFilePath();
  return QDir(vuvaDarExecutableDirectory()).absoluteFilePath(QString::fromLatin1(kVuvaDarLibraryFile));
}

bool isVuvaDarAvailable() {
  try {
    return QFileInfo(vuvaDarLibraryPath()).isFile();
  } catch (...) {
    return false;
  }
}

VuvaDarBindings::VuvaDarBindings(const QString& absolutePath) {
  handle_ = dlopen(QFile::encodeName(absolutePath).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    throw std::runtime_error(std::string("cannot open the native library: ") + (why ? why : "unknown error"));
  }
  bind(handle_, set_proxy, "vuvadar_set_proxy");
  bind(handle_, request_sync, "vuvadar_request_sync");
  bind(handle_, download_to_file, "vuvadar_download_to_file");
  bind(handle_, cancel, "vuvadar_cancel");
  bind(handle_, cancel_all, "vuvadar_cancel_all");
  bind(handle_, free_string, "vuvadar_free_string");
  bind(handle_, set_log_listener, "vuvadar_set_log_listener");
  bind(handle_, set_httpdns_config, "vuvadar_set_httpdns_config");
  bind(handle_, get_httpdns_status, "vuvadar_get_httpdns_status");
  bind(handle_, bridge_enabled, "vuvadar_bridge_enabled");
}

QStringList VuvaDarBindings::missingRequiredSymbols() const {
  QStringList missing;
  const std::pair<const char*, bool> required[] = {
      {"vuvadar_set_proxy", set_proxy != nullptr},     {"vuvadar_request_sync", request_sync != nullptr},
      {"vuvadar_download_to_file", download_to_file != nullptr}, {"vuvadar_cancel", cancel != nullptr},
      {"vuvadar_cancel_all", cancel_all != nullptr},   {"vuvadar_free_string", free_string != nullptr}};
  for (const auto& [name, found] : required)
    if (!found) missing << QString::fromLatin1(name);
  return missing;
}

QString VuvaDarBindings::capabilitiesText() const {
  const auto state = [](bool found) { return found ? QStringLiteral("ok") : QStringLiteral("missing"); };
  const QStringList missing = missingRequiredSymbols();
  QStringList required;
  for (const char* name : {"vuvadar_set_proxy", "vuvadar_request_sync", "vuvadar_download_to_file", "vuvadar_cancel",
                           "vuvadar_cancel_all", "vuvadar_free_string"})
    required << QString::fromLatin1(name) + "=" + state(!missing.contains(QString::fromLatin1(name)));
  const QStringList optional{"vuvadar_set_log_listener=" + state(set_log_listener != nullptr),
                             "vuvadar_set_httpdns_config=" + state(set_httpdns_config != nullptr),
                             "vuvadar_get_httpdns_status=" + state(get_httpdns_status != nullptr)};
  return "required[" + required.join(", ") + "] optional[" + optional.join(", ") + "]";
}

std::optional<bool> VuvaDarBindings::bridgeEnabled() const {
  if (!bridge_enabled) return std::nullopt;
  return bridge_enabled() == 1;
}

void VuvaDarBindings::freeNativeString(char* text) const {
  if (text && free_string) free_string(text);
}

QString VuvaDarBindings::take(char* text) const {
  QString copy = text ? QString::fromUtf8(text) : QString();
  freeNativeString(text);
  return copy;
}

QByteArray VuvaDarBindings::takeUtf8(char* text) const {
  QByteArray copy = text ? QByteArray(text) : QByteArray();
  freeNativeString(text);
  return copy;
}

std::optional<QString> VuvaDarBindings::setHttpdnsConfigSync(const QString& sealed) const {
  if (!set_httpdns_config) return std::nullopt;
  const QByteArray in = sealed.toUtf8();
  return take(set_httpdns_config(in.constData()));
}

}  // namespace qirvo::services

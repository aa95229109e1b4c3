#include "app/network/dns/mac_dns_records.h"

#include <stdexcept>

namespace qirvo::network {

using records::Json;

namespace {

std::string quoted(const QString& text) { return Json(text.toStdString()).dump(); }

void appendList(std::string& out, const QStringList& list) {
  out += '[';
  for (qsizetype i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    out += quoted(list[i]);
  }
  out += ']';
}

QStringList textItems(const Json& array) {
  QStringList out;
  for (const Json& item : array)
    if (item.is_string()) out << QString::fromStdString(item.get<std::string>());
  return out;
}

// A member's text form: a text as it is, anything else as its JSON, absent empty.
std::string textForm(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

bool isTrue(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

const Json* member(const Json& object, const char* key, Json::value_t type) {
  const auto it = object.find(key);
  if (it == object.end() || it->type() != type) return nullptr;
  return &*it;
}

QString listText(const QStringList& list) { return list.isEmpty() ? QStringLiteral("(自动)") : list.join(", "); }

}  // namespace

std::string MacDnsLease::toJsonText() const {
  std::string out = "{\"serviceName\":" + quoted(serviceName) + ",\"device\":" + quoted(device) + ",\"restoreDns\":";
  appendList(out, restoreDns);
  out += ",\"lastUserDns\":";
  if (lastUserDns)
    appendList(out, *lastUserDns);
  else
    out += "null";
  out += ",\"nativeResolverDns\":";
  appendList(out, nativeResolverDns);
  out += ",\"appliedDns\":" + quoted(appliedDns);
  out += std::string(",\"pendingRestore\":") + (pendingRestore ? "true" : "false");
  out += ",\"updatedAt\":" + Json(updatedAt.toIso8601()).dump();
  out += std::string(",\"skipped\":") + (skipped ? "true" : "false");
  if (restoreUnknown) out += ",\"restoreUnknown\":true";
  out += "}";
  return out;
}

std::optional<MacDnsLease> MacDnsLease::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  const Json* service = member(json, "serviceName", Json::value_t::string);
  const Json* device = member(json, "device", Json::value_t::string);
  const Json* applied = member(json, "appliedDns", Json::value_t::string);
  const Json* restore = member(json, "restoreDns", Json::value_t::array);
  const Json* native = member(json, "nativeResolverDns", Json::value_t::array);
  if (!service || !device || !applied || !restore || !native) return std::nullopt;
  const auto updatedAt = state::IsoDateTime::parse(textForm(json, "updatedAt"));
  if (!updatedAt) return std::nullopt;
  MacDnsLease lease;
  lease.serviceName = QString::fromStdString(service->get<std::string>());
  lease.device = QString::fromStdString(device->get<std::string>());
  lease.restoreDns = textItems(*restore);
  if (const Json* user = member(json, "lastUserDns", Json::value_t::array)) lease.lastUserDns = textItems(*user);
  lease.nativeResolverDns = textItems(*native);
  lease.appliedDns = QString::fromStdString(applied->get<std::string>());
  lease.pendingRestore = isTrue(json, "pendingRestore");
  lease.updatedAt = *updatedAt;
  lease.skipped = isTrue(json, "skipped");
  lease.restoreUnknown = isTrue(json, "restoreUnknown");
  return lease;
}

std::string macDnsLeasesToJsonText(const QList<MacDnsLease>& leases) {
  std::string out = "[";
  for (qsizetype i = 0; i < leases.size(); ++i) {
    if (i) out += ',';
    out += leases[i].toJsonText();
  }
  return out + "]";
}

QList<MacDnsLease> macDnsLeasesFromJsonText(const std::string& text) {
  Json parsed;
  try {
    parsed = Json::parse(text);
  } catch (const Json::exception& e) {
    throw std::runtime_error(e.what());
  }
  QList<MacDnsLease> out;
  if (!parsed.is_array()) return out;
  for (const Json& element : parsed)
    if (auto lease = MacDnsLease::fromJson(element)) out << std::move(*lease);
  return out;
}

QString formatDnsList(const QStringList& list) { return "[" + list.join(", ") + "]"; }

QString formatDnsRecoveryFailure(const std::optional<MacDnsRestoreFailure>& failure) {
  const QString headline = QStringLiteral("macOS DNS 残留恢复失败，启动已暂停");
  if (!failure) return headline;
  QStringList lines{headline, QStringLiteral("网络服务：") + failure->serviceName,
                    QStringLiteral("当前 DNS：") + listText(failure->currentDns),
                    QStringLiteral("恢复目标：") + listText(failure->targetDns)};
  if (failure->hasDetails()) {
    QString line = QStringLiteral("系统错误：") + failure->error.value_or(QString());
    if (failure->exitCode) line += QStringLiteral("（networksetup 退出码 %1）").arg(*failure->exitCode);
    lines << line;
    const QString output = failure->stderrText.value_or(QString()).trimmed();
    if (!output.isEmpty()) lines << QStringLiteral("networksetup 输出：") + output;
  }
  return lines.join('\n');
}

}  // namespace qirvo::network

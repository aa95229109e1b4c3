#include "app/services/vuvadar/vuvadar_records.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace qirvo::services {
namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString& s) { return s.toStdString(); }
QString text(const Json& j) { return QString::fromStdString(j.get<std::string>()); }

Json parseObject(const QString& body) {
  Json j = Json::parse(body.toStdString(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) throw std::runtime_error("answer is not a JSON object");
  return j;
}

std::optional<QString> optionalText(const Json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::runtime_error(std::string("member '") + key + "' is not a text");
  return text(*it);
}

int statusOf(const Json& j) {
  const auto it = j.find("statusCode");
  if (it == j.end() || it->is_null()) return -1;
  if (!it->is_number_integer()) throw std::runtime_error("member 'statusCode' is not an integer");
  return it->get<int>();
}

std::optional<QMap<QString, QString>> headersOf(const Json& j) {
  const auto it = j.find("headers");
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_object()) throw std::runtime_error("member 'headers' is not an object");
  QMap<QString, QString> out;
  for (const auto& [k, v] : it->items()) {
    if (!v.is_string()) throw std::runtime_error("header '" + k + "' is not a text");
    out.insert(QString::fromStdString(k), text(v));
  }
  return out;
}

}  // namespace

QString VuvaDarHttpRequest::toJson() const {
  Json j = Json::object();
  if (id) j["id"] = utf8(*id);
  j["method"] = utf8(method);
  j["url"] = utf8(url);
  if (proxyUrl) j["proxyUrl"] = utf8(*proxyUrl);
  Json h = Json::object();
  for (auto it = headers.begin(); it != headers.end(); ++it) h[utf8(it.key())] = utf8(it.value());
  j["headers"] = h;
  if (body) j["body"] = utf8(*body);
  if (timeoutSeconds) j["timeout"] = *timeoutSeconds;
  j["skipVerify"] = false;
  return QString::fromStdString(j.dump());
}

VuvaDarHttpResponse VuvaDarHttpResponse::fromJson(const QString& body) {
  const Json j = parseObject(body);
  optionalText(j, "id");
  return {statusOf(j), headersOf(j), optionalText(j, "body"), optionalText(j, "error")};
}

QString FileDownloadRequest::toJson() const {
  Json j = Json::object();
  j["url"] = utf8(url);
  j["outPath"] = utf8(outPath);
  if (proxyUrl) j["proxyUrl"] = utf8(*proxyUrl);
  j["headers"] = Json{{"accept", "*/*"}};
  if (timeoutSeconds) j["timeout"] = *timeoutSeconds;
  j["skipVerify"] = false;
  return QString::fromStdString(j.dump());
}

FileDownloadResponse FileDownloadResponse::fromJson(const QString& body) {
  const Json j = parseObject(body);
  headersOf(j);
  FileDownloadResponse r;
  r.statusCode = statusOf(j);
  if (const auto it = j.find("bytesWritten"); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer()) throw std::runtime_error("member 'bytesWritten' is not an integer");
    r.bytesWritten = it->get<qint64>();
  }
  r.sha256 = optionalText(j, "sha256").value_or(QString());
  r.error = optionalText(j, "error");
  return r;
}

HttpdnsApplyResult HttpdnsApplyResult::fromJson(const QString& body) {
  const Json j = parseObject(body);
  HttpdnsApplyResult r;
  if (const auto it = j.find("ok"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) throw std::runtime_error("member 'ok' is not a bool");
    r.ok = it->get<bool>();
  }
  r.error = optionalText(j, "error");
  return r;
}

}  // namespace qirvo::services

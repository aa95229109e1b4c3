#pragma once
// The records the service exchanges with the native library, as JSON texts.
#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>
#include <optional>

namespace qirvo::services {

struct VuvaDarHttpRequest {
  std::optional<QString> id;
  QString method = QStringLiteral("GET");
  QString url;
  std::optional<QString> proxyUrl;
  QMap<QString, QString> headers;
  std::optional<QString> body;
  std::optional<int> timeoutSeconds;  // absent: the library's own limit
  QString toJson() const;
  QByteArray toJsonUtf8() const;  // the same text as UTF-8
};

struct VuvaDarHttpResponse {
  int statusCode = -1;
  std::optional<QMap<QString, QString>> headers;
  std::optional<QString> body;
  std::optional<QString> error;
  // Throws std::runtime_error on a member of the wrong type.
  static VuvaDarHttpResponse fromJson(const QString& text);
  static VuvaDarHttpResponse fromJsonUtf8(QByteArrayView text);
  static VuvaDarHttpResponse failure(const QString& error) { return {-1, std::nullopt, std::nullopt, error}; }
};

struct FileDownloadRequest {
  QString url;
  QString outPath;
  std::optional<QString> proxyUrl;
  // Whole seconds for the whole download; absent: the library's 10 s.
  std::optional<int> timeoutSeconds;
  QString toJson() const;
  QByteArray toJsonUtf8() const;
};

struct FileDownloadResponse {
  int statusCode = -1;
  qint64 bytesWritten = 0;
  QString sha256;
  std::optional<QString> error;
  static FileDownloadResponse fromJson(const QString& text);
  static FileDownloadResponse fromJsonUtf8(QByteArrayView text);
  static FileDownloadResponse failure(const QString& error) { return {-1, 0, QString(), error}; }
};

// The library's answer to an HTTPDNS configuration.
struct HttpdnsApplyResult {
  bool ok = false;
  std::optional<QString> error;
  static HttpdnsApplyResult fromJson(const QString& text);
};

}  // namespace qirvo::services

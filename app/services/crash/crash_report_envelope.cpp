/*
 * Builds the bytes of a Sentry envelope: one header line, then for each item a header line, its
 * payload and a newline. CrashEnvelope's constructor writes the opening header, so it precedes
 * items, and addJsonItem and addAttachment both go through addItem, which sets the length.
 * crashReportEventJson makes an event payload for a caller to add, while crashReportLogEnvelope
 * builds a whole envelope holding a batch of logs. Nothing is sent from here.
 */
#include "app/services/crash/crash_report_envelope.h"

#include <QDateTime>
#include <QStringList>
#include <QUuid>

#include "qirvo/build_secrets.h"

namespace qirvo::shell {

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

QByteArray dumped(const records::Json& json) {
  // Indent -1 keeps the JSON on one line, which the headers need because a newline ends them. The
  // replace handler substitutes invalid UTF-8 instead of throwing, so a damaged text cannot stop a
  // report.
  return QByteArray::fromStdString(json.dump(-1, ' ', false, records::Json::error_handler_t::replace));
}

records::Json breadcrumbJson(const CrashReportBreadcrumb& b) {
  records::Json j = records::Json::object();
  j["timestamp"] = utf8(crashReportTimeText(b.time));
  j["message"] = utf8(b.message);
  if (!b.category.isEmpty()) j["category"] = utf8(b.category);
  j["type"] = utf8(b.type);
  j["level"] = utf8(b.level);
  return j;
}

// The service wants frames oldest call first; a stack text lists the newest first.
records::Json stackTraceJson(const QString& text) {
  records::Json frames = records::Json::array();
  QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // Walks backwards, so "inner\nouter" yields the frames outer, inner. SkipEmptyParts drops only
  // truly empty lines; those holding just blanks are caught after trimming.
  for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
    const QString line = it->trimmed();
    if (!line.isEmpty()) frames.push_back({{"function", utf8(line)}});
  }
  return {{"frames", std::move(frames)}};
}

const char* logLevelName(CrashReportLogLevel level) {
  switch (level) {
    case CrashReportLogLevel::trace: return "trace";
    case CrashReportLogLevel::debug: return "debug";
    case CrashReportLogLevel::info: return "info";
    case CrashReportLogLevel::warn: return "warn";
    case CrashReportLogLevel::error: return "error";
    case CrashReportLogLevel::fatal: return "fatal";
  }
  // Reached only by a value outside the named levels, for example one cast from an integer.
  return "info";
}

}  // namespace

QString crashReportTimeText(std::chrono::system_clock::time_point time) {
  // Anything below a millisecond is cut off, not rounded: 1.2349 s becomes 1234 ms. The UTC spec
  // makes the text end in Z.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

double crashReportEpochSeconds(std::chrono::system_clock::time_point time) {
  // 1.5 s is 1500000 microseconds and gives 1.5. A present-day count, around 1.7e15, is below
  // 2^53, so it converts to double exactly before the division.
  return double(std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count()) / 1e6;
}

CrashEnvelope::CrashEnvelope(const QString& eventId, const QString& dsn, std::chrono::system_clock::time_point sentAt) {
  records::Json header = records::Json::object();
  // The id is left out when empty, as for log batches, which belong to no single event.
  if (!eventId.isEmpty()) header["event_id"] = utf8(eventId);
  header["dsn"] = utf8(dsn);
  header["sent_at"] = utf8(crashReportTimeText(sentAt));
  header["sdk"] = {{"name", "qirvo.crash"}, {"version", std::string(build::appVersion())}};
  bytes_ = dumped(header);
  bytes_.append('\n');
}

void CrashEnvelope::addItem(records::Json header, const QByteArray& payload) {
  // Counts bytes, not characters, and leaves out the newline appended after the payload. A reader
  // goes by this length, so a payload may itself contain newlines. Being set last, it replaces a
  // "length" given by the caller.
  header["length"] = payload.size();
  bytes_.append(dumped(header));
  bytes_.append('\n');
  bytes_.append(payload);
  bytes_.append('\n');
}

void CrashEnvelope::addJsonItem(const char* type, const records::Json& payload, records::Json extraHeader) {
  records::Json header = records::Json::object();
  header["type"] = type;
  // Merged after "type", so an extra member of the same name would override it.
  for (auto& [k, v] : extraHeader.items()) header[k] = v;
  addItem(std::move(header), dumped(payload));
}

void CrashEnvelope::addAttachment(const CrashReportAttachment& attachment) {
  records::Json header = records::Json::object();
  header["type"] = "attachment";
  header["filename"] = utf8(attachment.fileName);
  header["content_type"] = utf8(attachment.contentType);
  header["attachment_type"] = utf8(attachment.attachmentType);
  // The bytes go in as they are, without the UTF-8 replacement that dumped applies, so binary
  // content is kept intact.
  addItem(std::move(header), attachment.bytes);
}

records::Json crashReportEventJson(const CrashReportEvent& event, const QString& release, const QString& dist,
                                   std::chrono::system_clock::time_point capturedAt) {
  records::Json j = records::Json::object();
  j["event_id"] = utf8(event.eventId);
  // The event's own time wins; capturedAt fills in only when it has none.
  j["timestamp"] = utf8(crashReportTimeText(event.time.value_or(capturedAt)));
  j["platform"] = "native";
  j["level"] = utf8(event.level.isEmpty() ? QStringLiteral("error") : event.level);
  if (!event.logger.isEmpty()) j["logger"] = utf8(event.logger);
  // The double braces make an object with one member. Single braces around two strings would be
  // read as a two-element array.
  if (!event.message.isEmpty()) j["message"] = {{"formatted", utf8(event.message)}};
  if (!event.fingerprint.isEmpty()) {
    records::Json fp = records::Json::array();
    for (const auto& f : event.fingerprint) fp.push_back(utf8(f));
    j["fingerprint"] = std::move(fp);
  }
  if (!release.isEmpty()) j["release"] = utf8(release);
  if (!dist.isEmpty()) j["dist"] = utf8(dist);
  if (!event.tags.empty()) {
    records::Json tags = records::Json::object();
    for (const auto& [k, v] : event.tags) tags[utf8(k)] = utf8(v);
    j["tags"] = std::move(tags);
  }
  if (!event.userId.isEmpty()) j["user"] = {{"id", utf8(event.userId)}};
  // Contexts that are not an object, or are empty, are dropped rather than sent in a shape the
  // event does not use.
  if (event.contexts.is_object() && !event.contexts.empty()) j["contexts"] = event.contexts;
  if (!event.breadcrumbs.empty()) {
    records::Json values = records::Json::array();
    for (const auto& b : event.breadcrumbs) values.push_back(breadcrumbJson(b));
    j["breadcrumbs"] = {{"values", std::move(values)}};
  }
  if (!event.exceptions.empty()) {
    records::Json values = records::Json::array();
    for (const auto& e : event.exceptions) {
      records::Json x = {{"type", utf8(e.type)}, {"value", utf8(e.value)}};
      // A blank stack text gives no "stacktrace" member at all, instead of one with an empty frame
      // list.
      if (!e.stackTrace.trimmed().isEmpty()) x["stacktrace"] = stackTraceJson(e.stackTrace);
      values.push_back(std::move(x));
    }
    j["exception"] = {{"values", std::move(values)}};
  }
  return j;
}

QByteArray crashReportLogEnvelope(const std::vector<CrashReportPendingLog>& logs, const QString& dsn,
                                  const QString& release,
                                  const std::vector<std::pair<QString, QString>>& attributes,
                                  std::chrono::system_clock::time_point sentAt) {
  // Created on the first call and kept for the life of the process, so log batches sent by one run
  // share a trace id. Id128 gives 32 hex digits without braces or dashes.
  static const std::string traceId = QUuid::createUuid().toString(QUuid::Id128).toStdString();
  records::Json items = records::Json::array();
  for (const CrashReportPendingLog& log : logs) {
    records::Json attrs = records::Json::object();
    if (!release.isEmpty()) attrs["sentry.release"] = {{"value", release.toStdString()}, {"type", "string"}};
    for (const auto& [k, v] : attributes) attrs[k.toStdString()] = {{"value", v.toStdString()}, {"type", "string"}};
    // Written last, so a record's integer attribute replaces a shared one with the same key.
    for (const auto& [k, v] : log.record.integerAttributes) attrs[k.toStdString()] = {{"value", v}, {"type", "integer"}};
    items.push_back({{"timestamp", crashReportEpochSeconds(log.time)},
                     {"trace_id", traceId},
                     {"level", logLevelName(log.record.level)},
                     {"body", log.record.body.toStdString()},
                     {"attributes", std::move(attrs)}});
  }
  CrashEnvelope envelope(QString(), dsn, sentAt);
  // Taken before items is moved into the payload; reading the size afterwards could give 0.
  const auto count = items.size();
  envelope.addJsonItem("log", {{"items", std::move(items)}},
                       {{"item_count", count}, {"content_type", "application/vnd.sentry.items.log+json"}});
  return envelope.bytes();
}

}  // namespace qirvo::shell

#include "app/services/vuvadar/vuvadar_records.h"

#include <nlohmann/json.hpp>
#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qirvo::services {
namespace {

using Json = nlohmann::ordered_json;

QString text(const Json& j) {
  const auto& s = j.get_ref<const std::string&>();
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

Json parseObject(QByteArrayView body) {
  Json j = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) throw std::runtime_error("answer is not a JSON object");
  return j;
}

// The records' JSON texts, written straight as UTF-8: member order as given,
// no spaces, texts escaped as the JSON library's compact dump escapes them.
class JsonWriter {
 public:
  explicit JsonWriter(qsizetype reserve) { out_.reserve(reserve); }
  void key(const char* name) {
    out_ += first_ ? '{' : ',';
    first_ = false;
    out_ += '"';
    out_ += name;
    out_ += "\":";
  }
  void text(const char* name, const QString& value) {
    key(name);
    string(value);
  }
  void number(const char* name, int value) {
    key(name);
    out_ += QByteArray::number(value);
  }
  void boolean(const char* name, bool value) {
    key(name);
    out_ += value ? "true" : "false";
  }
  void headers(const char* name, const QMap<QString, QString>& values) {
    key(name);
    if (values.isEmpty()) {
      out_ += "{}";
      return;
    }
    char open = '{';
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
      out_ += open;
      open = ',';
      string(it.key());
      out_ += ':';
      string(it.value());
    }
    out_ += '}';
  }
  void object(const char* name, const char* rawJson) {
    key(name);
    out_ += rawJson;
  }
  QByteArray finish() {
    out_ += first_ ? "{}" : "}";
    return std::move(out_);
  }

 private:
  void string(const QString& value) {
    out_ += '"';
    bool ascii = true;
    for (const QChar c : value) ascii = ascii && c.unicode() < 0x80;
    if (ascii) {
      for (const QChar c : value) escaped(static_cast<unsigned char>(c.unicode()));
    } else {
      for (const char c : value.toUtf8()) escaped(static_cast<unsigned char>(c));
    }
    out_ += '"';
  }

  void escaped(unsigned char c) {
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        if (c < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
          out_.append(escape, sizeof escape);
        } else {
          out_ += static_cast<char>(c);
        }
    }
  }

  QByteArray out_;
  bool first_ = true;
};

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

// The library's answer to a request, read in one pass without building the
// whole document: the members the record takes, checked afterwards in the same
// order and with the same texts as a document would be. A member given twice
// counts with its last value, as in a parsed document.
class ResponseReader final : public nlohmann::json_sax<Json> {
 public:
  enum class Kind { absent, null, text, integer, object, other };
  struct Member {
    Kind kind = Kind::absent;
    std::string text;
    number_integer_t integer = 0;
  };
  Member id, statusCode, body, error, headers;
  std::vector<std::pair<std::string, Member>> headerValues;  // document order, last value of a name

  bool null() override { return scalar(Kind::null); }
  bool boolean(bool) override { return scalar(Kind::other); }
  bool number_integer(number_integer_t v) override { return integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return integer(static_cast<number_integer_t>(v)); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::other); }
  // Texts and names are copied, not moved: the parser keeps its buffer for the next one.
  bool string(string_t& v) override {
    if (Member* m = slot()) {
      m->kind = Kind::text;
      m->text = v;
    }
    return true;
  }
  bool binary(binary_t&) override { return scalar(Kind::other); }
  bool start_object(std::size_t) override { return nest(Kind::object); }
  bool start_array(std::size_t) override { return nest(Kind::other); }
  bool end_object() override { return leave(); }
  bool end_array() override { return leave(); }
  bool key(string_t& name) override {
    if (depth_ == 1) {
      member_ = name == "id"           ? &id
                : name == "statusCode" ? &statusCode
                : name == "body"       ? &body
                : name == "error"      ? &error
                : name == "headers"    ? &headers
                                       : nullptr;
      if (member_) *member_ = Member{};
      inHeaders_ = false;
    } else if (depth_ == 2 && inHeaders_) {
      const auto same = std::find_if(headerValues.begin(), headerValues.end(),
                                     [&name](const auto& entry) { return entry.first == name; });
      header_ = same != headerValues.end() ? &same->second : &headerValues.emplace_back(name, Member{}).second;
      *header_ = Member{};
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool isObject() const { return topObject_; }

 private:
  // Where a value at the current place goes; none for values nobody reads.
  Member* slot() {
    if (depth_ == 1) return member_;
    if (depth_ == 2 && inHeaders_) return header_;
    return nullptr;
  }
  bool scalar(Kind kind) {
    if (Member* m = slot()) m->kind = kind;
    return true;
  }
  bool integer(number_integer_t v) {
    if (Member* m = slot()) {
      m->kind = Kind::integer;
      m->integer = v;
    }
    return true;
  }
  bool nest(Kind kind) {
    if (depth_ == 0) {
      topObject_ = kind == Kind::object;
    } else if (Member* m = slot()) {
      m->kind = kind;
      if (depth_ == 1 && m == &headers) {
        headerValues.clear();
        headerValues.reserve(8);
        inHeaders_ = kind == Kind::object;
      }
    }
    ++depth_;
    return true;
  }
  bool leave() {
    --depth_;
    if (depth_ == 1) inHeaders_ = false;
    return true;
  }

  int depth_ = 0;
  bool topObject_ = false;
  bool inHeaders_ = false;
  Member* member_ = nullptr;
  Member* header_ = nullptr;
};

QString textOf(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

std::optional<QString> optionalText(const ResponseReader::Member& m, const char* key) {
  using Kind = ResponseReader::Kind;
  if (m.kind == Kind::absent || m.kind == Kind::null) return std::nullopt;
  if (m.kind != Kind::text) throw std::runtime_error(std::string("member '") + key + "' is not a text");
  return textOf(m.text);
}

}  // namespace

QString VuvaDarHttpRequest::toJson() const { return QString::fromUtf8(toJsonUtf8()); }

QByteArray VuvaDarHttpRequest::toJsonUtf8() const {
  JsonWriter j(256 + url.size() + (body ? body->size() : 0));
  if (id) j.text("id", *id);
  j.text("method", method);
  j.text("url", url);
  if (proxyUrl) j.text("proxyUrl", *proxyUrl);
  j.headers("headers", headers);
  if (body) j.text("body", *body);
  if (timeoutSeconds) j.number("timeout", *timeoutSeconds);
  j.boolean("skipVerify", false);
  return j.finish();
}

VuvaDarHttpResponse VuvaDarHttpResponse::fromJson(const QString& body) { return fromJsonUtf8(body.toUtf8()); }

VuvaDarHttpResponse VuvaDarHttpResponse::fromJsonUtf8(QByteArrayView text) {
  using Kind = ResponseReader::Kind;
  ResponseReader r;
  if (!Json::sax_parse(text.begin(), text.end(), &r) || !r.isObject())
    throw std::runtime_error("answer is not a JSON object");
  optionalText(r.id, "id");
  VuvaDarHttpResponse response;
  if (r.statusCode.kind != Kind::absent && r.statusCode.kind != Kind::null) {
    if (r.statusCode.kind != Kind::integer) throw std::runtime_error("member 'statusCode' is not an integer");
    response.statusCode = static_cast<int>(r.statusCode.integer);
  }
  if (r.headers.kind != Kind::absent && r.headers.kind != Kind::null) {
    if (r.headers.kind != Kind::object) throw std::runtime_error("member 'headers' is not an object");
    QMap<QString, QString> headers;
    for (const auto& [name, value] : r.headerValues) {
      if (value.kind != Kind::text) throw std::runtime_error("header '" + name + "' is not a text");
      headers.insert(textOf(name), textOf(value.text));
    }
    response.headers = std::move(headers);
  }
  response.body = optionalText(r.body, "body");
  response.error = optionalText(r.error, "error");
  return response;
}

QString FileDownloadRequest::toJson() const { return QString::fromUtf8(toJsonUtf8()); }

QByteArray FileDownloadRequest::toJsonUtf8() const {
  JsonWriter j(128 + url.size() + outPath.size());
  j.text("url", url);
  j.text("outPath", outPath);
  if (proxyUrl) j.text("proxyUrl", *proxyUrl);
  j.object("headers", R"({"accept":"*/*"})");
  if (timeoutSeconds) j.number("timeout", *timeoutSeconds);
  j.boolean("skipVerify", false);
  return j.finish();
}

FileDownloadResponse FileDownloadResponse::fromJson(const QString& body) { return fromJsonUtf8(body.toUtf8()); }

FileDownloadResponse FileDownloadResponse::fromJsonUtf8(QByteArrayView body) {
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
  const Json j = parseObject(body.toUtf8());
  HttpdnsApplyResult r;
  if (const auto it = j.find("ok"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) throw std::runtime_error("member 'ok' is not a bool");
    r.ok = it->get<bool>();
  }
  r.error = optionalText(j, "error");
  return r;
}

}  // namespace qirvo::services

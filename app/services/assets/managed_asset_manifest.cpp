/*
 * Turns manifest JSON into checked structs and back, then works out which entries apply and where
 * an asset is fetched from. Parsing runs from ManagedAssetManifest::fromJson through
 * managedAssetEntryFromJson to the small member readers, and a malformed member ends it with
 * AssetFormatError. fromJson checks form, while validate checks the schema version and that files
 * are listed, so a caller needs both before using the result. toJson writes members in a fixed
 * order, which lets two manifests be compared as text. The functions share no state.
 */
#include "app/services/assets/managed_asset_manifest.h"

#include <QDir>
#include <QHostAddress>
#include <QStringList>

#include <algorithm>
#include <openssl/evp.h>

namespace qirvo::services {

using Json = nlohmann::ordered_json;

namespace {

[[noreturn]] void formatError(const std::string& text) { throw AssetFormatError(text); }

std::string member(const std::string& name) { return "manifest." + name; }

int requireInt(const Json& json, const char* name) {
  const auto it = json.find(name);
  if (it == json.end() || !it->is_number_integer()) formatError(member(name) + " must be an int");
  return it->get<int>();
}

std::int64_t requireInt64(const Json& json, const char* name) {
  const auto it = json.find(name);
  if (it == json.end() || !it->is_number_integer()) formatError(member(name) + " must be an int");
  return it->get<std::int64_t>();
}

std::string requireNonEmpty(const Json& json, const char* name) {
  const auto it = json.find(name);
  // The type test must come first: get_ref on a value that is not a string throws the JSON
  // library's own error, not AssetFormatError.
  if (it == json.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    formatError(member(name) + " must be a non-empty string");
  return it->get<std::string>();
}

// Absent or null: none.
std::optional<std::string> optionalString(const Json& json, const char* name) {
  const auto it = json.find(name);
  if (it == json.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) formatError(member(name) + " must be a string");
  return it->get<std::string>();
}

std::vector<std::string> optionalNames(const Json& json, const char* name) {
  const auto it = json.find(name);
  // Absent, null and [] all give an empty vector, which entriesForPlatform reads as no
  // restriction.
  if (it == json.end() || it->is_null()) return {};
  if (!it->is_array()) formatError(member(name) + " must be a list of strings");
  std::vector<std::string> out;
  for (const Json& item : *it) {
    if (!item.is_string() || item.get_ref<const std::string&>().empty())
      formatError(member(name) + " must be a list of non-empty strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string absoluteUrl(const std::string& value) {
  const QUrl url(QString::fromStdString(value), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
    formatError("manifest.files[].url must be an absolute URL: " + value);
  return value;
}

QDateTime parseInstant(const std::string& text) {
  // A text with an offset is converted to UTC, so 12:00+02:00 becomes 10:00Z. That keeps
  // generatedAt comparable between manifests written in different zones.
  QDateTime t = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
  if (!t.isValid()) formatError("Invalid date format: " + text);
  return t.toUTC();
}

bool isHex64(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

void checkManagedAssetPath(const std::string& path) {
  if (path.empty()) formatError("Managed asset path must not be empty");
  if (path.find('\\') != std::string::npos) formatError("Managed asset path must use forward slashes: " + path);
  // "C:" and "C:/x" count as drive paths, while "a:b" does not. The cast matters because isalpha
  // is undefined for negative char values.
  const bool drive = path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                     (path.size() == 2 || path[2] == '/');
  if (path.front() == '/' || drive) formatError("Managed asset path must be relative: " + path);
  // Comparing with the cleaned path rejects "a//b", "a/./b", "a/" and "a/../b" in one step. A
  // leading "..", as in "../x", survives cleaning unchanged and therefore needs its own test
  // below.
  const std::string normal = QDir::cleanPath(QString::fromStdString(path)).toStdString();
  if (normal != path || path == "." || path == ".." || path.starts_with("../"))
    formatError("Managed asset path must be normalized and stay within the asset root: " + path);
}

void checkManagedAssetSha256(const std::string& sha256) {
  if (!isHex64(sha256)) formatError("Managed asset sha256 must be lowercase hex: " + sha256);
}

ManagedAssetEntry managedAssetEntryFromJson(const Json& json) {
  ManagedAssetEntry e;
  e.path = requireNonEmpty(json, "path");
  checkManagedAssetPath(e.path);
  e.sha256 = requireNonEmpty(json, "sha256");
  checkManagedAssetSha256(e.sha256);
  e.size = requireInt64(json, "size");
  // "url" wins and "urlPath" is read only when "url" is absent or null. Both end up in e.url, so
  // the two spellings give equal entries.
  if (auto url = optionalString(json, "url")) {
    e.url = absoluteUrl(*url);
  } else if (auto urlPath = optionalString(json, "urlPath")) {
    e.url = absoluteUrl(*urlPath);
  }
  e.platforms = optionalNames(json, "platforms");
  e.flavors = optionalNames(json, "flavors");
  return e;
}

Json managedAssetEntryToJson(const ManagedAssetEntry& e) {
  // ordered_json keeps insertion order, so this order is part of the canonical text. Changing it
  // alters what canonical() in the update run produces.
  Json j = {{"path", e.path}, {"sha256", e.sha256}, {"size", e.size}};
  if (!e.url.empty()) j["url"] = e.url;
  if (!e.platforms.empty()) j["platforms"] = e.platforms;
  if (!e.flavors.empty()) j["flavors"] = e.flavors;
  return j;
}

ManagedAssetManifest ManagedAssetManifest::fromJson(const Json& json) {
  ManagedAssetManifest m;
  m.schemaVersion = requireInt(json, "schemaVersion");
  m.generatedAt = parseInstant(requireNonEmpty(json, "generatedAt"));
  m.baseUrl = optionalString(json, "baseUrl");
  // Absent and null mean no base URL, but a present empty string is an error and does not fall
  // back to the manifest's directory.
  if (m.baseUrl && m.baseUrl->empty()) formatError(member("baseUrl") + " must be a string");
  const auto files = json.find("files");
  if (files == json.end() || !files->is_array()) formatError("manifest.files must be a list");
  for (const Json& item : *files) {
    if (!item.is_object()) formatError("manifest.files item must be an object");
    m.files.push_back(managedAssetEntryFromJson(item));
  }
  return m;
}

void ManagedAssetManifest::validate() const {
  // Kept apart from fromJson, which accepts any integer here. decodeManifest calls both in turn.
  if (schemaVersion != 1) formatError("Unsupported manifest schemaVersion: " + std::to_string(schemaVersion));
  if (files.empty()) formatError("Manifest has no files");
}

Json ManagedAssetManifest::toJson() const {
  // Milliseconds are always written, so a time given as 10:00:00Z comes out as 10:00:00.000Z and
  // equal instants give equal text.
  Json j = {{"schemaVersion", schemaVersion}, {"generatedAt", generatedAt.toUTC().toString(Qt::ISODateWithMs).toStdString()}};
  if (baseUrl) j["baseUrl"] = *baseUrl;
  Json list = Json::array();
  for (const auto& e : files) list.push_back(managedAssetEntryToJson(e));
  j["files"] = std::move(list);
  return j;
}

std::string parseManifestSha256(const QString& body) {
  // isHex64 accepts lower case only, so trimming and lowering come first. The body must then be
  // exactly 64 digits: a digest followed by a file name is refused.
  const std::string digest = body.trimmed().toLower().toStdString();
  if (!isHex64(digest)) formatError("Invalid manifest sha256: \"" + body.toStdString() + "\"");
  return digest;
}

std::vector<ManagedAssetEntry> entriesForPlatform(const ManagedAssetManifest& manifest) {
  std::vector<ManagedAssetEntry> out;
  // Manifest order is kept. Only platforms decides here; flavors is carried along but not
  // consulted.
  for (const auto& e : manifest.files)
    if (e.platforms.empty() || std::find(e.platforms.begin(), e.platforms.end(), "macos") != e.platforms.end())
      out.push_back(e);
  return out;
}

std::string sha256OfBytes(const QByteArray& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest returns 1 on success and sets length to 32 for SHA-256, which gives 64 hex digits.
  // Callers compare that text directly with the output of parseManifestSha256, so both must stay
  // lower case.
  if (EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  return QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex().toStdString();
}

void checkAssetSource(const QUrl& url, bool allowLoopbackHttp, const std::string& what) {
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https") && !url.host().isEmpty()) return;
  if (scheme == QLatin1String("http") && allowLoopbackHttp) {
    const QString host = url.host();
    if (host == QLatin1String("localhost") || QHostAddress(host).isLoopback()) return;
  }
  formatError(what + " must be an https URL: " + url.toString().toStdString());
}

QUrl resolveAssetUrl(const ManagedAssetEntry& entry, const ManagedAssetManifest& manifest, const QUrl& manifestUrl) {
  // An entry's own URL bypasses both baseUrl and the manifest's location. It is checked again
  // because an entry need not have come through managedAssetEntryFromJson.
  if (!entry.url.empty()) return QUrl(QString::fromStdString(absoluteUrl(entry.url)), QUrl::StrictMode);
  // Resolving "." drops the last segment: a manifest at /a/manifest.json gives the base /a/.
  QUrl base = manifest.baseUrl && !manifest.baseUrl->empty() ? QUrl(QString::fromStdString(*manifest.baseUrl))
                                                            : manifestUrl.resolved(QUrl(QStringLiteral(".")));
  if (!base.isValid() || base.scheme().isEmpty() || base.host().isEmpty())
    formatError("Assets base URL must be an absolute URL");
  // Without the final slash, resolving would replace the last segment: base /v1 with x.png would
  // give /x.png instead of /v1/x.png.
  if (!base.path().endsWith(QLatin1Char('/'))) base.setPath(base.path() + QLatin1Char('/'));
  // Names may hold "?", "#" or "%": each segment travels encoded, never as URL syntax.
  QByteArrayList segments;
  // Splitting first keeps "/" as the separator, while "a#b.png" becomes "a%23b.png" and a colon in
  // the first segment cannot be taken for a scheme.
  for (const QString& s : QString::fromStdString(entry.path).split(QLatin1Char('/')))
    segments.push_back(QUrl::toPercentEncoding(s));
  return base.resolved(QUrl::fromEncoded(segments.join('/'), QUrl::StrictMode));
}

}  // namespace qirvo::services

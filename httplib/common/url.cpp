#include "httplib/common/url.h"

#include <algorithm>
#include <charconv>
#include <uriparser/Uri.h>

namespace corvel {
namespace {

std::string range(const UriTextRangeA& r) {
  if (!r.first || !r.afterLast) return {};
  return std::string(r.first, static_cast<size_t>(r.afterLast - r.first));
}

void lowerInPlace(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct UriHolder {
  UriUriA uri{};
  bool owned = false;
  ~UriHolder() {
    if (owned) uriFreeUriMembersA(&uri);
  }
};

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
// A path or query character that stands for itself (no escapes).
bool isPlainPathChar(char c) {
  if (isUnreserved(c)) return true;
  switch (c) {
    case '/': case ':': case '@': case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

}  // namespace

// Reads "scheme://host[:port][/path][?query][#fragment]" made of plain
// characters only (letters for the scheme; unreserved characters for the host;
// one to five digits for the port; path, query and fragment characters that
// need no escape, the query and the fragment not empty), which the general
// reader reads the same. Anything else,
// false, and the general reader decides.
bool Url::parsePlain(std::string_view text, Url& out) {
  size_t i = 0;
  while (i < text.size() && isAlpha(text[i])) ++i;
  if (i == 0 || text.substr(i, 3) != "://") return false;
  const size_t schemeEnd = i;
  i += 3;
  const size_t hostAt = i;
  while (i < text.size() && isUnreserved(text[i])) ++i;
  if (i == hostAt) return false;
  const size_t hostEnd = i;
  size_t portAt = i, portEnd = i;
  if (i < text.size() && text[i] == ':') {
    portAt = ++i;
    while (i < text.size() && isDigit(text[i])) ++i;
    portEnd = i;
    if (portEnd == portAt || portEnd - portAt > 5) return false;
  }
  const size_t pathAt = i;
  if (i < text.size() && text[i] == '/')
    while (i < text.size() && isPlainPathChar(text[i])) ++i;
  const size_t pathEnd = i;
  // "?query" or "#fragment" here, of plain characters and not empty: false when
  // it is not so. `at`: where its text starts (here, when there is none).
  const auto plainPart = [&](char lead, size_t& at) {
    at = i;
    if (i == text.size() || text[i] != lead) return true;
    at = ++i;
    while (i < text.size() && (isPlainPathChar(text[i]) || text[i] == '?')) ++i;
    return i != at;
  };
  size_t queryAt = 0, fragmentAt = 0;
  if (!plainPart('?', queryAt)) return false;
  const size_t queryEnd = i;
  if (!plainPart('#', fragmentAt) || i != text.size()) return false;
  int port = 0;
  if (portEnd != portAt) {  // one to five digits; a number too high is the general reader's error
    std::from_chars(text.data() + portAt, text.data() + portEnd, port);
    if (port > 65535) return false;
  }
  // Every member is written: `out` may hold another URL.
  out.scheme_.assign(text.data(), schemeEnd);
  lowerInPlace(out.scheme_);
  out.hasAuthority_ = true;
  out.host_.assign(text.data() + hostAt, hostEnd - hostAt);
  out.port_.assign(text.data() + portAt, portEnd - portAt);
  out.path_.assign(text.data() + pathAt, pathEnd - pathAt);
  out.hasQuery_ = queryAt != pathEnd;
  if (out.hasQuery_) out.query_.assign(text.data() + queryAt, queryEnd - queryAt);
  else out.query_.clear();
  out.hasFragment_ = fragmentAt != queryEnd;
  if (out.hasFragment_) out.fragment_.assign(text.data() + fragmentAt, text.size() - fragmentAt);
  else out.fragment_.clear();
  out.portNumber_ = port;
  out.userInfo_.clear();
  out.hasUserInfo_ = out.ipv6_ = false;
  return true;
}

Result<Url> Url::parse(std::string_view text) {
  Url url;
  if (Error e = parseInto(text, url)) return e;
  return url;
}

Error Url::parseInto(std::string_view text, Url& out) {
  if (parsePlain(text, out)) return {};
  auto general = parseGeneral(text);
  if (!general) return general.error();
  out = std::move(*general);
  return {};
}

Result<Url> Url::parseGeneral(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return Error::make("invalid URL: control character in URL");
  // Parsed in place: the reader keeps to the bounds it is given.
  const char* const first = text.empty() ? "" : text.data();
  UriHolder h;
  const char* errorPos = nullptr;
  const int rc = uriParseSingleUriExA(&h.uri, first, first + text.size(), &errorPos);
  if (rc != URI_SUCCESS) {
    const auto offset = errorPos ? static_cast<size_t>(errorPos - first) : 0;
    return Error::make("invalid URL: syntax error at offset " + std::to_string(offset));
  }
  h.owned = true;
  const UriUriA& u = h.uri;
  Url url;
  url.scheme_ = range(u.scheme);
  lowerInPlace(url.scheme_);
  url.hasAuthority_ = u.hostText.first != nullptr;
  url.hasUserInfo_ = u.userInfo.first != nullptr;
  url.userInfo_ = range(u.userInfo);
  url.host_ = range(u.hostText);
  url.ipv6_ = u.hostData.ip6 != nullptr || (u.hostData.ipFuture.first != nullptr);
  url.port_ = range(u.portText);
  // The path is cut from the validated text itself: liburiparser's ranges of
  // empty segments point at a shared constant, not into the text.
  {
    std::string_view rest(first, text.size());
    if (u.scheme.first) rest.remove_prefix(rest.find(':') + 1);
    if (rest.substr(0, 2) == "//") {
      const size_t end = rest.find_first_of("/?#", 2);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    url.path_ = std::string(rest.substr(0, rest.find_first_of("?#")));
  }
  url.hasQuery_ = u.query.first != nullptr;
  url.query_ = range(u.query);
  url.hasFragment_ = u.fragment.first != nullptr;
  url.fragment_ = range(u.fragment);
  if (!url.port_.empty()) {
    if (url.port_.size() > 5) return Error::make("invalid URL: invalid port");
    url.portNumber_ = std::stoi(url.port_);
    if (url.portNumber_ > 65535) return Error::make("invalid URL: invalid port");
  }
  return url;
}

std::string Url::username() const {
  const std::string raw = userInfo_.substr(0, userInfo_.find(':'));
  auto d = percentDecode(raw);
  return d ? *d : raw;
}

bool Url::hasPassword() const { return userInfo_.find(':') != std::string::npos; }

std::string Url::password() const {
  const size_t colon = userInfo_.find(':');
  if (colon == std::string::npos) return {};
  const std::string raw = userInfo_.substr(colon + 1);
  auto d = percentDecode(raw);
  return d ? *d : raw;
}

std::string Url::hostPort() const {
  std::string h = ipv6_ ? "[" + host_ + "]" : host_;
  if (!port_.empty()) h += ":" + port_;
  return h;
}

int Url::effectivePort() const {
  if (!port_.empty()) return portNumber_;
  if (scheme_ == "http") return 80;
  if (scheme_ == "https") return 443;
  if (scheme_ == "socks5" || scheme_ == "socks5h") return 1080;
  return 0;
}

std::string Url::toString() const {
  std::string out;
  writeTo(out, true);
  return out;
}

void Url::writeTo(std::string& out, bool withFragment) const {
  out.clear();
  out.reserve(scheme_.size() + userInfo_.size() + host_.size() + port_.size() + path_.size() + query_.size() +
              fragment_.size() + 10);
  if (!scheme_.empty()) out.append(scheme_).append(1, ':');
  if (hasAuthority_) {
    out.append("//");
    if (hasUserInfo_) out.append(userInfo_).append(1, '@');
    if (ipv6_) out.append(1, '[').append(host_).append(1, ']');
    else out.append(host_);
    if (!port_.empty()) out.append(1, ':').append(port_);
  }
  out.append(path_);
  if (hasQuery_) out.append(1, '?').append(query_);
  if (hasFragment_ && withFragment) out.append(1, '#').append(fragment_);
}

Result<Url> Url::resolve(std::string_view reference) const {
  const std::string baseText = toString();
  const std::string refText(reference);
  if (refText.find('\0') != std::string::npos) return Error::make("invalid URL: control character in URL");
  UriHolder base, ref, result;
  const char* errorPos = nullptr;
  if (uriParseSingleUriExA(&base.uri, baseText.data(), baseText.data() + baseText.size(), &errorPos) !=
      URI_SUCCESS)
    return Error::make("invalid URL: base is not a URL");
  base.owned = true;
  if (uriParseSingleUriExA(&ref.uri, refText.data(), refText.data() + refText.size(), &errorPos) != URI_SUCCESS) {
    const auto offset = errorPos ? static_cast<size_t>(errorPos - refText.data()) : 0;
    return Error::make("invalid URL: syntax error at offset " + std::to_string(offset));
  }
  ref.owned = true;
  if (uriAddBaseUriExA(&result.uri, &ref.uri, &base.uri, URI_RESOLVE_STRICTLY) != URI_SUCCESS)
    return Error::make("invalid URL: cannot resolve reference");
  result.owned = true;
  int chars = 0;
  if (uriToStringCharsRequiredA(&result.uri, &chars) != URI_SUCCESS)
    return Error::make("invalid URL: cannot resolve reference");
  std::string text(static_cast<size_t>(chars) + 1, '\0');
  if (uriToStringA(text.data(), &result.uri, chars + 1, nullptr) != URI_SUCCESS)
    return Error::make("invalid URL: cannot resolve reference");
  text.resize(static_cast<size_t>(chars));
  return parse(text);
}

Result<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return Error::make("invalid URL escape");
    const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return Error::make("invalid URL escape");
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string formEscape(std::string_view s) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

Result<std::vector<std::pair<std::string, std::string>>> parseFormQuery(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!raw.empty()) {
    const size_t amp = raw.find('&');
    std::string_view item = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    std::string key(item.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1));
    std::replace(key.begin(), key.end(), '+', ' ');
    std::replace(value.begin(), value.end(), '+', ' ');
    auto k = percentDecode(key);
    if (!k) return k.error();
    auto v = percentDecode(value);
    if (!v) return v.error();
    pairs.emplace_back(std::move(*k), std::move(*v));
  }
  return pairs;
}

std::string encodeFormQuery(std::vector<std::pair<std::string, std::string>> pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += formEscape(k) + "=" + formEscape(v);
  }
  return out;
}

}  // namespace corvel

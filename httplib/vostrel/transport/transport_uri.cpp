#include "httplib/vostrel/transport/transport_uri.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <map>
#include <mutex>

#include "httplib/common/url.h"

namespace corvel::vostrel::transport {
namespace {

constexpr std::string_view kMask = "xxxxx";
constexpr std::string_view kCredentialOptions[] = {"secret", "key", "sign-key", "data-key"};

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Result<std::string> formDecode(std::string s) {
  std::replace(s.begin(), s.end(), '+', ' ');
  return percentDecode(s);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

Result<Pairs> parseFragmentPairs(std::string_view text) {
  Pairs pairs;
  Error first;
  while (!text.empty()) {
    const size_t amp = text.find('&');
    std::string_view item = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (item.find(';') != std::string_view::npos) {
      if (!first) first = Error::make("invalid semicolon separator in query");
      continue;
    }
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    auto k = formDecode(std::string(item.substr(0, eq)));
    auto v = formDecode(eq == std::string_view::npos ? std::string() : std::string(item.substr(eq + 1)));
    if (!k || !v) {
      if (!first) first = !k ? k.error() : v.error();
      continue;
    }
    pairs.emplace_back(std::move(*k), std::move(*v));
  }
  if (first) return first;
  return pairs;
}

struct FieldSpec {
  std::string source;     // host, port, path, scheme, rawquery, authority, fragment
  std::string fragment;   // option name for fragment sources
  bool required = false;
  bool hasDefault = false;
  std::string defaultValue;
};

Result<FieldSpec> parseTransportURIFieldSpec(std::string_view spec) {
  std::vector<std::string> parts;
  for (auto& p : splitAndTrim(spec, ',')) parts.push_back(p);
  if (parts.empty()) return Error::make("empty uri tag");
  FieldSpec f;
  const std::string& src = parts[0];
  if (const size_t eq = src.find('='); eq != std::string::npos) {
    const std::string kind = trim(src.substr(0, eq));
    const std::string names = trim(src.substr(eq + 1));
    if (kind != "fragment") return errorf("uri tag %q only supports value names for fragment fields", std::string(spec));
    if (names.find('|') != std::string::npos) return errorf("uri tag %q cannot declare fragment aliases", std::string(spec));
    if (names.empty()) return errorf("uri tag %q is missing fragment names", std::string(spec));
    f.source = "fragment";
    f.fragment = names;
  } else {
    static const std::string_view kSources[] = {"host", "port", "path", "scheme", "rawquery", "authority"};
    if (src == "fragment") return errorf("uri tag %q is missing fragment names", std::string(spec));
    if (std::find(std::begin(kSources), std::end(kSources), src) == std::end(kSources))
      return errorf("unsupported uri source %q", src);
    f.source = src;
  }
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i] == "required") f.required = true;
    else if (parts[i].rfind("default=", 0) == 0) {
      f.hasDefault = true;
      f.defaultValue = parts[i].substr(8);
    } else return errorf("unsupported uri option %q", parts[i]);
  }
  return f;
}

// The specs are the transports' own constant texts, and a resolver set of many
// nodes reads the same few again and again: each is read once per process.
const Result<FieldSpec>& fieldSpecOf(const std::string& spec) {
  static std::mutex m;
  static auto* const specs = new std::map<std::string, Result<FieldSpec>, std::less<>>();  // never destroyed
  std::lock_guard lock(m);
  auto it = specs->find(spec);
  if (it == specs->end()) it = specs->emplace(spec, parseTransportURIFieldSpec(spec)).first;
  return it->second;  // map nodes stay where they are
}

Error requiredTransportURIFieldError(const FieldSpec& f, const std::string& display) {
  if (f.source == "fragment") return errorf("missing required transport fragment parameter %q", f.fragment);
  static const std::pair<std::string_view, std::string_view> kWhat[] = {
      {"host", "a host"}, {"port", "a port"}, {"path", "a path"}, {"scheme", "a scheme"},
      {"rawquery", "a query string"}, {"authority", "an authority"}};
  for (const auto& [src, what] : kWhat)
    if (f.source == src) return errorf("transport URI %q is missing %s", display, what);
  return errorf("transport URI %q is missing %s", display, f.source);
}

}  // namespace

std::string displayTransportURI(std::string_view uri) {
  const size_t hash = uri.find('#');
  if (hash == std::string_view::npos) return std::string(uri);
  std::string out(uri.substr(0, hash + 1));
  std::string_view frag = uri.substr(hash + 1);
  bool firstPair = true;
  for (;;) {
    const size_t amp = frag.find('&');
    std::string_view item = frag.substr(0, amp);
    if (!firstPair) out += '&';
    firstPair = false;
    const size_t eq = item.find('=');
    const std::string_view name = item.substr(0, eq);
    const bool credential = std::find(std::begin(kCredentialOptions), std::end(kCredentialOptions), name) !=
                            std::end(kCredentialOptions);
    if (credential && eq != std::string_view::npos) {
      out.append(name);
      out += '=';
      out += kMask;
    } else {
      out.append(item);
    }
    if (amp == std::string_view::npos) break;
    frag = frag.substr(amp + 1);
  }
  return out;
}

std::vector<std::string> splitAndTrim(std::string_view text, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t pos = text.find(separator, start);
    std::string piece = trim(text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

Result<bool> parseBool(std::string_view t) {
  if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") return true;
  if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False") return false;
  return errorf("strconv.ParseBool: parsing %q: invalid syntax", std::string(t));
}

Result<Duration> parseFragmentDuration(std::string_view text) {
  if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int64_t ms = 0;
    for (const char c : text) {
      if (ms > (INT64_MAX / 1000000 - (c - '0')) / 10) return errorf("duration %q out of range", std::string(text));
      ms = ms * 10 + (c - '0');
    }
    return Duration(ms * 1000000);
  }
  return parseDuration(text);
}

TransportURIField textField(std::string name, std::string spec, std::string& out) {
  return {std::move(name), std::move(spec), [&out](const std::string& t) {
            out = t;
            return Error();
          }};
}

TransportURIField boolField(std::string name, std::string spec, bool& out) {
  return {std::move(name), std::move(spec), [&out](const std::string& t) {
            auto b = parseBool(t);
            if (!b) return b.error();
            out = *b;
            return Error();
          }};
}

TransportURIField intField(std::string name, std::string spec, int64_t& out) {
  return {std::move(name), std::move(spec), [&out](const std::string& t) {
            size_t i = 0;
            bool neg = false;
            if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
            if (i == t.size()) return errorf("strconv.ParseInt: parsing %q: invalid syntax", t);
            __int128 v = 0;
            for (; i < t.size(); ++i) {
              if (t[i] < '0' || t[i] > '9') return errorf("strconv.ParseInt: parsing %q: invalid syntax", t);
              v = v * 10 + (t[i] - '0');
              if (v > static_cast<__int128>(INT64_MAX) + 1) return errorf("strconv.ParseInt: parsing %q: value out of range", t);
            }
            if (neg) v = -v;
            if (v > INT64_MAX) return errorf("strconv.ParseInt: parsing %q: value out of range", t);
            out = static_cast<int64_t>(v);
            return Error();
          }};
}

TransportURIField durationField(std::string name, std::string spec, Duration& out) {
  return {std::move(name), std::move(spec), [&out](const std::string& t) {
            auto d = parseFragmentDuration(t);
            if (!d) return d.error();
            out = *d;
            return Error();
          }};
}

TransportURIField listField(std::string name, std::string spec, std::vector<std::string>& out) {
  return {std::move(name), std::move(spec), [&out](const std::string& t) {
            out = splitAndTrim(t, ',');
            return Error();
          }};
}

TransportURIField protocolField(std::string name, std::string spec, std::string& out) {
  return {std::move(name), std::move(spec), [&out](const std::string& t) {
            const std::string p = lower(trim(t));
            if (p != "http" && p != "https") return errorf("unsupported protocol %q", t);
            out = p;
            return Error();
          }};
}

Error unmarshalTransportURI(std::string_view uri, std::string_view scheme, const std::vector<TransportURIField>& fields) {
  const std::string display = displayTransportURI(uri);
  auto url = Url::parse(uri);
  if (!url) return errorf("parse transport URI: %w", url.error());
  if (url->scheme().empty()) return errorf("transport URI %q is missing a scheme", display);
  if (!scheme.empty() && url->scheme() != lower(std::string(scheme)))
    return errorf("%s resolver requires %s:// URI, got %q", std::string(scheme), std::string(scheme), display);
  Pairs options;
  if (url->hasFragment()) {
    auto decoded = percentDecode(url->fragment());
    if (!decoded) return errorf("parse transport fragment: %w", decoded.error());
    auto pairs = parseFragmentPairs(*decoded);
    if (!pairs) return errorf("parse transport fragment: %w", pairs.error());
    options = std::move(*pairs);
  }
  for (const auto& field : fields) {
    const Result<FieldSpec>& spec = fieldSpecOf(field.spec);
    if (!spec) return errorf("field %s: %w", field.name, spec.error());
    // lookupTransportURIFieldValue
    std::string value;
    if (spec->source == "host") value = url->host();
    else if (spec->source == "port") value = url->port();
    else if (spec->source == "path") {
      auto p = percentDecode(url->path());
      if (!p) return errorf("field %s: %w", field.name, p.error());
      value = *p;
    } else if (spec->source == "scheme") value = url->scheme();
    else if (spec->source == "rawquery") value = url->rawQuery();
    else if (spec->source == "authority") value = url->hostPort();
    else {
      for (const auto& [k, v] : options)
        if (k == spec->fragment) {
          value = trim(v);
          break;
        }
    }
    if (value.empty() && spec->hasDefault) value = spec->defaultValue;
    if (!value.empty()) {
      if (Error e = field.set(value)) return errorf("field %s: %w", field.name, e);
    } else if (spec->required) {
      return requiredTransportURIFieldError(*spec, display);
    }
  }
  return Error();
}

BoundedContext::BoundedContext(const Context& parent, Duration timeout, Duration hardCeiling) : ctx_(parent) {
  if (timeout > Duration::zero()) {
    ctx_ = Context::withTimeout(parent, timeout);
    owned_ = true;
  } else if (!parent.deadline() && hardCeiling > Duration::zero()) {
    ctx_ = Context::withTimeout(parent, hardCeiling);
    owned_ = true;
  }
}

BoundedContext::~BoundedContext() {
  if (owned_) ctx_.cancel();
}

Result<std::string> dnsTypeName(RecordType type) {
  const auto t = recordTypeText(type);
  if (t.empty()) return errorf("unsupported record type %d", static_cast<int>(type));
  return std::string(t);
}

std::string recordTypeLabel(RecordType type) {
  const auto t = recordTypeText(type);
  return t.empty() ? std::to_string(type) : std::string(t);
}

}  // namespace corvel::vostrel::transport

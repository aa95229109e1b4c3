#include "httplib/vostrel/resolverset/resolver_set_config.h"

#include <set>

#include "httplib/common/json.h"
#include "httplib/vostrel/core/once.h"
#include "httplib/vostrel/httpdns/ali_emas_transport.h"
#include "httplib/vostrel/resolvertree/caching_resolver.h"
#include "httplib/vostrel/resolvertree/strategy_resolver.h"
#include "httplib/vostrel/strategy/adaptive_hedge.h"
#include "httplib/vostrel/strategy/strategies.h"
#include "httplib/vostrel/strategy/strategy_common.h"

namespace corvel::vostrel::resolverset {
namespace {

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string lowerTrim(std::string_view s) {
  std::string out = trim(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Where the first JSON value of the text ends (npos when it does not end).
size_t firstValueEnd(std::string_view s, size_t pos) {
  while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
  if (pos >= s.size()) return std::string_view::npos;
  const char c = s[pos];
  if (c == '"') {
    for (size_t i = pos + 1; i < s.size(); ++i) {
      if (s[i] == '\\') ++i;
      else if (s[i] == '"') return i + 1;
    }
    return std::string_view::npos;
  }
  if (c == '{' || c == '[') {
    int depth = 0;
    bool inString = false;
    for (size_t i = pos; i < s.size(); ++i) {
      const char d = s[i];
      if (inString) {
        if (d == '\\') ++i;
        else if (d == '"') inString = false;
        continue;
      }
      if (d == '"') inString = true;
      else if (d == '{' || d == '[') ++depth;
      else if (d == '}' || d == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return std::string_view::npos;
  }
  size_t i = pos;
  while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])) && std::string_view(",]}{[\"").find(s[i]) == std::string_view::npos)
    ++i;
  return i == pos ? pos + 1 : i;
}

Error memberType(const char* key, const char* kind) { return errorf("json: member %q must be %s", key, kind); }

Error readNumber(const Json& obj, const char* key, double& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_number()) return memberType(key, "a number");
  out = it->get<double>();
  return {};
}

Result<StrategyJSONConfig> readStrategy(const Json& j) {
  auto f = JsonFields::of(j);
  if (!f) return f.error();
  StrategyJSONConfig s;
  Error e;
  if (!e) e = f->string("type", s.type);
  if (!e) e = f->integer("min_agreement", s.min_agreement);
  if (!e) e = f->boolean("ignore_ttl", s.ignore_ttl);
  if (!e) e = f->integer("min_samples", s.min_samples);
  if (!e) e = f->integer("fail", s.fail);
  if (!e) e = f->integer("rise", s.rise);
  if (!e) e = f->string("cooldown", s.cooldown);
  if (!e) e = f->string("explore_interval", s.explore_interval);
  if (!e) e = readNumber(j, "alpha", s.alpha);
  if (!e) e = readNumber(j, "beta", s.beta);
  if (!e) e = readNumber(j, "threshold_k", s.threshold_k);
  if (!e) e = f->string("min_threshold", s.min_threshold);
  if (!e) e = f->string("max_threshold", s.max_threshold);
  if (!e) e = f->string("base_penalty", s.base_penalty);
  if (e) return e;
  return s;
}

Result<ResolverNodeConfig> readNode(const Json& j) {
  auto f = JsonFields::of(j);
  if (!f) return f.error();
  ResolverNodeConfig n;
  Error e;
  if (!e) e = f->string("id", n.id);
  if (!e) e = f->string("kind", n.kind);
  if (!e) e = f->string("name", n.name);
  if (!e) e = f->string("uri", n.uri);
  if (!e) e = f->string("child", n.child);
  if (e) return e;
  if (const Json* s = f->raw("strategy")) {
    auto st = readStrategy(*s);
    if (!st) return st.error();
    n.strategy = std::move(*st);
  }
  if (const Json* ch = f->raw("children")) {
    if (!ch->is_array()) return memberType("children", "an array");
    for (const auto& c : *ch) {
      if (c.is_string()) {
        n.children.push_back({c.get<std::string>(), ""});
        continue;
      }
      auto cf = JsonFields::of(c);
      if (!cf || !c.is_object()) return memberType("children", "an array of ids or objects");
      StrategyChildJSONConfig child;
      if (Error ce = cf->string("id", child.id)) return ce;
      if (Error ce = cf->string("cost_bias", child.cost_bias)) return ce;
      n.children.push_back(std::move(child));
    }
  }
  if (const Json* c = f->raw("cache")) {
    auto cf = JsonFields::of(*c);
    if (!cf) return cf.error();
    CacheJSONConfig cache;
    Error ce;
    if (!ce) ce = cf->integer("size", cache.size);
    if (!ce) ce = cf->string("min_ttl", cache.min_ttl);
    if (!ce) ce = cf->string("max_ttl", cache.max_ttl);
    if (ce) return ce;
    n.cache = std::move(cache);
  }
  return n;
}

Result<ResolverSetConfig> readSet(const Json& j) {
  auto f = JsonFields::of(j);
  if (!f) return f.error();
  ResolverSetConfig c;
  Error e;
  if (!e) e = f->integer("version", c.version);
  if (!e) e = f->string("root", c.root);
  if (e) return e;
  if (const Json* nodes = f->raw("nodes")) {
    if (!nodes->is_array()) return memberType("nodes", "an array");
    for (const auto& n : *nodes) {
      auto node = readNode(n);
      if (!node) return node.error();
      c.nodes.push_back(std::move(*node));
    }
  }
  return c;
}

bool hedgeMemberPresent(const StrategyJSONConfig& s) {
  return s.min_samples || s.fail || s.rise || !s.cooldown.empty() || !s.explore_interval.empty() || s.alpha != 0 ||
         s.beta != 0 || s.threshold_k != 0 || !s.min_threshold.empty() || !s.max_threshold.empty() ||
         !s.base_penalty.empty();
}

Error strategyRules(const StrategyJSONConfig& s) {
  const std::string& t = s.type;
  if (t == "race" || t == "fallback") {
    if (s.min_agreement != 0 || s.ignore_ttl) return errorf("%s strategy does not accept min_agreement or ignore_ttl", t);
    if (hedgeMemberPresent(s)) return errorf("%s strategy does not accept extra parameters", t);
    return {};
  }
  if (t == "consensus") {
    if (hedgeMemberPresent(s)) return Error::make("consensus strategy does not accept adaptive hedge parameters");
    if (s.min_agreement < 0) return Error::make("consensus.min_agreement must be >= 0");
    return {};
  }
  if (t == "compare") {
    if (hedgeMemberPresent(s)) return Error::make("compare strategy does not accept adaptive hedge parameters");
    if (s.min_agreement != 0) return Error::make("compare strategy does not accept min_agreement");
    return {};
  }
  if (t == "adaptive_hedge") {
    if (s.min_agreement != 0 || s.ignore_ttl)
      return Error::make("adaptive_hedge strategy does not accept min_agreement or ignore_ttl");
    const std::pair<const char*, double> numbers[] = {
        {"min_samples", static_cast<double>(s.min_samples)}, {"fail", static_cast<double>(s.fail)},
        {"rise", static_cast<double>(s.rise)}, {"alpha", s.alpha}, {"beta", s.beta}, {"threshold_k", s.threshold_k}};
    for (const auto& [name, v] : numbers)
      if (v < 0) return errorf("adaptive_hedge.%s must be >= 0", name);
    const std::pair<const char*, const std::string*> durations[] = {{"cooldown", &s.cooldown},
                                                                     {"explore_interval", &s.explore_interval},
                                                                     {"min_threshold", &s.min_threshold},
                                                                     {"max_threshold", &s.max_threshold},
                                                                     {"base_penalty", &s.base_penalty}};
    for (const auto& [name, text] : durations) {
      auto d = parseOptionalDuration(std::string("adaptive_hedge.") + name, *text);
      if (!d) return d.error();
    }
    return {};
  }
  return errorf("unknown strategy type %q", t);
}

struct CacheValues {
  int size;
  Duration minTTL, maxTTL;
};

Result<CacheValues> cacheRules(const CacheJSONConfig& c) {
  auto minTTL = parseOptionalDuration("cache.min_ttl", c.min_ttl);
  if (!minTTL) return minTTL.error();
  auto maxTTL = parseOptionalDuration("cache.max_ttl", c.max_ttl);
  if (!maxTTL) return maxTTL.error();
  if (c.size < 0) return Error::make("cache.size must be >= 0");
  if (*minTTL > Duration::zero() && *maxTTL > Duration::zero() && *maxTTL < *minTTL)
    return Error::make("cache.max_ttl must be greater than or equal to cache.min_ttl");
  const int size = c.size > INT32_MAX ? INT32_MAX : static_cast<int>(c.size);
  return CacheValues{size, *minTTL, *maxTTL};
}

Error nodeRules(const ResolverNodeConfig& n, const std::map<std::string, ResolverNodeConfig>& nodes) {
  if (n.kind == "transport") {
    if (n.uri.empty()) return Error::make("transport node requires uri");
    if (n.strategy || !n.children.empty() || n.cache || !n.child.empty())
      return Error::make("transport node may only define uri");
    return {};
  }
  if (n.kind == "strategy") {
    if (!n.strategy) return Error::make("strategy node requires strategy config");
    if (n.children.empty()) return Error::make("strategy node requires at least one child");
    if (!n.uri.empty() || n.cache || !n.child.empty())
      return Error::make("strategy node may only define strategy and children");
    if (Error e = strategyRules(*n.strategy)) return e;
    for (const auto& c : n.children) {
      if (c.id.empty()) return Error::make("strategy node child id cannot be empty");
      if (!nodes.count(c.id)) return errorf("unknown child %q", c.id);
      if (n.strategy->type != "adaptive_hedge" && !c.cost_bias.empty())
        return errorf("%s strategy children do not accept cost_bias", n.strategy->type);
      if (n.strategy->type == "adaptive_hedge") {
        auto d = parseOptionalDuration("adaptive_hedge.children.cost_bias", c.cost_bias);
        if (!d) return d.error();
      }
    }
    return {};
  }
  if (n.kind == "cache") {
    if (!n.cache) return Error::make("cache node requires cache config");
    if (n.child.empty()) return Error::make("cache node requires child");
    if (!n.uri.empty() || n.strategy || !n.children.empty())
      return Error::make("cache node may only define cache and child");
    if (!nodes.count(n.child)) return errorf("unknown child %q", n.child);
    auto c = cacheRules(*n.cache);
    return c ? Error() : c.error();
  }
  return errorf("unknown resolver node kind %q", n.kind);
}

// Wraps a resolver under its own name; queries and closing pass through.
class namedResolver final : public Resolver, public Closer {
 public:
  namedResolver(std::string name, ResolverPtr inner) : name_(std::move(name)), inner_(std::move(inner)) {}
  std::string Name() const override { return name_; }
  Result<Records> ResolveType(const Context& ctx, const std::string& host, RecordType type) override {
    return inner_->ResolveType(ctx, host, type);
  }
  std::optional<Records> CachedAnswer(const std::string& host, RecordType type) override {
    return inner_->CachedAnswer(host, type);
  }
  Error Close() override { return closeResolver(inner_); }

 private:
  std::string name_;
  ResolverPtr inner_;
};

// Closes what it wraps once; later calls return the first result.
class closeOnceResolver final : public Resolver, public Closer {
 public:
  explicit closeOnceResolver(ResolverPtr inner) : inner_(std::move(inner)) {}
  std::string Name() const override { return inner_->Name(); }
  Result<Records> ResolveType(const Context& ctx, const std::string& host, RecordType type) override {
    return inner_->ResolveType(ctx, host, type);
  }
  std::optional<Records> CachedAnswer(const std::string& host, RecordType type) override {
    return inner_->CachedAnswer(host, type);
  }
  Error Close() override {
    return once_.run([this] { return closeResolver(inner_); });
  }

 private:
  ResolverPtr inner_;
  CloseOnce once_;
};

Result<StrategyPtr> buildStrategy(const ResolverNodeConfig& node, const BuildOptions& options) {
  const StrategyJSONConfig& s = *node.strategy;
  if (s.type == "race") return StrategyPtr(std::make_shared<strategy::Race>());
  if (s.type == "fallback") return StrategyPtr(std::make_shared<strategy::Fallback>());
  if (s.type == "consensus") {
    auto c = std::make_shared<strategy::Consensus>();
    c->MinAgreement = static_cast<int>(s.min_agreement);
    c->IgnoreTTL = s.ignore_ttl;
    return StrategyPtr(c);
  }
  if (s.type == "compare") {
    auto c = std::make_shared<strategy::Compare>();
    c->IgnoreTTL = s.ignore_ttl;
    if (options.OnCompareDiscrepancy) {
      const std::string label = node.name.empty() ? s.type : s.type + " (" + node.name + ")";
      c->OnDiscrepancy = [fn = options.OnCompareDiscrepancy, id = node.id, label](
                             const std::string& host, RecordType type, const std::map<std::string, Records>& answers) {
        fn(id, label, host, type, answers);
      };
    }
    return StrategyPtr(c);
  }
  if (s.type == "adaptive_hedge") {
    auto h = std::make_shared<strategy::AdaptiveHedge>();
    h->MinSamples = static_cast<int>(s.min_samples);
    h->Fail = static_cast<int>(s.fail);
    h->Rise = static_cast<int>(s.rise);
    h->Alpha = s.alpha;
    h->Beta = s.beta;
    h->ThresholdK = s.threshold_k;
    const std::pair<const std::string*, Duration*> durations[] = {{&s.cooldown, &h->Cooldown},
                                                                  {&s.explore_interval, &h->ExploreInterval},
                                                                  {&s.min_threshold, &h->MinThreshold},
                                                                  {&s.max_threshold, &h->MaxThreshold},
                                                                  {&s.base_penalty, &h->BasePenalty}};
    for (const auto& [text, out] : durations) {
      auto d = parseOptionalDuration("adaptive_hedge", *text);
      if (!d) return d.error();
      *out = *d;
    }
    return StrategyPtr(h);
  }
  return errorf("unknown strategy type %q", s.type);
}

class Builder {
 public:
  Builder(const PreparedResolverSet& set, const BuildOptions& options, const transport::TransportResolverRegistry& registry)
      : set_(set), options_(options), registry_(registry) {}

  Result<ResolverPtr> build(const std::string& id) {
    if (auto it = built_.find(id); it != built_.end()) return it->second;
    const ResolverNodeConfig& node = set_.nodes.at(id);
    ResolverPtr r;
    if (node.kind == "transport") {
      auto t = registry_.Dispatch(node.uri);
      if (!t) return errorf("node %q: %w", id, t.error());
      r = *t;
      if (!node.name.empty()) r = std::make_shared<namedResolver>(node.name, r);
    } else if (node.kind == "strategy") {
      std::vector<ResolverPtr> children;
      for (const auto& c : node.children) {
        auto child = build(c.id);
        if (!child) return child.error();
        ResolverPtr cr = *child;
        if (node.strategy->type == "adaptive_hedge") {
          auto bias = parseOptionalDuration("adaptive_hedge.children.cost_bias", c.cost_bias);
          if (bias && *bias > Duration::zero()) cr = strategy::WithCostBias(cr, *bias);
        }
        children.push_back(std::move(cr));
      }
      auto st = buildStrategy(node, options_);
      if (!st) return errorf("node %q: %w", id, st.error());
      auto sr = resolvertree::NewStrategyResolver(node.name, *st, std::move(children));
      if (!sr) return errorf("node %q: %w", id, sr.error());
      if (options_.Logger) (*sr)->WithLogger(options_.Logger);
      r = *sr;
    } else if (node.kind == "cache") {
      auto child = build(node.child);
      if (!child) return child.error();
      auto values = cacheRules(*node.cache);
      if (!values) return errorf("node %q: %w", id, values.error());
      r = resolvertree::NewCachingResolver(*child, values->size, values->minTTL, values->maxTTL);
      if (!node.name.empty()) r = std::make_shared<namedResolver>(node.name, r);
    } else {
      return errorf("node %q: %w", id, errorf("unknown resolver node kind %q", node.kind));
    }
    r = std::make_shared<closeOnceResolver>(r);
    built_[id] = r;
    return r;
  }

  std::vector<Error> closeAll() {
    std::vector<Error> errors;
    for (auto& [id, r] : built_)
      if (Error e = closeResolver(r)) errors.push_back(e);
    return errors;
  }

 private:
  const PreparedResolverSet& set_;
  const BuildOptions& options_;
  const transport::TransportResolverRegistry& registry_;
  std::map<std::string, ResolverPtr> built_;
};

const transport::TransportResolverRegistry& defaultRegistry() {
  // Without a registry of the caller's: the library's schemes, with no trust
  // roots (so nothing over TLS verifies) rather than the system's.
  // Never destroyed: resolvers built from it may still run while the process exits.
  static const auto& registry = *new auto([] {
    auto trust = trustStoreFromPem("");
    auto r = transport::NewDefaultTransportResolverRegistry(transport::newTransportEnv(trust));
    transport::AliEMASSettings emas;
    emas.trustStore = trust;
    transport::registerAliEMASHTTPDNSTransport(*r, std::move(emas));
    return r;
  }());
  return *registry;
}

}  // namespace

Result<Duration> parseOptionalDuration(const std::string& field, const std::string& text) {
  const std::string t = trim(text);
  if (t.empty()) return Duration::zero();
  auto d = parseDuration(t);
  if (!d) return errorf("%s: %w", field, d.error());
  if (*d < Duration::zero()) return errorf("%s must be >= 0", field);
  return *d;
}

Result<PreparedResolverSet> prepareResolverSetConfig(const ResolverSetConfig* config) {
  if (!config) return Error::make("resolver config is nil");
  if (config->version != 1) return errorf("unsupported resolver config version %d", config->version);
  if (config->nodes.empty()) return Error::make("resolver config requires at least one node");
  const std::string root = trim(config->root);
  if (root.empty()) return Error::make("resolver config root cannot be empty");
  PreparedResolverSet out;
  out.rootID = root;
  for (size_t i = 0; i < config->nodes.size(); ++i) {
    ResolverNodeConfig n = config->nodes[i];
    n.id = trim(n.id);
    n.name = trim(n.name);
    n.uri = trim(n.uri);
    n.child = trim(n.child);
    n.kind = lowerTrim(n.kind);
    if (n.strategy) {
      auto& s = *n.strategy;
      s.type = lowerTrim(s.type);
      for (std::string* d : {&s.cooldown, &s.explore_interval, &s.min_threshold, &s.max_threshold, &s.base_penalty})
        *d = trim(*d);
    }
    if (n.cache) {
      n.cache->min_ttl = trim(n.cache->min_ttl);
      n.cache->max_ttl = trim(n.cache->max_ttl);
    }
    for (auto& c : n.children) {
      c.id = trim(c.id);
      c.cost_bias = trim(c.cost_bias);
    }
    if (n.id.empty()) return errorf("resolver node %d is missing an id", static_cast<int64_t>(i));
    if (out.nodes.count(n.id)) return errorf("resolver node %q is defined more than once", n.id);
    const std::string id = n.id;
    out.nodes.emplace(id, std::move(n));
  }
  if (!out.nodes.count(root)) return errorf("resolver config root %q does not exist", root);
  for (const auto& [id, n] : out.nodes)
    if (Error e = nodeRules(n, out.nodes)) return errorf("node %q: %w", id, e);

  std::map<std::string, int> state;  // 1: on the path, 2: done
  std::function<Error(const std::string&)> walk = [&](const std::string& id) -> Error {
    int& s = state[id];
    if (s == 1) return errorf("resolver graph contains a cycle at node %q", id);
    if (s == 2) return {};
    s = 1;
    const auto& n = out.nodes.at(id);
    if (n.kind == "strategy")
      for (const auto& c : n.children)
        if (Error e = walk(c.id)) return e;
    if (n.kind == "cache")
      if (Error e = walk(n.child)) return e;
    state[id] = 2;
    return {};
  };
  if (Error e = walk(root)) return e;
  for (const auto& [id, n] : out.nodes)
    if (state[id] != 2) return errorf("resolver node %q is unreachable from root %q", id, root);
  return out;
}

Result<ResolverSetConfig> ParseResolverSetConfig(std::string_view bytes) {
  size_t end = firstValueEnd(bytes, 0);
  if (end == std::string_view::npos || end > bytes.size()) end = bytes.size();
  auto json = parseJson(bytes.substr(0, end));
  if (!json) return errorf("decode resolver config: %w", json.error());
  std::string_view rest = bytes.substr(end);
  size_t p = 0;
  while (p < rest.size() && std::isspace(static_cast<unsigned char>(rest[p]))) ++p;
  if (p < rest.size()) {
    size_t next = firstValueEnd(rest, p);
    if (next == std::string_view::npos || next > rest.size()) next = rest.size();
    auto second = parseJson(rest.substr(p, next - p));
    if (second) return Error::make("decode resolver config: multiple JSON values");
    return errorf("decode resolver config: %w", second.error());
  }
  auto config = readSet(*json);
  if (!config) return errorf("decode resolver config: %w", config.error());
  auto prepared = prepareResolverSetConfig(&*config);
  if (!prepared) return prepared.error();
  return config;
}

Result<ResolverPtr> BuildResolverSet(const ResolverSetConfig* config, const BuildOptions& options) {
  auto prepared = prepareResolverSetConfig(config);
  if (!prepared) return prepared.error();
  const auto& registry = options.TransportRegistry ? *options.TransportRegistry : defaultRegistry();
  Builder builder(*prepared, options, registry);
  auto root = builder.build(prepared->rootID);
  if (!root) {
    std::vector<Error> errors{root.error()};
    for (auto& e : builder.closeAll()) errors.push_back(e);
    return errors.size() == 1 ? errors[0] : Error::join(errors);
  }
  return root;
}

Result<ResolverPtr> BuildResolverSetFromJSON(std::string_view bytes, const BuildOptions& options) {
  auto config = ParseResolverSetConfig(bytes);
  if (!config) return config.error();
  return BuildResolverSet(&*config, options);
}

namespace {
Json strategyJson(const StrategyJSONConfig& s) {
  Json j = Json::object();
  j["type"] = s.type;
  if (s.min_agreement) j["min_agreement"] = s.min_agreement;
  if (s.ignore_ttl) j["ignore_ttl"] = true;
  if (s.min_samples) j["min_samples"] = s.min_samples;
  if (s.fail) j["fail"] = s.fail;
  if (s.rise) j["rise"] = s.rise;
  if (!s.cooldown.empty()) j["cooldown"] = s.cooldown;
  if (!s.explore_interval.empty()) j["explore_interval"] = s.explore_interval;
  if (s.alpha != 0) j["alpha"] = s.alpha;
  if (s.beta != 0) j["beta"] = s.beta;
  if (s.threshold_k != 0) j["threshold_k"] = s.threshold_k;
  if (!s.min_threshold.empty()) j["min_threshold"] = s.min_threshold;
  if (!s.max_threshold.empty()) j["max_threshold"] = s.max_threshold;
  if (!s.base_penalty.empty()) j["base_penalty"] = s.base_penalty;
  return j;
}
}  // namespace

std::string writeResolverSetConfig(const ResolverSetConfig& c) {
  Json j = Json::object();
  j["version"] = c.version;
  j["root"] = c.root;
  Json nodes = Json::array();
  for (const auto& n : c.nodes) {
    Json o = Json::object();
    o["id"] = n.id;
    o["kind"] = n.kind;
    if (!n.name.empty()) o["name"] = n.name;
    if (!n.uri.empty()) o["uri"] = n.uri;
    if (n.strategy) o["strategy"] = strategyJson(*n.strategy);
    if (!n.children.empty()) {
      Json ch = Json::array();
      for (const auto& c2 : n.children) {
        if (trim(c2.cost_bias).empty()) ch.push_back(c2.id);
        else ch.push_back(Json{{"id", c2.id}, {"cost_bias", c2.cost_bias}});
      }
      o["children"] = std::move(ch);
    }
    if (n.cache) {
      Json cj = Json::object();
      cj["size"] = n.cache->size;
      if (!n.cache->min_ttl.empty()) cj["min_ttl"] = n.cache->min_ttl;
      if (!n.cache->max_ttl.empty()) cj["max_ttl"] = n.cache->max_ttl;
      o["cache"] = std::move(cj);
    }
    if (!n.child.empty()) o["child"] = n.child;
    nodes.push_back(std::move(o));
  }
  j["nodes"] = std::move(nodes);
  return writeJson(j);
}

}  // namespace corvel::vostrel::resolverset

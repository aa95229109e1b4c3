#pragma once
// Transports of the scheme "fake": fake://<name> answers from a shared table and
// counts how often it was built and closed.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "httplib/vostrel/core/resolver.h"
#include "httplib/vostrel/transport/registry.h"

namespace corvel::vostrel::test {

struct FakeWorld {
  std::mutex m;
  std::map<std::string, Result<Records>> answers;  // "host/type" -> answer
  std::map<std::string, int> built, closed;
  void set(const std::string& host, RecordType type, Result<Records> r) {
    std::lock_guard lock(m);
    answers.insert_or_assign(host + "/" + std::to_string(type), std::move(r));
  }
  int closedCount(const std::string& name) {
    std::lock_guard lock(m);
    return closed[name];
  }
  int builtCount(const std::string& name) {
    std::lock_guard lock(m);
    return built[name];
  }
};

class FakeTransport final : public Resolver, public Closer {
 public:
  FakeTransport(std::string name, std::shared_ptr<FakeWorld> world) : name_(std::move(name)), world_(std::move(world)) {}
  std::string Name() const override { return "fake://" + name_; }
  Result<Records> ResolveType(const Context&, const std::string& host, RecordType type) override {
    std::lock_guard lock(world_->m);
    auto it = world_->answers.find(host + "/" + std::to_string(type));
    if (it == world_->answers.end()) return Error::make("no answer for " + host);
    return it->second;
  }
  Error Close() override {
    std::lock_guard lock(world_->m);
    ++world_->closed[name_];
    return {};
  }

 private:
  std::string name_;
  std::shared_ptr<FakeWorld> world_;
};

inline void registerFake(transport::TransportResolverRegistry& r, std::shared_ptr<FakeWorld> world) {
  r.Register("fake", [world](const std::string& uri) -> Result<ResolverPtr> {
    const std::string name = uri.substr(std::string("fake://").size());
    if (name.rfind("broken", 0) == 0) return Error::make("cannot build " + name);
    std::lock_guard lock(world->m);
    ++world->built[name];
    return ResolverPtr(std::make_shared<FakeTransport>(name, world));
  });
}

}  // namespace corvel::vostrel::test

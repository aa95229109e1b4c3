// The untyped part of a provider's state inside one container: who watches
// and listens to it, what it watches, its discard callbacks and its lifetime.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace qirvo::state {

class ProviderContainer;
class ElementBase;

// A family argument, compared and hashed by value (record rules), printed in
// the member's text form.
class ArgBox {
 public:
  virtual ~ArgBox() = default;
  virtual const std::type_info& type() const = 0;
  virtual bool equals(const ArgBox& other) const = 0;
  virtual std::size_t hash() const = 0;
  virtual std::string text() const = 0;
  // Tuples and pairs print their own parentheses.
  virtual bool printsParentheses() const = 0;
};

// What identifies a provider in a container: its declaration, or for a family
// member the family and the argument.
struct ProviderKey {
  const void* id = nullptr;
  std::shared_ptr<const ArgBox> arg;

  friend bool operator==(const ProviderKey& a, const ProviderKey& b) {
    if (a.id != b.id) return false;
    if (!a.arg || !b.arg) return !a.arg && !b.arg;
    return a.arg->type() == b.arg->type() && a.arg->equals(*b.arg);
  }
};

struct ProviderKeyHash {
  std::size_t operator()(const ProviderKey& k) const {
    std::size_t h = std::hash<const void*>{}(k.id);
    return k.arg ? h ^ (k.arg->hash() + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)) : h;
  }
};

enum class Lifetime { autoDispose, keepAlive };

// The declaration of a provider: process-wide, immutable, shared by copies.
class ProviderBase {
 public:
  ProviderBase(std::string name, Lifetime lifetime) : name_(std::move(name)), lifetime_(lifetime) {}
  virtual ~ProviderBase() = default;

  const std::string& name() const { return name_; }
  bool autoDispose() const { return lifetime_ == Lifetime::autoDispose; }
  // The declaration itself, or the family with the argument.
  virtual ProviderKey key() const { return {this, nullptr}; }
  // Name, or for a family member "name(arg)".
  std::string text() const;
  virtual std::unique_ptr<ElementBase> createElement(ProviderContainer& container,
                                                     std::shared_ptr<const ProviderBase> self) const = 0;

 private:
  std::string name_;
  Lifetime lifetime_;
};

// One subscription to an element: a watching element or a listener callback.
struct ListenerNode {
  virtual ~ListenerNode() = default;
  ElementBase* source = nullptr;
  ElementBase* dependent = nullptr;  // set for watch edges
  bool active = true;
  // The source's value changed (equality already checked by the source);
  // previous is null on the first value.
  virtual void changed(const void* previous, const void* next) = 0;
  virtual void failed(std::exception_ptr) {}
};

struct RefState;

class ElementBase {
 public:
  ElementBase(ProviderContainer& container, std::shared_ptr<const ProviderBase> decl);
  virtual ~ElementBase();
  ElementBase(const ElementBase&) = delete;
  ElementBase& operator=(const ElementBase&) = delete;

  const ProviderBase& decl() const { return *decl_; }
  ProviderContainer& container() const { return container_; }
  std::string text() const { return decl_->text(); }
  bool mounted() const { return mounted_; }
  bool failed() const { return error_ != nullptr; }
  bool hasListeners() const;
  int depth() const { return depth_; }
  std::uint64_t sequence() const { return sequence_; }
  const std::shared_ptr<RefState>& refState() const { return refState_; }

  // Builds on first use and again when marked dirty.
  void ensureBuilt();
  void markDirty();
  void invalidate();
  // Rebuilds now if dirty and something still watches or listens.
  void flushIfActive();

  void addListener(const std::shared_ptr<ListenerNode>& node);
  void removeListener(ListenerNode* node);
  void addDependency(ElementBase& source, std::shared_ptr<ListenerNode> node);
  void addOwnedSubscription(std::shared_ptr<ListenerNode> node);
  void addDisposeCallback(std::function<void()> fn) { onDispose_.push_back(std::move(fn)); }
  std::vector<ElementBase*> dependents() const;

  void dispose();

 protected:
  enum class BuildReason { first, dependency, invalidated };
  // Runs the build and publishes its outcome.
  virtual void performBuild(BuildReason reason) = 0;
  virtual void disposeState() {}
  // Notifies every subscriber; previous may be null.
  void notifyChanged(const void* previous, const void* next);
  void notifyFailed(std::exception_ptr error);
  void setError(std::exception_ptr error) { error_ = std::move(error); }
  void clearError() { error_ = nullptr; }
  std::exception_ptr error() const { return error_; }
  bool built() const { return state_ == State::built || state_ == State::dirty; }

 private:
  enum class State { fresh, building, built, dirty };
  void rebuild(BuildReason reason);
  void releaseBuildResources();

  ProviderContainer& container_;
  std::shared_ptr<const ProviderBase> decl_;
  std::shared_ptr<RefState> refState_;
  State state_ = State::fresh;
  bool invalidated_ = false;
  bool mounted_ = true;
  int depth_ = 0;
  std::uint64_t sequence_;
  std::exception_ptr error_;
  std::vector<std::shared_ptr<ListenerNode>> listeners_;
  std::vector<std::shared_ptr<ListenerNode>> dependencies_;   // nodes this element put on its sources
  std::vector<std::shared_ptr<ListenerNode>> ownedListens_;   // ref.listen made during a build
  std::vector<std::function<void()>> onDispose_;
};

// Shared between an element and the handles (Ref) its build gives out, so an
// object created by a build can tell whether its provider is still there.
struct RefState {
  ElementBase* element = nullptr;
  ProviderContainer* container = nullptr;
  bool mounted = true;
};

}  // namespace qirvo::state

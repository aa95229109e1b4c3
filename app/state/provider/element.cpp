#include "app/state/provider/element.h"

#include <algorithm>

#include "app/state/provider/provider_container.h"

namespace qirvo::state {

std::string ProviderBase::text() const {
  std::string base = name_.empty() ? std::string("Provider") : name_;
  ProviderKey k = key();
  if (!k.arg) return base;
  if (k.arg->printsParentheses()) return base + k.arg->text();
  return base + "(" + k.arg->text() + ")";
}

ElementBase::ElementBase(ProviderContainer& container, std::shared_ptr<const ProviderBase> decl)
    : container_(container),
      decl_(std::move(decl)),
      refState_(std::make_shared<RefState>()),
      sequence_(container.nextSequence()) {
  refState_->element = this;
  refState_->container = &container;
}

ElementBase::~ElementBase() {
  refState_->mounted = false;
  refState_->element = nullptr;
}

bool ElementBase::hasListeners() const {
  return std::any_of(listeners_.begin(), listeners_.end(), [](const auto& n) { return n->active; });
}

std::vector<ElementBase*> ElementBase::dependents() const {
  std::vector<ElementBase*> out;
  for (const auto& n : listeners_)
    if (n->active && n->dependent && std::find(out.begin(), out.end(), n->dependent) == out.end())
      out.push_back(n->dependent);
  return out;
}

void ElementBase::ensureBuilt() {
  if (!mounted_) throw StateError(text() + " was used after it was disposed");
  switch (state_) {
    case State::fresh:
      rebuild(BuildReason::first);
      break;
    case State::building:
      throw CircularDependencyError("Circular dependency: " + container_.buildPath(this));
    case State::dirty:
      rebuild(invalidated_ ? BuildReason::invalidated : BuildReason::dependency);
      break;
    case State::built:
      break;
  }
}

void ElementBase::markDirty() {
  if (state_ != State::built) return;
  state_ = State::dirty;
  container_.scheduleRebuild(this);
}

void ElementBase::invalidate() {
  invalidated_ = true;
  if (state_ == State::fresh || state_ == State::building) return;
  if (!hasListeners()) releaseBuildResources();  // discarded now, rebuilt on next use
  state_ = State::dirty;
  container_.scheduleRebuild(this);
}

void ElementBase::flushIfActive() {
  if (mounted_ && state_ == State::dirty && hasListeners())
    rebuild(invalidated_ ? BuildReason::invalidated : BuildReason::dependency);
}

void ElementBase::rebuild(BuildReason reason) {
  releaseBuildResources();
  state_ = State::building;
  depth_ = 0;
  container_.pushBuild(this);
  try {
    performBuild(reason);
  } catch (...) {
    container_.popBuild();
    state_ = State::built;
    throw;
  }
  container_.popBuild();
  if (state_ != State::building) return;  // dirtied by a listener of the published value
  state_ = State::built;
  invalidated_ = false;
}

void ElementBase::releaseBuildResources() {
  auto callbacks = std::move(onDispose_);
  onDispose_.clear();
  for (auto& fn : callbacks) {
    try {
      fn();
    } catch (...) {
      container_.reportError(std::current_exception(), text() + " onDispose");
    }
  }
  auto deps = std::move(dependencies_);
  dependencies_.clear();
  for (auto& node : deps)
    if (node->active && node->source) node->source->removeListener(node.get());
  auto owned = std::move(ownedListens_);
  ownedListens_.clear();
  for (auto& node : owned)
    if (node->active && node->source) node->source->removeListener(node.get());
}

void ElementBase::addListener(const std::shared_ptr<ListenerNode>& node) {
  node->source = this;
  node->active = true;
  listeners_.push_back(node);
  container_.cancelDisposeCheck(this);
}

void ElementBase::removeListener(ListenerNode* node) {
  node->active = false;
  node->source = nullptr;
  std::erase_if(listeners_, [&](const auto& n) { return n.get() == node; });
  if (mounted_ && decl_->autoDispose() && !hasListeners()) container_.scheduleDisposeCheck(this);
}

void ElementBase::addDependency(ElementBase& source, std::shared_ptr<ListenerNode> node) {
  node->dependent = this;
  source.addListener(node);
  dependencies_.push_back(std::move(node));
  depth_ = std::max(depth_, source.depth_ + 1);
}

void ElementBase::addOwnedSubscription(std::shared_ptr<ListenerNode> node) {
  ownedListens_.push_back(std::move(node));
}

namespace {

// A build publishes its outcome last: while the listeners hear of it the state
// counts as built, so a listener (or a state it builds) may read the value it
// is being told about instead of meeting the build in progress as a cycle. A
// listener that changed what the build watched leaves it dirty: built again.
template <class S>
class PublishedDuringBuild {
 public:
  PublishedDuringBuild(S& state, S building, S built) : state_(state), building_(building), built_(built) {
    if (state_ != building_) return;
    state_ = built_;
    active_ = true;
  }
  ~PublishedDuringBuild() {
    if (active_ && state_ == built_) state_ = building_;
  }
  PublishedDuringBuild(const PublishedDuringBuild&) = delete;
  PublishedDuringBuild& operator=(const PublishedDuringBuild&) = delete;

 private:
  S& state_;
  S building_;
  S built_;
  bool active_ = false;
};

}  // namespace

void ElementBase::notifyChanged(const void* previous, const void* next) {
  PublishedDuringBuild published(state_, State::building, State::built);
  auto batch = container_.batch();
  auto snapshot = listeners_;
  for (const auto& node : snapshot) {
    if (!node->active) continue;
    try {
      node->changed(previous, next);
    } catch (...) {
      container_.reportError(std::current_exception(), text() + " listener");
    }
  }
}

void ElementBase::notifyFailed(std::exception_ptr error) {
  auto batch = container_.batch();
  auto snapshot = listeners_;
  for (const auto& node : snapshot) {
    if (!node->active) continue;
    if (node->dependent) {
      node->dependent->markDirty();
      continue;
    }
    try {
      node->failed(error);
    } catch (...) {
      container_.reportError(std::current_exception(), text() + " listener");
    }
  }
}

void ElementBase::dispose() {
  if (!mounted_) return;
  mounted_ = false;
  refState_->mounted = false;
  releaseBuildResources();
  disposeState();
  for (auto& node : listeners_) {
    node->active = false;
    node->source = nullptr;
  }
  listeners_.clear();
  container_.forget(this);
}

}  // namespace qirvo::state

// The provider container: lazily created, cached provider states with
// watch/select/listen, equality-gated notification, auto-dispose and
// keep-alive, overrides, and disposal in reverse dependency order.
//
// Single-threaded: every call must come from the thread that created the
// container (the UI thread); a call from another thread aborts.
//
// Declaring providers (see provider.h for the declaration types):
//   inline const Provider<int> answerProvider{"answerProvider", [](Ref&) { return 42; }};
//   inline const Provider<Traffic> doubledProvider{"doubledProvider", [](Ref& ref) {
//       auto t = ref.watch(trafficProvider); return t.with(&Traffic::up, 2 * t.up); }};
//   class Counter : public Notifier<int> { int build() override { return 0; }
//                                           public: void increment() { setState(state() + 1); } };
//   inline const NotifierProvider<Counter> counterProvider{"counterProvider", Lifetime::keepAlive};
//
// Using them:
//   ProviderContainer c({counterProvider.overrideWith([] { return std::make_shared<Counter>(); })});
//   c.read(counterProvider);                 // the state
//   c.readNotifier(counterProvider)->increment();
//   auto sub = c.listen(counterProvider, [](const int* prev, const int& next) { ... });
//   auto sel = c.listen(appStateProvider.select([](const AppState& s) { return s.vpnPhase; }), ...);
#pragma once

#include <QObject>
#include <QThread>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/state/provider/element.h"
#include "app/state/provider/state_error.h"

namespace qirvo::state {

struct ListenOptions {
  // Call the listener at once with the current value (previous = null).
  bool fireImmediately = false;
  // Called when the provider's build fails; without it the failure goes to
  // the container's error handler.
  std::function<void(std::exception_ptr)> onError;

  static ListenOptions immediately() {
    ListenOptions o;
    o.fireImmediately = true;
    return o;
  }
};

// A replacement of one provider (or of every member of a family) for the life
// of one container.
struct Override {
  ProviderKey key;
  std::function<std::unique_ptr<ElementBase>(ProviderContainer&, std::shared_ptr<const ProviderBase>)> make;
};

// A listener registration; closing it (or destroying it) removes the listener,
// and an auto-dispose provider with no one left is discarded at the end of the
// event-loop turn.
class ProviderSubscription {
 public:
  ProviderSubscription() = default;
  explicit ProviderSubscription(std::shared_ptr<ListenerNode> node) : node_(std::move(node)) {}
  ProviderSubscription(ProviderSubscription&&) noexcept = default;
  ProviderSubscription& operator=(ProviderSubscription&& other) noexcept {
    if (this != &other) {
      close();
      node_ = std::move(other.node_);
    }
    return *this;
  }
  ~ProviderSubscription() { close(); }
  void close() {
    if (node_ && node_->active && node_->source) node_->source->removeListener(node_.get());
    node_.reset();
  }
  bool active() const { return node_ && node_->active; }

 private:
  std::shared_ptr<ListenerNode> node_;
};

// Tells an object whose coroutine may resume after the container is gone
// whether it still is (as RefState does for one provider's state).
struct ContainerLifetime {
  ProviderContainer* container = nullptr;  // none once the container is destroyed
};

class ProviderContainer {
 public:
  using ErrorHandler = std::function<void(std::exception_ptr, const std::string& where)>;

  explicit ProviderContainer(std::vector<Override> overrides = {});
  ~ProviderContainer();
  ProviderContainer(const ProviderContainer&) = delete;
  ProviderContainer& operator=(const ProviderContainer&) = delete;

  // Typed operations (read, readNotifier, listen, invalidate, exists, future)
  // are in provider.h, which defines the declaration types they take.
  template <class P>
  auto read(const P& provider) -> decltype(provider.readFrom(*this)) {
    return provider.readFrom(*this);
  }
  template <class P, class Cb>
  ProviderSubscription listen(const P& provider, Cb&& callback, ListenOptions options = {}) {
    return provider.listenIn(*this, std::forward<Cb>(callback), std::move(options));
  }
  template <class P>
  auto readNotifier(const P& provider) -> decltype(provider.notifierIn(*this)) {
    return provider.notifierIn(*this);
  }
  template <class P>
  void invalidate(const P& provider) {
    assertUiThread();
    if (ElementBase* e = find(provider.decl()->key())) e->invalidate();
    flushDirty();
  }
  template <class P>
  bool exists(const P& provider) const {
    return const_cast<ProviderContainer*>(this)->find(provider.decl()->key()) != nullptr;
  }

  // Discards every provider state, dependents before what they depend on,
  // running their discard callbacks.
  void dispose();
  bool disposed() const { return disposed_; }

  // Discards now the auto-dispose states that have no watcher or listener
  // left (otherwise done at the end of the event-loop turn).
  void flushPendingDisposals();

  // Errors that have no caller to go to: failing listeners and discard
  // callbacks, and failures of bound storage.
  void setErrorHandler(ErrorHandler handler) { errorHandler_ = std::move(handler); }
  void reportError(std::exception_ptr error, const std::string& where);

  void assertUiThread() const;

  // Shared with objects that keep the container across a co_await.
  std::shared_ptr<const ContainerLifetime> lifetime() const { return lifetime_; }

  // ---- for the element machinery --------------------------------------------------
  ElementBase& elementFor(const std::shared_ptr<const ProviderBase>& decl);
  ElementBase* find(const ProviderKey& key);
  void scheduleRebuild(ElementBase* element);
  void scheduleDisposeCheck(ElementBase* element);
  void cancelDisposeCheck(ElementBase* element);
  void forget(ElementBase* element);
  void pushBuild(ElementBase* element) { buildStack_.push_back(element); }
  void popBuild() { buildStack_.pop_back(); }
  std::string buildPath(ElementBase* repeated) const;
  std::uint64_t nextSequence() { return ++sequence_; }
  void flushDirty();

  // Groups notifications: dependents rebuild once the outermost batch ends.
  class Batch {
   public:
    explicit Batch(ProviderContainer& c) : c_(c) { ++c_.batchDepth_; }
    ~Batch() {
      if (--c_.batchDepth_ == 0) c_.flushDirty();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    ProviderContainer& c_;
  };
  Batch batch() { return Batch(*this); }

 private:
  void disposeWithDependents(ElementBase* element, std::set<ElementBase*>& visiting);

  QThread* thread_;
  std::unique_ptr<QObject> context_;  // receiver of the deferred disposal, gone with the container
  std::vector<Override> overrides_;
  std::unordered_map<ProviderKey, std::unique_ptr<ElementBase>, ProviderKeyHash> elements_;
  std::vector<ElementBase*> dirty_;
  std::set<ElementBase*> pendingDispose_;
  bool disposeArmed_ = false;
  bool flushing_ = false;
  bool disposed_ = false;
  int batchDepth_ = 0;
  std::uint64_t sequence_ = 0;
  std::vector<ElementBase*> buildStack_;
  ErrorHandler errorHandler_;
  std::shared_ptr<ContainerLifetime> lifetime_;
};

}  // namespace qirvo::state

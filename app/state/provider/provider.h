// Provider declarations and the handle their builds get.
//
//   Provider<T>(name, build, lifetime)          computed value: T build(Ref&)
//   NotifierProvider<N>(name, lifetime)          N : Notifier<S>; state S
//   AsyncNotifierProvider<N>(name, lifetime)     N : AsyncNotifier<V>; state AsyncValue<V>
//   ProviderFamily<T, Arg>, NotifierFamily<N, Arg>, AsyncNotifierFamily<N, Arg>
//     family(arg) gives the member; members with equal arguments (record
//     equality) share one state; a member prints as "name(arg)".
//
// Generated providers are auto-dispose unless declared keep-alive; hand-declared
// service providers pass Lifetime::keepAlive and may leave the name empty.
//
// Ref (the handle of one provider's state, kept by objects its build makes):
//   ref.watch(p), ref.watch(p.select(fn)), ref.read(p), ref.readNotifier(p),
//   ref.listen(p, cb, options), ref.invalidate(p), ref.invalidateSelf(),
//   ref.onDispose(fn), ref.mounted(), ref.container().
// Overrides: p.overrideWithValue(v), p.overrideWith(build) for computed values,
// notifierProvider.overrideWith(create) for notifiers, family.overrideWith(...).
#pragma once

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <QCoroTask>

#include "app/state/provider/async_value.h"
#include "app/state/provider/element.h"
#include "app/state/provider/provider_container.h"
#include "app/state/provider/state_error.h"
#include "app/state/records/value_traits.h"

namespace qirvo::state {

template <class T>
using Listener = std::function<void(const T* previous, const T& next)>;

// Whether a replacement counts as a change: record equality where the type has
// it, == otherwise, and for a type with neither every new value is a change.
template <class T>
bool sameValue(const T& a, const T& b) {
  if constexpr (records::HasValueTraits<T>)
    return records::ValueTraits<T>::equal(a, b);
  else if constexpr (std::equality_comparable<T>)
    return a == b;
  else
    return false;
}

template <class A>
class TypedArg final : public ArgBox {
 public:
  explicit TypedArg(A value) : value_(std::move(value)) {}
  const std::type_info& type() const override { return typeid(A); }
  bool equals(const ArgBox& other) const override {
    return sameValue(value_, static_cast<const TypedArg&>(other).value_);
  }
  std::size_t hash() const override {
    if constexpr (records::HasValueTraits<A>)
      return records::deepHash(value_);
    else
      return std::hash<A>{}(value_);
  }
  std::string text() const override {
    if constexpr (records::HasValueTraits<A>)
      return records::toText(value_);
    else
      return "?";
  }
  bool printsParentheses() const override { return IsTupleLike<A>::value; }
  const A& value() const { return value_; }

 private:
  template <class X>
  struct IsTupleLike : std::false_type {};
  template <class... Xs>
  struct IsTupleLike<std::tuple<Xs...>> : std::true_type {};
  template <class X, class Y>
  struct IsTupleLike<std::pair<X, Y>> : std::true_type {};
  A value_;
};

// A declaration that may be a family member: its key is then the family and
// the argument.
class KeyedProvider : public ProviderBase {
 public:
  KeyedProvider(std::string name, Lifetime lifetime, const void* familyId, std::shared_ptr<const ArgBox> arg)
      : ProviderBase(std::move(name), lifetime), familyId_(familyId), arg_(std::move(arg)) {}
  ProviderKey key() const override { return familyId_ ? ProviderKey{familyId_, arg_} : ProviderKey{this, nullptr}; }

 private:
  const void* familyId_;
  std::shared_ptr<const ArgBox> arg_;
};

template <class T>
class Element;
class Ref;

template <class T>
class ProviderDecl : public KeyedProvider {
 public:
  using KeyedProvider::KeyedProvider;
};

// ---- typed element ------------------------------------------------------------------
template <class T>
class Element : public ElementBase {
 public:
  using ElementBase::ElementBase;

  // The current value, building it first; a failed build rethrows its error.
  const T& value() {
    ensureBuilt();
    if (error()) std::rethrow_exception(error());
    return *value_;
  }
  const T* current() const { return value_ ? &*value_ : nullptr; }

  // Replaces the value; an equal value notifies nobody.
  bool publish(T next) {
    if (value_ && !error() && sameValue(*value_, next)) return false;
    std::optional<T> previous = std::move(value_);
    value_ = std::move(next);
    clearError();
    notifyChanged(previous ? &*previous : nullptr, &*value_);
    return true;
  }
  void fail(std::exception_ptr e) {
    setError(e);
    notifyFailed(e);
  }

 protected:
  std::optional<T> value_;
};

// A listener node for a callback on T.
template <class T>
struct CallbackNode : ListenerNode {
  Listener<T> callback;
  std::function<void(std::exception_ptr)> onError;
  ProviderContainer* container = nullptr;
  void changed(const void* previous, const void* next) override {
    callback(static_cast<const T*>(previous), *static_cast<const T*>(next));
  }
  void failed(std::exception_ptr e) override {
    if (onError)
      onError(e);
    else if (container)
      container->reportError(e, "listener without an error callback");
  }
};

// A watch edge: the source changed, so the watching state must rebuild.
struct WatchNode : ListenerNode {
  void changed(const void*, const void*) override { dependent->markDirty(); }
};

// A selection: only a change of the selected value goes on.
template <class T, class S>
struct SelectNode : ListenerNode {
  std::function<S(const T&)> select;
  std::optional<S> last;
  Listener<S> callback;  // for listen; watch edges mark the dependent instead
  std::function<void(std::exception_ptr)> onError;
  void changed(const void*, const void* next) override {
    S selected = select(*static_cast<const T*>(next));
    if (last && sameValue(*last, selected)) return;
    std::optional<S> previous = std::move(last);
    last = std::move(selected);
    if (dependent)
      dependent->markDirty();
    else
      callback(previous ? &*previous : nullptr, *last);
  }
  void failed(std::exception_ptr e) override {
    if (!dependent && onError) onError(e);
  }
};

// ---- the provider handles -------------------------------------------------------------
template <class T, class S>
struct Selection;

template <class T>
class Provider {
 public:
  using State = T;
  using BuildFn = std::function<T(Ref&)>;

  Provider(std::string name, BuildFn build, Lifetime lifetime = Lifetime::autoDispose);
  explicit Provider(std::shared_ptr<const ProviderDecl<T>> decl) : decl_(std::move(decl)) {}

  const std::shared_ptr<const ProviderDecl<T>>& decl() const { return decl_; }
  std::string text() const { return decl_->text(); }
  const std::string& name() const { return decl_->name(); }

  template <class F>
  auto select(F fn) const {
    using S = std::remove_cvref_t<std::invoke_result_t<F&, const T&>>;
    return Selection<T, S>{*this, std::function<S(const T&)>(std::move(fn))};
  }

  Override overrideWithValue(T value) const;
  Override overrideWith(BuildFn build) const;

  // Used by the container.
  Element<T>& elementIn(ProviderContainer& c) const { return static_cast<Element<T>&>(c.elementFor(decl_)); }
  T readFrom(ProviderContainer& c) const {
    c.assertUiThread();
    return elementIn(c).value();
  }
  ProviderSubscription listenIn(ProviderContainer& c, Listener<T> cb, ListenOptions options) const {
    c.assertUiThread();
    Element<T>& e = elementIn(c);
    auto node = std::make_shared<CallbackNode<T>>();
    node->callback = std::move(cb);
    node->onError = std::move(options.onError);
    node->container = &c;
    try {
      e.ensureBuilt();
    } catch (...) {
    }
    e.addListener(node);
    if (options.fireImmediately) {
      if (const T* v = e.current(); v && !e.failed())
        node->callback(nullptr, *v);
      else if (e.failed())
        node->failed(currentError(e));
    }
    return ProviderSubscription(node);
  }

 protected:
  static std::exception_ptr currentError(Element<T>& e) {
    try {
      e.value();
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
  std::shared_ptr<const ProviderDecl<T>> decl_;
};

template <class T, class S>
struct Selection {
  Provider<T> provider;
  std::function<S(const T&)> select;

  std::shared_ptr<const ProviderDecl<T>> decl() const { return provider.decl(); }
  S readFrom(ProviderContainer& c) const { return select(provider.readFrom(c)); }
  ProviderSubscription listenIn(ProviderContainer& c, Listener<S> cb, ListenOptions options) const {
    c.assertUiThread();
    Element<T>& e = provider.elementIn(c);
    auto node = std::make_shared<SelectNode<T, S>>();
    node->select = select;
    node->callback = std::move(cb);
    node->onError = std::move(options.onError);
    node->last = select(e.value());
    e.addListener(node);
    if (options.fireImmediately) node->callback(nullptr, *node->last);
    return ProviderSubscription(node);
  }
};

// ---- the handle given to builds ---------------------------------------------------------
class Ref {
 public:
  explicit Ref(std::shared_ptr<RefState> state) : state_(std::move(state)) {}

  // False once the provider's state has been discarded.
  bool mounted() const { return state_->mounted; }
  ProviderContainer& container() const {
    check();
    return *state_->container;
  }

  template <class T>
  T watch(const Provider<T>& p) const {
    check();
    Element<T>& source = p.elementIn(*state_->container);
    auto node = std::make_shared<WatchNode>();
    state_->element->addDependency(source, node);
    return source.value();
  }
  template <class T, class S>
  S watch(const Selection<T, S>& s) const {
    check();
    Element<T>& source = s.provider.elementIn(*state_->container);
    auto node = std::make_shared<SelectNode<T, S>>();
    node->select = s.select;
    state_->element->addDependency(source, node);
    node->last = s.select(source.value());
    return *node->last;
  }
  template <class P>
  auto read(const P& p) const {
    check();
    return state_->container->read(p);
  }
  template <class P>
  auto readNotifier(const P& p) const {
    check();
    return state_->container->readNotifier(p);
  }
  // The subscription lasts until this state is rebuilt or discarded.
  template <class P, class Cb>
  void listen(const P& p, Cb&& cb, ListenOptions options = {}) const {
    check();
    ProviderSubscription sub = state_->container->listen(p, std::forward<Cb>(cb), std::move(options));
    state_->element->addOwnedSubscription(std::make_shared<HeldSubscription>(std::move(sub)));
  }
  template <class P>
  void invalidate(const P& p) const {
    check();
    state_->container->invalidate(p);
  }
  void invalidateSelf() const {
    check();
    state_->element->invalidate();
    state_->container->flushDirty();
  }
  // Runs when this state is rebuilt or discarded.
  void onDispose(std::function<void()> fn) const {
    check();
    state_->element->addDisposeCallback(std::move(fn));
  }

 private:
  // Keeps a listen made during a build alive as one of the element's own
  // subscriptions (closed with the build's other resources).
  struct HeldSubscription : ListenerNode {
    explicit HeldSubscription(ProviderSubscription s) : sub(std::move(s)) { source = nullptr; }
    void changed(const void*, const void*) override {}
    ~HeldSubscription() override = default;
    ProviderSubscription sub;
  };
  void check() const {
    if (!state_->mounted || !state_->element) throw StateError("Ref used after its provider was disposed");
    state_->container->assertUiThread();
  }
  std::shared_ptr<RefState> state_;
};

// ---- computed values -----------------------------------------------------------------------
template <class T>
class ComputedElement : public Element<T> {
 public:
  ComputedElement(ProviderContainer& c, std::shared_ptr<const ProviderBase> decl, std::function<T(Ref&)> build)
      : Element<T>(c, std::move(decl)), build_(std::move(build)) {}

 protected:
  void performBuild(typename ElementBase::BuildReason) override {
    Ref ref(this->refState());
    try {
      this->publish(build_(ref));
    } catch (...) {
      this->fail(std::current_exception());
    }
  }

 private:
  std::function<T(Ref&)> build_;
};

template <class T>
class ComputedDecl final : public ProviderDecl<T> {
 public:
  ComputedDecl(std::string name, Lifetime lifetime, std::function<T(Ref&)> build, const void* familyId = nullptr,
               std::shared_ptr<const ArgBox> arg = nullptr)
      : ProviderDecl<T>(std::move(name), lifetime, familyId, std::move(arg)), build_(std::move(build)) {}
  std::unique_ptr<ElementBase> createElement(ProviderContainer& c,
                                             std::shared_ptr<const ProviderBase> self) const override {
    return std::make_unique<ComputedElement<T>>(c, std::move(self), build_);
  }

 private:
  std::function<T(Ref&)> build_;
};

template <class T>
Provider<T>::Provider(std::string name, BuildFn build, Lifetime lifetime)
    : decl_(std::make_shared<ComputedDecl<T>>(std::move(name), lifetime, std::move(build))) {}

template <class T>
Override Provider<T>::overrideWith(BuildFn build) const {
  return Override{decl_->key(), [build](ProviderContainer& c, std::shared_ptr<const ProviderBase> self) {
                    return std::unique_ptr<ElementBase>(std::make_unique<ComputedElement<T>>(c, std::move(self), build));
                  }};
}

template <class T>
Override Provider<T>::overrideWithValue(T value) const {
  return overrideWith([value](Ref&) { return value; });
}

// ---- notifiers -------------------------------------------------------------------------------
template <class N>
class NotifierElement;

// Holds a state and replaces it through its own operations. build() gives the
// initial state; it runs again (on the same object) when something it watched
// changes, or after invalidation.
template <class S>
class Notifier {
 public:
  using State = S;
  virtual ~Notifier() = default;
  virtual S build() = 0;

  // The persistence seam (persist_binding.h): start runs once the build has
  // published its state and gets the function that puts a stored value into
  // the state; changed sees every later change.
  void installPersistence(std::function<void(std::function<void(S)>)> start, std::function<void(const S&)> changed) {
    persistStart_ = std::move(start);
    persistChanged_ = std::move(changed);
  }

 protected:
  const S& state() const {
    if (!element_ || !element_->current()) throw StateError("notifier state read before its build");
    return *element_->current();
  }
  // Equal states notify nobody.
  void setState(S next) {
    if (!ref_ || !ref_->mounted()) throw StateError("notifier used after its provider was disposed");
    if (element_->publish(std::move(next)) && persistChanged_) persistChanged_(*element_->current());
  }
  const Ref& ref() const {
    if (!ref_) throw StateError("notifier used before its build");
    return *ref_;
  }
  bool mounted() const { return ref_ && ref_->mounted(); }

 private:
  template <class N>
  friend class NotifierElement;
  void afterBuild() {
    if (!persistStart_) return;
    auto start = std::move(persistStart_);
    persistStart_ = nullptr;
    std::shared_ptr<RefState> alive = ref_->mounted() ? element_->refState() : nullptr;
    start([this, alive](S value) {
      if (alive && alive->mounted) setState(std::move(value));
    });
  }
  Element<S>* element_ = nullptr;
  std::optional<Ref> ref_;
  std::function<void(std::function<void(S)>)> persistStart_;
  std::function<void(const S&)> persistChanged_;
};

template <class N>
using NotifierState = typename N::State;

template <class N>
class NotifierElement : public Element<NotifierState<N>> {
 public:
  using S = NotifierState<N>;
  NotifierElement(ProviderContainer& c, std::shared_ptr<const ProviderBase> decl, std::function<std::shared_ptr<N>()> create)
      : Element<S>(c, std::move(decl)), create_(std::move(create)) {}

  const std::shared_ptr<N>& notifier() {
    this->ensureBuilt();
    if (!notifier_) std::rethrow_exception(this->error());
    return notifier_;
  }

 protected:
  void performBuild(typename ElementBase::BuildReason) override {
    try {
      if (!notifier_) {
        notifier_ = create_();
        static_cast<Notifier<S>&>(*notifier_).element_ = this;
        static_cast<Notifier<S>&>(*notifier_).ref_.emplace(this->refState());
      }
      auto& n = static_cast<Notifier<S>&>(*notifier_);
      this->publish(n.build());
      n.afterBuild();
    } catch (...) {
      this->fail(std::current_exception());
    }
  }
  void disposeState() override { notifier_.reset(); }

 private:
  std::function<std::shared_ptr<N>()> create_;
  std::shared_ptr<N> notifier_;
};

template <class N, class E = NotifierElement<N>>
class NotifierDecl final : public ProviderDecl<NotifierState<N>> {
 public:
  NotifierDecl(std::string name, Lifetime lifetime, std::function<std::shared_ptr<N>()> create,
               const void* familyId = nullptr, std::shared_ptr<const ArgBox> arg = nullptr)
      : ProviderDecl<NotifierState<N>>(std::move(name), lifetime, familyId, std::move(arg)), create_(std::move(create)) {}
  std::unique_ptr<ElementBase> createElement(ProviderContainer& c,
                                             std::shared_ptr<const ProviderBase> self) const override {
    return std::make_unique<E>(c, std::move(self), create_);
  }

 private:
  std::function<std::shared_ptr<N>()> create_;
};

template <class N, class E = NotifierElement<N>>
class NotifierProviderOf : public Provider<NotifierState<N>> {
 public:
  using CreateFn = std::function<std::shared_ptr<N>()>;
  explicit NotifierProviderOf(std::string name, Lifetime lifetime = Lifetime::autoDispose,
                              CreateFn create = [] { return std::make_shared<N>(); })
      : Provider<NotifierState<N>>(std::make_shared<NotifierDecl<N, E>>(std::move(name), lifetime, std::move(create))) {}
  explicit NotifierProviderOf(std::shared_ptr<const ProviderDecl<NotifierState<N>>> decl)
      : Provider<NotifierState<N>>(std::move(decl)) {}

  // Replaces how the notifier is created (for example seeded with a value).
  Override overrideWith(CreateFn create) const {
    return Override{this->decl_->key(), [create](ProviderContainer& c, std::shared_ptr<const ProviderBase> self) {
                      return std::unique_ptr<ElementBase>(std::make_unique<E>(c, std::move(self), create));
                    }};
  }

  std::shared_ptr<N> notifierIn(ProviderContainer& c) const {
    c.assertUiThread();
    auto* e = dynamic_cast<E*>(&c.elementFor(this->decl_));
    if (!e) throw StateError(this->text() + " is overridden by a value and has no notifier");
    return e->notifier();
  }
};

template <class N>
using NotifierProvider = NotifierProviderOf<N>;

// ---- asynchronous notifiers -------------------------------------------------------------------
template <class V>
class AsyncNotifier {
 public:
  using Value = V;
  using State = AsyncValue<V>;
  virtual ~AsyncNotifier() = default;
  virtual QCoro::Task<V> build() = 0;

 protected:
  const AsyncValue<V>& state() const {
    if (!element_ || !element_->current()) throw StateError("notifier state read before its build");
    return *element_->current();
  }
  void setState(AsyncValue<V> next) {
    if (!ref_ || !ref_->mounted()) throw StateError("notifier used after its provider was disposed");
    element_->publish(std::move(next));
  }
  void setData(V value) { setState(AsyncValue<V>::data(std::move(value))); }
  const Ref& ref() const {
    if (!ref_) throw StateError("notifier used before its build");
    return *ref_;
  }
  bool mounted() const { return ref_ && ref_->mounted(); }

 private:
  template <class N>
  friend class AsyncNotifierElement;
  Element<AsyncValue<V>>* element_ = nullptr;
  std::optional<Ref> ref_;
};

// Coroutines waiting for an asynchronous state to leave loading.
struct AsyncWaitList {
  std::vector<std::coroutine_handle<>> waiters;
  void resumeAll() {
    auto ready = std::move(waiters);
    waiters.clear();
    for (auto h : ready) h.resume();
  }
  struct Awaiter {
    AsyncWaitList* list;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { list->waiters.push_back(h); }
    void await_resume() const noexcept {}
  };
};

template <class N>
class AsyncNotifierElement : public Element<AsyncValue<typename N::Value>> {
 public:
  using V = typename N::Value;
  using S = AsyncValue<V>;
  AsyncNotifierElement(ProviderContainer& c, std::shared_ptr<const ProviderBase> decl,
                       std::function<std::shared_ptr<N>()> create)
      : Element<S>(c, std::move(decl)), create_(std::move(create)), waits_(std::make_shared<AsyncWaitList>()) {}

  const std::shared_ptr<N>& notifier() {
    this->ensureBuilt();
    if (!notifier_) std::rethrow_exception(this->error());
    return notifier_;
  }
  const std::shared_ptr<AsyncWaitList>& waits() const { return waits_; }

  void publishAndWake(S next) {
    this->publish(std::move(next));
    if (this->current() && !this->current()->isLoading()) waits_->resumeAll();
  }

 protected:
  void performBuild(typename ElementBase::BuildReason reason) override {
    try {
      if (!notifier_) {
        notifier_ = create_();
        static_cast<AsyncNotifier<V>&>(*notifier_).element_ = this;
        static_cast<AsyncNotifier<V>&>(*notifier_).ref_.emplace(this->refState());
      }
    } catch (...) {
      this->fail(std::current_exception());
      return;
    }
    const S* previous = this->current();
    if (!previous || reason == ElementBase::BuildReason::first)
      this->publish(S::loading());
    else
      this->publish(previous->toLoading(reason == ElementBase::BuildReason::invalidated));
    const std::uint64_t generation = ++generation_;
    // The build runs up to its first suspension here, so the watches it makes
    // before awaiting anything are recorded as this state's dependencies.
    drive(this->refState(), notifier_, generation, static_cast<AsyncNotifier<V>&>(*notifier_).build());
  }
  void disposeState() override {
    notifier_.reset();
    waits_->resumeAll();  // waiters see the state gone
  }

 private:
  static QCoro::Task<void> drive(std::shared_ptr<RefState> ref, std::shared_ptr<N> keep, std::uint64_t generation,
                                 QCoro::Task<V> task) {
    std::optional<V> value;
    std::exception_ptr error;
    try {
      value = co_await std::move(task);
    } catch (...) {
      error = std::current_exception();
    }
    if (!ref->mounted || !ref->element) co_return;
    auto* self = static_cast<AsyncNotifierElement*>(ref->element);
    if (self->generation_ != generation) co_return;  // a newer build runs
    const S* previous = self->current();
    if (error)
      self->publishAndWake(previous ? S::error(error).withPrevious(*previous) : S::error(error));
    else
      self->publishAndWake(S::data(std::move(*value)));
    (void)keep;
  }

  std::function<std::shared_ptr<N>()> create_;
  std::shared_ptr<N> notifier_;
  std::shared_ptr<AsyncWaitList> waits_;
  std::uint64_t generation_ = 0;
};

template <class N>
class AsyncNotifierProvider : public NotifierProviderOf<N, AsyncNotifierElement<N>> {
 public:
  using Base = NotifierProviderOf<N, AsyncNotifierElement<N>>;
  using Base::Base;
  using V = typename N::Value;

  // The data once the state is no longer loading; rethrows a failed build.
  // Everything it needs is taken before the first suspension: the provider
  // may be a family member held in the caller's local, gone by the time the
  // data arrives.
  QCoro::Task<V> futureIn(ProviderContainer& c) const {
    c.assertUiThread();
    const std::string text = this->text();
    auto* element = dynamic_cast<AsyncNotifierElement<N>*>(&c.elementFor(this->decl_));
    if (!element) throw StateError(text + " is overridden by a value and has no asynchronous notifier");
    const std::shared_ptr<RefState> ref = element->refState();
    const std::shared_ptr<AsyncWaitList> waits = element->waits();
    element->ensureBuilt();
    // The wait keeps the state alive as a listener would.
    auto hold = this->listenIn(c, [](const AsyncValue<V>*, const AsyncValue<V>&) {}, {});
    // The element is reached through ref only: it is gone once ref is unmounted.
    auto loading = [&ref] {
      const auto* e = ref->mounted ? static_cast<AsyncNotifierElement<N>*>(ref->element) : nullptr;
      return e && e->current() && e->current()->isLoading();
    };
    while (loading()) co_await AsyncWaitList::Awaiter{waits.get()};
    if (!ref->mounted || !ref->element) throw StateError(text + " was disposed while loading");
    auto* e = static_cast<AsyncNotifierElement<N>*>(ref->element);
    if (!e->current()) e->notifier();  // no state at all: rethrows why the notifier could not be made
    co_return e->current()->requireValue();
  }
};

// ---- families ------------------------------------------------------------------------------------
template <class T, class Arg>
class ProviderFamily {
 public:
  using BuildFn = std::function<T(Ref&, const Arg&)>;
  ProviderFamily(std::string name, BuildFn build, Lifetime lifetime = Lifetime::autoDispose)
      : shared_(std::make_shared<Shared>(Shared{std::move(name), lifetime, std::move(build)})) {}

  Provider<T> operator()(Arg arg) const {
    auto box = std::make_shared<const TypedArg<Arg>>(arg);
    BuildFn build = shared_->build;
    return Provider<T>(std::make_shared<ComputedDecl<T>>(
        shared_->name, shared_->lifetime, [build, arg](Ref& ref) { return build(ref, arg); }, shared_.get(), box));
  }
  const std::string& text() const { return shared_->name; }
  // Every member built by another function.
  Override overrideWith(BuildFn build) const {
    return Override{ProviderKey{shared_.get(), nullptr},
                    [build](ProviderContainer& c, std::shared_ptr<const ProviderBase> self) {
                      auto arg = self->key().arg;
                      const Arg& a = static_cast<const TypedArg<Arg>&>(*arg).value();
                      return std::unique_ptr<ElementBase>(std::make_unique<ComputedElement<T>>(
                          c, std::move(self), [build, a](Ref& ref) { return build(ref, a); }));
                    }};
  }

 private:
  struct Shared {
    std::string name;
    Lifetime lifetime;
    BuildFn build;
  };
  std::shared_ptr<const Shared> shared_;
};

// Members create their notifier from the argument: N(const Arg&).
template <class N, class Arg, template <class> class ProviderT = NotifierProvider,
          class E = NotifierElement<N>>
class NotifierFamilyOf {
 public:
  NotifierFamilyOf(std::string name, Lifetime lifetime = Lifetime::autoDispose)
      : shared_(std::make_shared<Shared>(Shared{std::move(name), lifetime})) {}

  ProviderT<N> operator()(Arg arg) const {
    auto box = std::make_shared<const TypedArg<Arg>>(arg);
    return ProviderT<N>(std::make_shared<NotifierDecl<N, E>>(
        shared_->name, shared_->lifetime, [arg] { return std::make_shared<N>(arg); }, shared_.get(), box));
  }
  const std::string& text() const { return shared_->name; }

 private:
  struct Shared {
    std::string name;
    Lifetime lifetime;
  };
  std::shared_ptr<const Shared> shared_;
};

template <class N, class Arg>
using NotifierFamily = NotifierFamilyOf<N, Arg, NotifierProvider, NotifierElement<N>>;
template <class N, class Arg>
using AsyncNotifierFamily = NotifierFamilyOf<N, Arg, AsyncNotifierProvider, AsyncNotifierElement<N>>;

// Awaits the data of an asynchronous provider.
template <class N>
QCoro::Task<typename N::Value> future(ProviderContainer& c, const AsyncNotifierProvider<N>& p) {
  return p.futureIn(c);
}

}  // namespace qirvo::state

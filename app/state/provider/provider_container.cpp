/*
 * Creates provider states on first use, keeps them by key, and decides when they rebuild and when
 * they go. Changed states collect in a dirty list that is drained shallowest first, while
 * unwatched auto-dispose states wait in a set for a zero-delay timer. Both hold raw pointers into
 * the element map, so an element must leave them before it is destroyed. Final disposal takes
 * dependents before their sources.
 */
#include "app/state/provider/provider_container.h"

#include <QTimer>
#include <QtGlobal>
#include <algorithm>

#include "app/shell/logging/log_safe_text.h"

namespace qirvo::state {

ProviderContainer::ProviderContainer(std::vector<Override> overrides)
    : thread_(QThread::currentThread()),
      context_(std::make_unique<QObject>()),
      overrides_(std::move(overrides)),
      lifetime_(std::make_shared<ContainerLifetime>(ContainerLifetime{this})) {}

ProviderContainer::~ProviderContainer() {
  dispose();
  // Holders of the shared lifetime record see null from here on instead of a dangling pointer.
  lifetime_->container = nullptr;
}

void ProviderContainer::assertUiThread() const {
  if (QThread::currentThread() != thread_)
    qFatal("ProviderContainer used from a thread other than the one that created it");
}

void ProviderContainer::reportError(std::exception_ptr error, const std::string& where) {
  if (errorHandler_) {
    errorHandler_(error, where);
    return;
  }
  // Never what() of a JSON parse error: it quotes the input, which may be a
  // stored token.
  qWarning("[PROVIDER] %s: %s", where.c_str(), qUtf8Printable(shell::describeErrorForLog(error)));
}

ElementBase* ProviderContainer::find(const ProviderKey& key) {
  auto it = elements_.find(key);
  return it == elements_.end() ? nullptr : it->second.get();
}

// Returns the state for this key, creating it on first use. An override for the exact key beats
// one for the whole family, and among equal matches the last in the list wins because the loops do
// not stop early.
ElementBase& ProviderContainer::elementFor(const std::shared_ptr<const ProviderBase>& decl) {
  assertUiThread();
  if (disposed_) throw StateError("ProviderContainer used after it was disposed");
  ProviderKey key = decl->key();
  if (ElementBase* e = find(key)) return *e;
  const Override* chosen = nullptr;
  for (const auto& o : overrides_)
    if (o.key == key) chosen = &o;
  if (!chosen && key.arg) {
    ProviderKey familyKey{key.id, nullptr};
    for (const auto& o : overrides_)
      if (o.key == familyKey) chosen = &o;
  }
  std::unique_ptr<ElementBase> element = chosen ? chosen->make(*this, decl) : decl->createElement(*this, decl);
  ElementBase* raw = element.get();
  elements_.emplace(std::move(key), std::move(element));
  // Created by a read with nobody watching: an auto-dispose state goes again
  // at the end of the turn unless someone starts watching it.
  if (raw->decl().autoDispose()) scheduleDisposeCheck(raw);
  return *raw;
}

void ProviderContainer::scheduleRebuild(ElementBase* element) {
  if (std::find(dirty_.begin(), dirty_.end(), element) == dirty_.end()) dirty_.push_back(element);
}

void ProviderContainer::flushDirty() {
  // A call made during a flush returns at once; whatever it queued is picked up by the outer loop.
  if (flushing_ || batchDepth_ > 0) return;
  flushing_ = true;
  // Shallow first, so a state that depends on two changed states rebuilds once.
  while (!dirty_.empty()) {
    // With depths 2 and 1 queued, 1 runs first; if that queues 2 again, the duplicate check in
    // `scheduleRebuild()` leaves one entry.
    auto it = std::min_element(dirty_.begin(), dirty_.end(),
                               [](ElementBase* a, ElementBase* b) { return a->depth() < b->depth(); });
    ElementBase* next = *it;
    // Removed before it runs, so a change during its own rebuild can queue it again.
    dirty_.erase(it);
    try {
      next->flushIfActive();
    } catch (...) {
      reportError(std::current_exception(), next->text() + " rebuild");
    }
  }
  flushing_ = false;
}

void ProviderContainer::scheduleDisposeCheck(ElementBase* element) {
  if (disposed_) return;
  pendingDispose_.insert(element);
  // One timer serves all states queued before it fires.
  if (disposeArmed_) return;
  disposeArmed_ = true;
  // With context_ as receiver, Qt drops the call if the container is destroyed first.
  QTimer::singleShot(0, context_.get(), [this] { flushPendingDisposals(); });
}

void ProviderContainer::cancelDisposeCheck(ElementBase* element) {
  pendingDispose_.erase(element);
}

void ProviderContainer::flushPendingDisposals() {
  assertUiThread();
  disposeArmed_ = false;
  while (!pendingDispose_.empty()) {
    ElementBase* e = *pendingDispose_.begin();
    pendingDispose_.erase(pendingDispose_.begin());
    // Checked again because a listener may have arrived since the state was queued.
    if (e->mounted() && e->decl().autoDispose() && !e->hasListeners()) {
      ProviderKey key = e->decl().key();
      e->dispose();  // may queue the states it watched
      elements_.erase(key);
    }
  }
}

void ProviderContainer::forget(ElementBase* element) {
  std::erase(dirty_, element);
  pendingDispose_.erase(element);
}

// For a build stack of A, B, C with B repeated, gives "B -> C -> B".
std::string ProviderContainer::buildPath(ElementBase* repeated) const {
  std::string out;
  auto start = std::find(buildStack_.begin(), buildStack_.end(), repeated);
  for (auto it = start; it != buildStack_.end(); ++it) out += (*it)->text() + " -> ";
  return out + repeated->text();
}

void ProviderContainer::disposeWithDependents(ElementBase* element, std::set<ElementBase*>& visiting) {
  if (!element->mounted() || !visiting.insert(element).second) return;  // a failed cycle still has edges
  for (ElementBase* d : element->dependents()) disposeWithDependents(d, visiting);
  element->dispose();
}

void ProviderContainer::dispose() {
  if (disposed_) return;
  assertUiThread();
  // Set before any element is disposed, so a read made during teardown throws and no new dispose
  // check is queued.
  disposed_ = true;
  // Newest first among unrelated states; dependents always before their sources.
  std::vector<ElementBase*> all;
  all.reserve(elements_.size());
  for (auto& [key, e] : elements_) all.push_back(e.get());
  std::sort(all.begin(), all.end(), [](ElementBase* a, ElementBase* b) { return a->sequence() > b->sequence(); });
  std::set<ElementBase*> visiting;
  for (ElementBase* e : all) disposeWithDependents(e, visiting);
  // Elements are destroyed only after all have been disposed, so edges between them stay valid
  // during the walk.
  elements_.clear();
  dirty_.clear();
  pendingDispose_.clear();
}

}  // namespace qirvo::state

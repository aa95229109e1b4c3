/*
 * Decides where keyboard focus goes in the TV layout and requests it on a focus tree. The free
 * functions collect the leaves under a scope, choose one and ask the tree to focus it; the QML
 * elements build a QuickFocusTree over an item's window and call them. Focus that must wait for a
 * frame goes through a FrameScheduler, with a shared flag that turns the callback into a no-op
 * once its owner is gone. An element must therefore have its item in a window before it can act.
 */
#include "app/ui/focus/tv_navigation.h"

#include <QCoreApplication>
#include <algorithm>
#include <QQuickWindow>

#include "app/state/derived/view_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/focus/quick_focus_tree.h"
#include "app/ui/ports/late_frame_scheduler.h"
#include "app/ui/shell/home_shell_model.h"

namespace qirvo::ui {

// ---- the rules -------------------------------------------------------------------------------

void enterContent(FocusTree& tree, FocusNodeRef contentScope) {
  if (!contentScope) return;
  std::vector<FocusNodeRef> kids;
  // The remembered node is used only if it can take focus and has no children; a node with
  // children is a group, so the search falls through to the first leaf.
  if (FocusNodeRef last = tree.lastFocusedIn(contentScope)) {
    tree.children(last, kids);
    if (tree.canFocus(last) && kids.empty()) {
      tree.requestFocus(last);
      return;
    }
  }
  const std::vector<FocusNodeRef> leaves = collectFocusNodes(tree, contentScope);
  tree.requestFocus(leaves.empty() ? contentScope : leaves.front());
}

// At index 0 the search to the left is skipped, so Left goes straight to the rail. It is also
// skipped when the content scope itself holds focus, as there is no leaf to step from.
void leaveContent(FocusTree& tree, FocusNodeRef contentScope, FocusNodeRef railScope, int currentIndex) {
  FocusNodeRef focused = tree.focused();
  if (currentIndex > 0 && focused && focused != contentScope) {
    FocusNodeRef left = focusCandidateInDirection(tree, focused, FocusDirection::Left);
    if (left && focusNodeWithin(tree, left, contentScope)) {
      tree.requestFocus(left);
      return;
    }
  }
  // The rail scope is the fallback only: focusRailLeaf has already moved focus when it returns
  // true.
  if (!focusRailLeaf(tree, railScope, currentIndex) && railScope) tree.requestFocus(railScope);
}

// With count 5, down from 4 gives 5 and up from 0 gives -1, and both return none; down from 3
// gives 4.
std::optional<int> railStep(bool up, int position, int count) {
  const int next = up ? position - 1 : position + 1;
  if (next < 0 || next >= count) return std::nullopt;
  return next;
}

bool focusRailLeaf(FocusTree& tree, FocusNodeRef railScope, int position) {
  if (!railScope || position < 0) return false;
  const std::vector<FocusNodeRef> leaves = collectFocusNodes(tree, railScope);
  // Negative positions were turned away above, so the cast to size_t below cannot wrap.
  if (position >= static_cast<int>(leaves.size())) return false;
  tree.requestFocus(leaves[static_cast<std::size_t>(position)]);
  return true;
}

// The callback owns a copy of the flag, so it can still read it after the step is destroyed. The
// tree is held by reference, so it must outlive this step.
AutoFocusStep::AutoFocusStep(FocusTree& tree, FocusNodeRef body, shell::FrameScheduler& frames)
    : alive_(std::make_shared<bool>(true)) {
  frames.addPostFrameCallback([alive = alive_, &tree, body] {
    if (!*alive) return;
    const std::vector<FocusNodeRef> leaves = collectFocusNodes(tree, body, true);
    if (!leaves.empty()) tree.requestFocus(leaves.front());
  });
}

AutoFocusStep::~AutoFocusStep() { *alive_ = false; }

PaneFocusRestoration::PaneFocusRestoration(FocusTree& tree, FocusNodeRef leftPane, shell::FrameScheduler& frames)
    : tree_(tree), pane_(leftPane), frames_(frames), alive_(std::make_shared<bool>(true)) {}

PaneFocusRestoration::~PaneFocusRestoration() { *alive_ = false; }

// The target is worked out twice: now, to avoid scheduling a frame for nothing, and again after
// the frame, when leaves, index or focus may have changed. A change reported once the remembered
// leaf has focus finds no target, so restoring does not repeat itself.
void PaneFocusRestoration::paneFocusChanged() {
  FocusNodeRef focused = tree_.focused();
  if (!focused || !focusNodeWithin(tree_, focused, pane_)) return;
  auto target = [this]() -> FocusNodeRef {
    const std::vector<FocusNodeRef> leaves = collectFocusNodes(tree_, pane_);
    // With three leaves, index 2 is the last that yields a target; 3 or -1 yields none, and focus
    // stays where it is.
    if (selectedIndex < 0 || selectedIndex >= static_cast<int>(leaves.size())) return nullptr;
    FocusNodeRef leaf = leaves[static_cast<std::size_t>(selectedIndex)];
    return leaf == tree_.focused() ? nullptr : leaf;
  };
  if (!target()) return;
  frames_.addPostFrameCallback([this, alive = alive_, target] {
    // This test must come first, because `target` reads members through `this`.
    if (!*alive) return;
    if (FocusNodeRef leaf = target()) tree_.requestFocus(leaf);
  });
}

// ---- the QML elements ----------------------------------------------------------------------

namespace {
// Outside a container (the views' own tests) a step after the frame is a step
// after this turn of the event loop.
class NextTurnScheduler final : public shell::FrameScheduler {
 public:
  void addPostFrameCallback(std::function<void()> callback) override {
    // The queued connection defers the callback even when the caller is already on the
    // application's thread, so it never runs inside this call.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(callback), Qt::QueuedConnection);
  }
};
}  // namespace

shell::FrameScheduler* frameSchedulerOf(QObject* item) {
  if (state::ProviderScope* scope = state::ProviderScope::of(item))
    return scope->container().read(uiFrameSchedulerProvider).get();
  return nullptr;
}

namespace {
shell::FrameScheduler& schedulerFor(QObject* item) {
  // Static, because callers keep the returned reference beyond this call.
  static NextTurnScheduler nextTurn;
  shell::FrameScheduler* frames = frameSchedulerOf(item);
  return frames ? *frames : nextTurn;
}

std::unique_ptr<QuickFocusTree> treeOf(QQuickItem* item) {
  return item && item->window() ? std::make_unique<QuickFocusTree>(item->window()) : nullptr;
}
}  // namespace

ViewEnvironment::ViewEnvironment(QObject* parent) : QObject(parent) {}
ViewEnvironment::~ViewEnvironment() = default;

// Without a scope nothing is subscribed, so `attached` stays false and the defaults remain.
void ViewEnvironment::componentComplete() {
  state::ProviderScope* scope = state::ProviderScope::of(this);
  if (!scope) return;
  state::ProviderContainer& c = scope->container();
  subscriptions_.push_back(c.listen(
      state::isTVProvider,
      [this](const bool*, const bool& tv) {
        // Only a real change is signalled here; the size listener below signals on each call.
        if (tv_ == tv) return;
        tv_ = tv;
        emit tvChanged();
      },
      state::ListenOptions::immediately()));
  subscriptions_.push_back(c.listen(
      state::runtimeAppStateProvider.select([](const state::AppState& s) { return s.viewSize; }),
      [this](const state::Size*, const state::Size& size) {
        width_ = size.width;
        height_ = size.height;
        emit viewSizeChanged();
      },
      state::ListenOptions::immediately()));
}

// Right needs just the rail and the content, while Up and Down also need the shell model. The tree
// is built afresh for each key, from the window the rail is in at that moment.
bool ShellKeyNavigation::railKey(int key, bool autoRepeat) {
  if (autoRepeat || !rail_ || !content_) return false;
  auto tree = treeOf(rail_);
  if (!tree) return false;
  if (key == Qt::Key_Right) {
    enterContent(*tree, content_.data());
    return true;
  }
  if ((key != Qt::Key_Up && key != Qt::Key_Down) || !shell_) return false;
  const std::vector<FocusNodeRef> leaves = collectFocusNodes(*tree, rail_.data());
  const auto at = std::find(leaves.begin(), leaves.end(), tree->focused());
  // When focus is not on a rail leaf, for example on the rail's scope, the step starts from the
  // selected destination instead.
  const int position = at == leaves.end() ? shell_->currentIndex() : static_cast<int>(at - leaves.begin());
  const std::optional<int> next = railStep(key == Qt::Key_Up, position, shell_->destinations()->rowCount());
  // At either end the key is reported as unhandled, so the caller may pass it on.
  if (!next) return false;
  shell_->selectFromRail(*next);
  focusRailLeaf(*tree, rail_.data(), *next);
  return true;
}

bool ShellKeyNavigation::pageKey(int key, bool autoRepeat) {
  if (autoRepeat || key != Qt::Key_Left || !rail_ || !content_ || !shell_) return false;
  auto tree = treeOf(rail_);
  if (!tree) return false;
  leaveContent(*tree, content_.data(), rail_.data(), shell_->currentIndex());
  return true;
}

TvAutoFocus::TvAutoFocus(QObject* parent) : QObject(parent) {}
TvAutoFocus::~TvAutoFocus() = default;

void TvAutoFocus::componentComplete() {
  // With a body already in a window the step is scheduled at once; with no body nothing happens at
  // all.
  tree_ = treeOf(body_);
  if (!tree_) {
    // Not in a window yet: the body's window arrives with its first frame.
    if (body_)
      connect(body_, &QQuickItem::windowChanged, this, [this](QQuickWindow* w) {
        // Only the first window starts a step; a later move to another window does not take focus
        // again.
        if (!w || step_) return;
        // The step refers to the tree, so the tree is made first. It is also declared first in the
        // class, which makes the step go before it on destruction.
        tree_ = std::make_unique<QuickFocusTree>(w);
        step_ = std::make_unique<AutoFocusStep>(*tree_, body_.data(), schedulerFor(this));
      });
    return;
  }
  step_ = std::make_unique<AutoFocusStep>(*tree_, body_.data(), schedulerFor(this));
}

PaneFocusRestorer::PaneFocusRestorer(QObject* parent) : QObject(parent) {}
// The handlers use this class's members, which are destroyed before the QObject base would drop
// the connections, so they are cut here first.
PaneFocusRestorer::~PaneFocusRestorer() {
  disconnect(watch_);
  disconnect(windowWatch_);
}

void PaneFocusRestorer::componentComplete() {
  complete_ = true;
  start();
}

void PaneFocusRestorer::setLeftPane(QQuickItem* pane) {
  if (leftPane_ == pane) return;
  leftPane_ = pane;
  emit paneChanged();
  // Before completion the pane is only stored; componentComplete then starts the watch once.
  if (complete_) start();
}

void PaneFocusRestorer::setSelectedIndex(int index) {
  if (selectedIndex_ == index) return;
  selectedIndex_ = index;
  // A running restoration gets the new index directly; one created later copies it in start().
  if (restoration_) restoration_->selectedIndex = index;
  emit selectedIndexChanged();
}

// Safe to call again for a new pane: old connections go first, then the restoration, then the tree
// it refers to.
void PaneFocusRestorer::start() {
  disconnect(watch_);
  disconnect(windowWatch_);
  restoration_.reset();
  tree_.reset();
  if (!leftPane_) return;
  // The tree follows the pane's window, which it may get only later.
  auto begin = [this] {
    restoration_.reset();
    // Null when the pane has left its window, which leaves no restoration until a window comes
    // back.
    tree_ = treeOf(leftPane_);
    if (!tree_) return;
    restoration_ = std::make_unique<PaneFocusRestoration>(*tree_, leftPane_.data(), schedulerFor(this));
    restoration_->selectedIndex = selectedIndex_;
  };
  begin();
  windowWatch_ = connect(leftPane_, &QQuickItem::windowChanged, this, begin);
  // A focus scope's active focus changes when focus enters or leaves it, not when it moves between
  // items inside, so the user can walk away from the restored leaf. paneFocusChanged ignores the
  // leaving case. The handler looks up `restoration_` on each signal because a window change
  // replaces it.
  watch_ = connect(leftPane_, &QQuickItem::activeFocusChanged, this, [this](bool) {
    if (restoration_) restoration_->paneFocusChanged();
  });
}

}  // namespace qirvo::ui

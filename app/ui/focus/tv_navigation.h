// The TV layout's key rules over a focus tree: the rail and the page area of
// the home page, a page body that takes focus after its first frame, and the
// two-pane pages that bring focus back to the remembered item.
//
// The rules take any FocusTree and a FrameScheduler, so the tests drive them
// over fakes; the QML elements below (ShellKeyNavigation, TvAutoFocus,
// PaneFocusRestorer) run them over the window's items.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>
#include <vector>

#include "app/shell/timers/frame_scheduler.h"
#include "app/state/provider/provider.h"
#include "app/ui/focus/focus_tree.h"
#include "app/ui/shell/home_shell_model.h"

namespace qirvo::ui {

inline constexpr const char* kTvRailScope = "tv-nav-rail";
inline constexpr const char* kTvContentScope = "tv-content";

// Right in the rail: back to the leaf that last had focus in the page when it
// still is a focusable leaf, else the page's first leaf, else the page's
// scope itself. Always handled.
void enterContent(FocusTree& tree, FocusNodeRef contentScope);
// Left in the page: beyond the first destination a step left inside the page
// comes first (a step that would leave the page does not count); otherwise
// (and always on the dashboard) the rail's leaf at `currentIndex`, or the
// rail's scope when there is no such leaf. Always handled.
void leaveContent(FocusTree& tree, FocusNodeRef contentScope, FocusNodeRef railScope, int currentIndex);
// Up or down in the rail from `position` among `count` destinations: the new
// position, or none at either end (nothing wraps).
std::optional<int> railStep(bool up, int position, int count);
// Focuses the rail's leaf at `position`; false when there is none.
bool focusRailLeaf(FocusTree& tree, FocusNodeRef railScope, int position);

// A TV page body's first focus: after the first frame, when still alive, the
// first traversable leaf under the body takes focus. Disposing it before the
// frame leaves the scheduled step with nothing to do.
class AutoFocusStep {
 public:
  AutoFocusStep(FocusTree& tree, FocusNodeRef body, shell::FrameScheduler& frames);
  ~AutoFocusStep();
  AutoFocusStep(const AutoFocusStep&) = delete;
  AutoFocusStep& operator=(const AutoFocusStep&) = delete;

 private:
  std::shared_ptr<bool> alive_;
  FocusNodeLifetime node_;
};

// Pane focus restoration of the two-pane TV pages: when focus comes into the
// left pane and the leaf at `selectedIndex` is not the focused one, that leaf
// takes focus after the frame (when still alive, still in range and still
// not focused).
class PaneFocusRestoration {
 public:
  PaneFocusRestoration(FocusTree& tree, FocusNodeRef leftPane, shell::FrameScheduler& frames);
  ~PaneFocusRestoration();
  PaneFocusRestoration(const PaneFocusRestoration&) = delete;
  PaneFocusRestoration& operator=(const PaneFocusRestoration&) = delete;

  int selectedIndex = 0;
  // The left pane's focus changed.
  void paneFocusChanged();

 private:
  FocusTree& tree_;
  FocusNodeRef pane_;
  shell::FrameScheduler& frames_;
  std::shared_ptr<bool> alive_;
};

// ---- the QML elements ----------------------------------------------------------------------

// The frame scheduler of the item's container, or null outside one.
shell::FrameScheduler* frameSchedulerOf(QObject* item);

// What the shared views read of the layout: `isTVProvider` and the logical
// view size of the runtime state (the scaled root's, not the window's pixels).
//   ViewEnvironment { id: env }  ...  env.tv, env.viewWidth
// Outside a container: not TV, and no size (0).
class ViewEnvironment : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(bool tv READ tv NOTIFY tvChanged)
  Q_PROPERTY(bool attached READ attached CONSTANT)
  Q_PROPERTY(double viewWidth READ viewWidth NOTIFY viewSizeChanged)
  Q_PROPERTY(double viewHeight READ viewHeight NOTIFY viewSizeChanged)

 public:
  explicit ViewEnvironment(QObject* parent = nullptr);
  ~ViewEnvironment() override;
  void classBegin() override {}
  void componentComplete() override;
  bool tv() const { return tv_; }
  bool attached() const { return !subscriptions_.empty(); }
  double viewWidth() const { return width_; }
  double viewHeight() const { return height_; }

 signals:
  void tvChanged();
  void viewSizeChanged();

 private:
  bool tv_ = false;
  double width_ = 0;
  double height_ = 0;
  std::vector<state::ProviderSubscription> subscriptions_;
};

// The TV layout's keys: `railKey` for the rail's key handler, `pageKey` for
// the page area's. Each answers whether it handled the key; key-down only,
// repeats are left alone.
class ShellKeyNavigation : public QObject {
  Q_OBJECT
  Q_PROPERTY(QQuickItem* rail MEMBER rail_ NOTIFY changed)
  Q_PROPERTY(QQuickItem* content MEMBER content_ NOTIFY changed)
  Q_PROPERTY(qirvo::ui::HomeShellModel* shell MEMBER shell_ NOTIFY changed)

 public:
  using QObject::QObject;

  Q_INVOKABLE bool railKey(int key, bool autoRepeat);
  Q_INVOKABLE bool pageKey(int key, bool autoRepeat);

 signals:
  void changed();

 private:
  QPointer<QQuickItem> rail_;
  QPointer<QQuickItem> content_;
  QPointer<HomeShellModel> shell_;
};

// `TvAutoFocusBody`'s step: `TvAutoFocus { body: someItem }`.
class TvAutoFocus : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QQuickItem* body MEMBER body_ NOTIFY bodyChanged)

 public:
  explicit TvAutoFocus(QObject* parent = nullptr);
  ~TvAutoFocus() override;
  void classBegin() override {}
  void componentComplete() override;

 signals:
  void bodyChanged();

 private:
  QPointer<QQuickItem> body_;
  std::unique_ptr<FocusTree> tree_;
  std::unique_ptr<AutoFocusStep> step_;
};

// Pane focus restoration for a two-pane TV page. The panes are focus scopes
// (`TvFocus.scope`); `selectedIndex` is the page's last chosen group.
class PaneFocusRestorer : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QQuickItem* leftPane READ leftPane WRITE setLeftPane NOTIFY paneChanged)
  Q_PROPERTY(QQuickItem* rightPane MEMBER rightPane_ NOTIFY paneChanged)
  Q_PROPERTY(int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectedIndexChanged)

 public:
  explicit PaneFocusRestorer(QObject* parent = nullptr);
  ~PaneFocusRestorer() override;
  void classBegin() override {}
  void componentComplete() override;

  QQuickItem* leftPane() const { return leftPane_; }
  void setLeftPane(QQuickItem* pane);
  int selectedIndex() const { return selectedIndex_; }
  void setSelectedIndex(int index);

 signals:
  void paneChanged();
  void selectedIndexChanged();

 private:
  void start();
  QPointer<QQuickItem> leftPane_;
  QPointer<QQuickItem> rightPane_;
  int selectedIndex_ = 0;
  bool complete_ = false;
  QMetaObject::Connection watch_;
  QMetaObject::Connection windowWatch_;
  std::unique_ptr<FocusTree> tree_;
  std::unique_ptr<PaneFocusRestoration> restoration_;
};

}  // namespace qirvo::ui

// The focus tree over Qt Quick items, and what the TV views ask of it.
//
// An item is a focus node when it takes part in Qt's tab chain
// (`activeFocusOnTab`, as buttons and rows do) or when it says so through the
// attached `TvFocus`:
//
//   Item { TvFocus.node: true }                                  // a leaf that takes focus
//   FocusScope { TvFocus.scope: "tv-content" }                   // a scope, traversal stays inside
//   FocusScope { TvFocus.node: true; TvFocus.canFocus: false; TvFocus.skip: true }   // a watcher
//
// Hidden and disabled items and everything under them are out of the tree, so
// pages that are not current never take focus.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "app/ui/focus/focus_tree.h"

namespace qirvo::ui {

class TvFocusAttached : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool node READ node WRITE setNode NOTIFY changed)
  Q_PROPERTY(QString scope READ scope WRITE setScope NOTIFY changed)
  Q_PROPERTY(bool skip READ skip WRITE setSkip NOTIFY changed)
  Q_PROPERTY(bool canFocus READ canFocus WRITE setCanFocus NOTIFY changed)
  // Set on the item of `TvButtonFocusTheme`; buttons read `inButtonTheme`,
  // true when they stand inside one.
  Q_PROPERTY(bool buttonTheme READ buttonTheme WRITE setButtonTheme NOTIFY changed)
  Q_PROPERTY(bool inButtonTheme READ inButtonTheme NOTIFY inButtonThemeChanged)

 public:
  explicit TvFocusAttached(QObject* owner);

  bool node() const { return node_; }
  void setNode(bool node);
  QString scope() const { return scope_; }
  void setScope(const QString& scope);
  bool skip() const { return skip_; }
  void setSkip(bool skip);
  bool canFocus() const { return canFocus_; }
  void setCanFocus(bool canFocus);
  bool buttonTheme() const { return buttonTheme_; }
  void setButtonTheme(bool on);
  bool inButtonTheme() const;

  // Whether this item is a node of the tree through its attached settings.
  bool marksNode() const { return node_ || !scope_.isEmpty(); }

 signals:
  void changed();
  void inButtonThemeChanged();

 private:
  void countNode();
  bool node_ = false;
  QString scope_;
  bool skip_ = false;
  bool canFocus_ = true;
  bool buttonTheme_ = false;
  std::optional<FocusNodeLifetime> lifetime_;
};

class TvFocus : public QObject {
  Q_OBJECT
  QML_ATTACHED(qirvo::ui::TvFocusAttached)
 public:
  static TvFocusAttached* qmlAttachedProperties(QObject* object) { return new TvFocusAttached(object); }
};

// The tree of one window's items; nodes are QQuickItem pointers.
class QuickFocusTree final : public FocusTree {
 public:
  explicit QuickFocusTree(QQuickWindow* window) : window_(window) {}

  static bool isNode(const QQuickItem* item);
  static QQuickItem* item(FocusNodeRef n) { return const_cast<QQuickItem*>(static_cast<const QQuickItem*>(n)); }
  // The node that is `item` or holds it.
  FocusNodeRef nodeOf(const QQuickItem* item) const;

  FocusNodeRef root() const override;
  FocusNodeRef parent(FocusNodeRef node) const override;
  void children(FocusNodeRef node, std::vector<FocusNodeRef>& out) const override;
  bool canFocus(FocusNodeRef node) const override;
  bool skipTraversal(FocusNodeRef node) const override;
  QRectF sceneRect(FocusNodeRef node) const override;
  QString scopeLabel(FocusNodeRef node) const override;
  FocusNodeRef focused() const override;
  void requestFocus(FocusNodeRef node) override;
  // Qt keeps a focus scope's focused child while focus is elsewhere.
  FocusNodeRef lastFocusedIn(FocusNodeRef scope) const override;

 private:
  QPointer<QQuickWindow> window_;
};

// The activation keys of the TV forms: Select, Return and keypad Enter (Qt
// has no game-controller key). Only a key-down that is not a repeat counts.
bool isActivationKey(int key);
bool isActivation(int key, bool autoRepeat);

// What the TV views call (`TvFocusTraversal.move(item, dir)` and the rest).
class TvFocusTraversal : public QObject {
  Q_OBJECT
 public:
  enum Direction { Left, Right, Up, Down };
  Q_ENUM(Direction)
  using QObject::QObject;

  Q_INVOKABLE bool isActivation(int key, bool autoRepeat) const { return qirvo::ui::isActivation(key, autoRepeat); }
  // One step from the focused node in `direction`, inside its scope.
  Q_INVOKABLE bool move(QQuickItem* within, int direction) const;
  // The traversable leaves under `item` that can take focus.
  Q_INVOKABLE QList<QQuickItem*> leaves(QQuickItem* item) const;
  // Focuses the first of them; false when there is none.
  Q_INVOKABLE bool focusFirstLeaf(QQuickItem* item) const;
  // The next or the previous node of Qt's tab chain that is in the tree.
  Q_INVOKABLE bool focusNextInChain(QQuickItem* from, bool forward) const;
};

}  // namespace qirvo::ui

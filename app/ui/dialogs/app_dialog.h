// The frame every dialog shares: a title, content sized after the view, and a
// row of buttons described by actions. The sizes are pure functions of the
// view size so they are decided (and tested) without a window; the view model
// holds the actions, and the view closes its route when the model asks.
#pragma once

#include <QObject>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/ui/ports/view_context.h"

namespace qirvo::ui {

class DialogActionRoles : public QObject {
  Q_OBJECT
 public:
  enum Role { Cancel, Secondary, Primary, Destructive };
  Q_ENUM(Role)
};
using DialogActionRole = DialogActionRoles::Role;

// How a button of a given role is drawn.
class DialogButtonKinds : public QObject {
  Q_OBJECT
 public:
  enum Kind {
    Text,         // a flat text button
    Filled,       // filled with the primary colour
    ErrorFilled,  // filled with the error colour, its text in the on-error colour
  };
  Q_ENUM(Kind)
};
using DialogButtonKind = DialogButtonKinds::Kind;

DialogButtonKind buttonKindFor(DialogActionRole role);

struct DialogAction {
  QString label;
  std::function<void()> onPressed;  // none: the button is disabled
  DialogActionRole role = DialogActionRole::Cancel;
  bool autofocus = false;
  QString icon{};  // an icon name; empty: none
  bool busy = false;  // its work runs: a spinner beside the label
};

// One drawn button per action, in order: what the view's repeater reads
// (label, kind, enabled, autofocus, icon, busy).
QVariantList buildDialogActionButtons(const std::vector<DialogAction>& actions);

// The size rules. An unknown (zero or negative) view side falls back to the
// defaults; TV dialogs are always 400 wide at most.
struct AppDialogBox {
  double width = 0;       // the content box's width
  double widthLimit = 0;  // the largest width the content may take
  double maxHeight = 0;
  bool operator==(const AppDialogBox&) const = default;
};
AppDialogBox appDialogBox(QSizeF viewSize, bool tv, std::optional<double> width = std::nullopt);
inline constexpr double kAppDialogMargin = 40;
inline constexpr double kAppDialogMaxHeight = 500;
inline constexpr double kAppDialogDefaultWidth = 300;
inline constexpr double kAppDialogTvWidth = 400;

struct Insets {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// An open dialog's view model: the frame's fields and its actions. The view
// calls press(); an action that closes the dialog asks with close().
class AppDialogModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY titleChanged)
  Q_PROPERTY(QVariantList buttons READ buttons NOTIFY buttonsChanged)
  Q_PROPERTY(bool scrollable READ scrollable CONSTANT)
  Q_PROPERTY(double requestedWidth READ requestedWidth CONSTANT)  // 0: none
  Q_PROPERTY(bool hasPadding READ hasPadding CONSTANT)
  Q_PROPERTY(double leftPadding READ leftPadding CONSTANT)
  Q_PROPERTY(double topPadding READ topPadding CONSTANT)
  Q_PROPERTY(double rightPadding READ rightPadding CONSTANT)
  Q_PROPERTY(double bottomPadding READ bottomPadding CONSTANT)
  Q_PROPERTY(QString icon READ icon CONSTANT)

 public:
  struct Fields {
    QString title;
    bool scrollable = false;
    std::optional<double> width{};
    std::optional<Insets> contentPadding{};  // none: the frame's default
    QString icon{};
  };
  explicit AppDialogModel(Fields fields, std::vector<DialogAction> actions = {}, QObject* parent = nullptr);

  QString title() const { return fields_.title; }
  QVariantList buttons() const { return buttons_; }
  bool scrollable() const { return fields_.scrollable; }
  double requestedWidth() const { return fields_.width.value_or(0); }
  bool hasPadding() const { return fields_.contentPadding.has_value(); }
  double leftPadding() const { return fields_.contentPadding.value_or(Insets{}).left; }
  double topPadding() const { return fields_.contentPadding.value_or(Insets{}).top; }
  double rightPadding() const { return fields_.contentPadding.value_or(Insets{}).right; }
  double bottomPadding() const { return fields_.contentPadding.value_or(Insets{}).bottom; }
  QString icon() const { return fields_.icon; }
  const std::vector<DialogAction>& actions() const { return actions_; }

  void setActions(std::vector<DialogAction> actions);
  // A view that learns its title only from the properties it is given.
  void setTitle(const QString& title);
  // The button at index was pressed; a disabled or unknown one does nothing.
  Q_INVOKABLE void press(int index);
  // Asks the view to close the dialog's route with the value (invalid: none).
  void close(const QVariant& value);
  bool closed() const { return closed_; }

  // The view keeps the model until it is destroyed, so a view still animating
  // out after its dialog's task ended reads a live model.
  Q_INVOKABLE void holdFor(QObject* view);
  // The owner is done with the model: it goes once no view holds it.
  void release();

  // The view's size rules, for the frame's bindings.
  Q_INVOKABLE double boxWidth(double viewWidth, double viewHeight, bool tv) const;
  Q_INVOKABLE double widthLimit(double viewWidth, double viewHeight, bool tv) const;
  Q_INVOKABLE double maxHeight(double viewWidth, double viewHeight, bool tv) const;

 signals:
  void buttonsChanged();
  void titleChanged();
  void closeRequested(const QVariant& value);

 private:
  Fields fields_;
  std::vector<DialogAction> actions_;
  QVariantList buttons_;
  bool closed_ = false;
  bool released_ = false;
  int views_ = 0;
};

// A view model handed to a dialog's view lives until the dialog's task ends
// and no view holds it any more.
template <typename M, typename... Args>
std::shared_ptr<M> makeDialogModel(Args&&... args) {
  return std::shared_ptr<M>(new M(std::forward<Args>(args)...), [](M* m) { m->release(); });
}

// The property under which a dialog's view receives its model.
inline constexpr const char* kDialogModelProperty = "dialogModel";
QVariant dialogModelValue(QObject* model);

}  // namespace qirvo::ui

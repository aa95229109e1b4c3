/*
 * Turns a dialog's actions into the button maps its view draws, works out the size of its box, and
 * rules when its model closes and is deleted. A press comes back from the view as an index into
 * the actions, and an action that ends the dialog goes through close(), whose signal the view
 * answers. Two parties keep the model alive: its owner, until release(), and the views counted by
 * holdFor().
 */
#include "app/ui/dialogs/app_dialog.h"

#include <QVariantMap>
#include <algorithm>

namespace qirvo::ui {

DialogButtonKind buttonKindFor(DialogActionRole role) {
  switch (role) {
    case DialogActionRole::Cancel:
    case DialogActionRole::Secondary:
      return DialogButtonKind::Text;
    case DialogActionRole::Primary:
      return DialogButtonKind::Filled;
    case DialogActionRole::Destructive:
      return DialogButtonKind::ErrorFilled;
  }
  return DialogButtonKind::Text;
}

QVariantList buildDialogActionButtons(const std::vector<DialogAction>& actions) {
  QVariantList out;
  for (const DialogAction& a : actions) {
    QVariantMap b;
    b.insert(QStringLiteral("label"), a.label);
    b.insert(QStringLiteral("kind"), static_cast<int>(buttonKindFor(a.role)));
    b.insert(QStringLiteral("enabled"), static_cast<bool>(a.onPressed));
    b.insert(QStringLiteral("autofocus"), a.autofocus);
    b.insert(QStringLiteral("icon"), a.icon);
    b.insert(QStringLiteral("busy"), a.busy);
    out.push_back(b);
  }
  return out;
}

// A 360 by 640 view gives a width of min(320, 300) = 300 and a height of min(600, 500) = 500. On
// TV the view's width is ignored: a requested width of 600 leaves widthLimit at 600 but width at
// 400.
AppDialogBox appDialogBox(QSizeF viewSize, bool tv, std::optional<double> width) {
  AppDialogBox box;
  box.maxHeight = viewSize.height() > 0 ? std::max(0.0, viewSize.height() - kAppDialogMargin) : kAppDialogMaxHeight;
  box.maxHeight = std::min(box.maxHeight, kAppDialogMaxHeight);
  double available = viewSize.width() > 0 ? std::max(0.0, viewSize.width() - kAppDialogMargin)
                                          : kAppDialogDefaultWidth;
  if (tv) available = kAppDialogTvWidth;
  box.widthLimit = width.value_or(tv ? kAppDialogTvWidth : kAppDialogDefaultWidth);
  box.width = std::min(available, box.widthLimit);
  return box;
}

AppDialogModel::AppDialogModel(Fields fields, std::vector<DialogAction> actions, QObject* parent)
    : QObject(parent), fields_(std::move(fields)) {
  setActions(std::move(actions));
}

// Actions and buttons are replaced together, because press() uses a button's position as the index
// of its action.
void AppDialogModel::setActions(std::vector<DialogAction> actions) {
  actions_ = std::move(actions);
  buttons_ = buildDialogActionButtons(actions_);
  emit buttonsChanged();
}

void AppDialogModel::setTitle(const QString& title) {
  if (fields_.title == title) return;
  fields_.title = title;
  emit titleChanged();
}

void AppDialogModel::press(int index) {
  if (index < 0 || index >= static_cast<int>(actions_.size())) return;
  // A copy: the action may replace the list it belongs to.
  std::function<void()> pressed = actions_[static_cast<size_t>(index)].onPressed;
  if (pressed) pressed();
}

// Only the first close counts. The flag is set before the signal, so a slot that calls close()
// again returns at once.
void AppDialogModel::close(const QVariant& value) {
  if (closed_) return;
  closed_ = true;
  emit closeRequested(value);
}

void AppDialogModel::holdFor(QObject* view) {
  if (!view) return;
  ++views_;
  // The model is the connection's context, so a view that outlives it calls nothing.
  connect(view, &QObject::destroyed, this, [this] {
    if (--views_ == 0 && released_) deleteLater();
  });
}

void AppDialogModel::release() {
  released_ = true;
  // Deferred to the event loop, so a model method or signal still running can finish first.
  if (views_ == 0) deleteLater();
}

double AppDialogModel::boxWidth(double w, double h, bool tv) const { return appDialogBox({w, h}, tv, fields_.width).width; }
double AppDialogModel::widthLimit(double w, double h, bool tv) const {
  return appDialogBox({w, h}, tv, fields_.width).widthLimit;
}
double AppDialogModel::maxHeight(double w, double h, bool tv) const {
  return appDialogBox({w, h}, tv, fields_.width).maxHeight;
}

QVariant dialogModelValue(QObject* model) { return QVariant::fromValue(model); }

}  // namespace qirvo::ui

#pragma once
// The app-update dialog as data: its texts, its actions in order with their
// roles, and how its route may close. The QML dialog draws it and reports an
// action through the controller; a closing action closes the route with the
// action's id as the result.
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <vector>

#include "app/state/models/update_info.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::services {

inline constexpr const char* kUpdateActionCancel = "cancel";
inline constexpr const char* kUpdateActionUpdateNow = "updateNow";

struct UpdateDialogAction {
  QString id;     // kUpdateActionCancel, kUpdateActionUpdateNow
  QString label;
  QString role;   // "cancel" or "primary"
  bool closes = true;  // closes the route with the id as result before anything runs
};

struct UpdateDialogModel {
  bool forced = false;
  QString title;
  QString message;
  QString releaseNotesTitle;  // empty when there are no release notes
  QString releaseNotes;
  std::vector<UpdateDialogAction> actions;
  // Forced: no tap outside and no back or escape closes it.
  ui::DialogRoute route;

  static UpdateDialogModel of(const state::UpdateInfo& info, bool force);
  QVariantMap toProperties() const;
};

// What the dialog's buttons reach: an action that does not close (forced
// "Update Now") runs here while the dialog stays open.
class UpdateDialogController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool canPop READ canPop CONSTANT)

 public:
  UpdateDialogController(bool forced, std::function<void()> updateNowInPlace, QObject* parent = nullptr);
  bool canPop() const { return !forced_; }
  // The dialog calls it for every button; closing actions it only passes by.
  Q_INVOKABLE void activate(const QString& id);

 private:
  bool forced_;
  std::function<void()> updateNowInPlace_;
};

}  // namespace qirvo::services

#include "app/services/deeplink/update_dialog.h"

#include <QVariantList>

#include "app/l10n/messages.h"

namespace qirvo::services {

UpdateDialogModel UpdateDialogModel::of(const state::UpdateInfo& info, bool force) {
  const l10n::Messages text;
  const QString version = QString::fromStdString(info.latestVersion);
  UpdateDialogModel m;
  m.forced = force;
  m.title = force ? text.forceUpdateTitle() : text.newVersionAvailable();
  m.message = force ? text.forceUpdateMessage(version) : text.newVersionDesc(version);
  if (!info.releaseNotes.empty()) {
    m.releaseNotesTitle = text.releaseNotes();
    m.releaseNotes = QString::fromStdString(info.releaseNotes);
  }
  if (!force) m.actions.push_back({QString::fromLatin1(kUpdateActionCancel), text.cancel(), QStringLiteral("cancel"), true});
  m.actions.push_back({QString::fromLatin1(kUpdateActionUpdateNow), text.updateNow(), QStringLiteral("primary"), !force});
  m.route = ui::DialogRoute{.barrierDismissible = !force, .canPop = !force};
  return m;
}

QVariantMap UpdateDialogModel::toProperties() const {
  QVariantList list;
  for (const UpdateDialogAction& a : actions)
    list.push_back(QVariantMap{{"id", a.id}, {"label", a.label}, {"role", a.role}, {"closes", a.closes}});
  return {{"forced", forced},
          {"title", title},
          {"message", message},
          {"releaseNotesTitle", releaseNotesTitle},
          {"releaseNotes", releaseNotes},
          {"actions", list}};
}

UpdateDialogController::UpdateDialogController(bool forced, std::function<void()> updateNowInPlace, QObject* parent)
    : QObject(parent), forced_(forced), updateNowInPlace_(std::move(updateNowInPlace)) {}

void UpdateDialogController::activate(const QString& id) {
  if (forced_ && id == QLatin1String(kUpdateActionUpdateNow) && updateNowInPlace_) updateNowInPlace_();
}

}  // namespace qirvo::services

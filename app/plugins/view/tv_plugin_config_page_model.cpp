/*
 * Lets a TV user edit a plugin's settings row by row, each change made in place or in a one-field
 * dialog. A boolean row flips at once; the other supported rows open a dialog whose closing value
 * goes back to the page model, while a checklist reports its toggles through a callback as they
 * happen. Maps to be saved arrive at store() and run through trackedSave, which counts them in
 * pending_ so that the view can show a save in progress. No dialog opens without a view context,
 * which setViewItem supplies, and the page's lifetime follows the route it was pushed on.
 */
#include "app/plugins/view/tv_plugin_config_page_model.h"

#include "app/l10n/messages.h"
#include "app/state/async/spawn_guarded.h"
#include "app/ui/navigation/nav_attached.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/route.h"

namespace qirvo::plugins {

namespace {

// The returned string is both what the view reads as `kind` and what the dialog's own methods
// branch on. A type without its own case becomes "text", so it gets the text input's buttons and
// no number check.
QString kindOf(PluginConfigFieldType type) {
  switch (type) {
    case PluginConfigFieldType::select:
      return QStringLiteral("select");
    case PluginConfigFieldType::multiselect:
      return QStringLiteral("multiselect");
    case PluginConfigFieldType::number:
      return QStringLiteral("number");
    default:
      return QStringLiteral("text");
  }
}

// A missing string becomes an empty one, so the view never has to tell the two apart.
QString textOf(const std::optional<std::string>& s) { return QString::fromStdString(s.value_or(std::string())); }

}  // namespace

// --- the field's dialog ------------------------------------------------------

ConfigFieldDialogModel::ConfigFieldDialogModel(const PluginConfigField& field, const ConfigMap& working, Toggle toggle,
                                               QObject* parent)
    : AppDialogModel(Fields{.title = QString::fromStdString(field.label),
                            .scrollable = field.type == PluginConfigFieldType::select ||
                                          field.type == PluginConfigFieldType::multiselect,
                            .width = 400.0},
                     {}, parent),
      field_(field),
      kind_(kindOf(field.type)),
      toggle_(std::move(toggle)),
      description_(textOf(field.description)),
      placeholder_(textOf(field.placeholder)),
      suffix_(textOf(field.suffix)) {
  // Options or text must be in place before refreshActions() at the end. The options are marked
  // from `working` as it is at this moment; later changes come in only through setOptions().
  if (field.type == PluginConfigFieldType::select) {
    const QString value = currentSelect(working, field);
    setOptions({value});
    // The selected row takes the focus.
    focusedOption_ = 0;
    // If no option matches the stored value, the focus stays on row 0. With options a, b, c and
    // the value "c", the loop stops at index 2.
    for (int i = 0; i < options_.size(); ++i)
      if (options_[i].toMap().value(QStringLiteral("selected")).toBool()) {
        focusedOption_ = i;
        break;
      }
  } else if (field.type == PluginConfigFieldType::multiselect) {
    setOptions(currentMultiSelect(working, field));
  } else {
    initialText_ = field.type == PluginConfigFieldType::number ? currentNumberText(working, field)
                                                                : currentText(working, field);
    // Confirming without an edit hands back the text that was shown, not an empty string.
    text_ = initialText_;
  }
  refreshActions();
}

// Rebuilds the whole list, because the selected mark is part of each row's map. A field without
// options gives an empty list, and a chosen value that matches no option marks nothing.
void ConfigFieldDialogModel::setOptions(const QStringList& chosen) {
  QVariantList out;
  if (field_.options)
    for (const PluginConfigOption& o : *field_.options) {
      QVariantMap m;
      m.insert(QStringLiteral("value"), QString::fromStdString(o.value));
      m.insert(QStringLiteral("label"), QString::fromStdString(o.label));
      m.insert(QStringLiteral("description"), textOf(o.description));
      m.insert(QStringLiteral("selected"), chosen.contains(QString::fromStdString(o.value)));
      out.push_back(m);
    }
  options_ = out;
  emit optionsChanged();
}

// Builds the buttons for the current kind. For a number it has to run again when the error appears
// or goes, since the Confirm handler depends on errorText_ at the time of the call.
void ConfigFieldDialogModel::refreshActions() {
  const l10n::Messages m;
  std::vector<ui::DialogAction> actions;
  // An invalid QVariant means "no value" to showFieldDialog, which then submits nothing. An empty
  // text, by contrast, is a valid QVariant and is submitted.
  const auto closeNone = [this] { close(QVariant()); };
  if (kind_ == QStringLiteral("select")) {
    actions.push_back({.label = m.cancel(), .onPressed = closeNone, .role = ui::DialogActionRole::Cancel});
  } else if (kind_ == QStringLiteral("multiselect")) {
    // Each toggle is stored at once; "Confirm" only closes.
    actions.push_back({.label = m.confirm(), .onPressed = closeNone, .role = ui::DialogActionRole::Primary});
  } else {
    actions.push_back({.label = m.cancel(), .onPressed = closeNone, .role = ui::DialogActionRole::Cancel});
    ui::DialogAction confirm{.label = m.confirm(), .onPressed = {}, .role = ui::DialogActionRole::Primary};
    // With an error showing, Confirm keeps its place but has no handler. The handler reads text_
    // when pressed, so edits that leave the error unchanged need no new buttons.
    if (errorText_.isEmpty()) confirm.onPressed = [this] { close(text_); };
    actions.push_back(std::move(confirm));
  }
  setActions(std::move(actions));
}

// An index outside the list is ignored, and so is a call on a text or number dialog.
void ConfigFieldDialogModel::activateOption(int index) {
  if (index < 0 || index >= options_.size()) return;
  const QString value = options_[index].toMap().value(QStringLiteral("value")).toString();
  if (kind_ == QStringLiteral("select")) {
    close(value);
    return;
  }
  if (kind_ != QStringLiteral("multiselect") || !toggle_) return;
  // The callback returns the values chosen after the toggle, and the rows are marked from that
  // answer rather than flipped here, so the dialog shows what the page holds.
  setOptions(toggle_(value));
}

// The text is kept for each kind, but only a number is validated. No error counts as an empty
// message.
void ConfigFieldDialogModel::textEdited(const QString& text) {
  text_ = text;
  if (kind_ != QStringLiteral("number")) return;
  const QString error = numberInputError(text, field_).value_or(QString());
  // While the message stays the same, typing neither signals nor rebuilds the buttons.
  if (error == errorText_) return;
  errorText_ = error;
  emit errorTextChanged();
  refreshActions();
}

// --- the page ----------------------------------------------------------------

TvPluginConfigPageModel::TvPluginConfigPageModel(PluginDetail detail, PluginConfigSave onSave, QObject* parent)
    : PluginConfigEditorModel(std::move(detail), std::move(onSave), true, parent) {}

void TvPluginConfigPageModel::setViewItem(QObject* item) { setViewContext(ui::viewContextOf(item)); }

// Returns without waiting for the save. The map is captured by value because the save can outlast
// this call.
void TvPluginConfigPageModel::store(ConfigMap map) {
  async::spawnGuarded([this, map]() -> QCoro::Task<> { co_await trackedSave(map); }, "TV plugin config save");
}

// Wraps saveConfig with the count behind `saving`. With two overlapping saves pending_ goes 0, 1,
// 2, 1, 0, and the signal is sent only on the first step up and the last step down.
QCoro::Task<void> TvPluginConfigPageModel::trackedSave(ConfigMap map) {
  QPointer<TvPluginConfigPageModel> self(this);
  if (++pending_ == 1) emit savingChanged();
  QCoro::Task<void> save = saveConfig(std::move(map));
  co_await save;
  // The page may have been deleted during the wait, so this test must come before pending_ is
  // touched.
  if (!self) co_return;
  // The count drops even on a closed page; only the signal is held back.
  if (--pending_ == 0 && isOpen()) emit savingChanged();
}

// Goes through trackedSave directly, so `saving` covers the restore, and a caller that awaits this
// resumes once the save has ended. Without a schema there are no defaults and nothing is saved.
QCoro::Task<void> TvPluginConfigPageModel::restoreDefaultsNow() {
  if (!detail_.plugin.configSchema) co_return;
  // Every field's default, the rule groups' too, though the page hides them.
  QCoro::Task<void> save = trackedSave(schemaDefaults(detail_.plugin.configSchema));
  co_await save;
}

// An unknown key or a closed page is ignored.
void TvPluginConfigPageModel::activate(const QString& key) {
  const PluginConfigField* f = field(key);
  if (!f || !open_) return;
  switch (f->type) {
    case PluginConfigFieldType::boolean:
      setBool(key, !currentBool(working_, *f));
      return;
    case PluginConfigFieldType::select:
    case PluginConfigFieldType::multiselect:
      // A choice with no options would open an empty dialog, so the row does nothing.
      if (!f->options || f->options->empty()) return;
      [[fallthrough]];
    case PluginConfigFieldType::text:
    case PluginConfigFieldType::number:
      async::spawnGuarded([this, key]() -> QCoro::Task<> { co_await showFieldDialog(key); }, "TV config dialog");
      return;
    default:
      return;
  }
}

// Runs one dialog from opening to submitting its value. A multiselect needs no branch at the end,
// because its toggles have already gone through toggleOption.
QCoro::Task<void> TvPluginConfigPageModel::showFieldDialog(QString key) {
  const PluginConfigField* f = field(key);
  const ui::ViewContextPtr context = viewContext();
  if (!f || !context) co_return;
  // Copied before the wait, so that the code after it does not depend on `f`, which points at a
  // field held elsewhere.
  const PluginConfigFieldType type = f->type;
  QPointer<TvPluginConfigPageModel> self(this);
  // The callback holds the page weakly: a toggle that comes after the page is gone gets an empty
  // list instead of reaching a deleted object.
  std::shared_ptr<ConfigFieldDialogModel> dialog = ui::makeDialogModel<ConfigFieldDialogModel>(
      *f, working_, [self, key](const QString& value) { return self ? self->toggleOption(key, value) : QStringList(); });
  QVariantMap p;
  p.insert(QString::fromLatin1(ui::kDialogModelProperty), ui::dialogModelValue(dialog.get()));
  p.insert(QStringLiteral("field"), ui::dialogModelValue(dialog.get()));
  ui::DialogContent content{ui::DialogKey::configField, p};
  const std::optional<QVariant> result = co_await ui::showAppDialog(*context, std::move(content));
  // The page can be deleted or closed while the dialog is up, so both are checked before a value
  // is submitted.
  if (!self || !self->isOpen() || !result || !result->isValid()) co_return;
  // Closed without a result (Cancel, Back, the checklist's Confirm) stores nothing.
  if (type == PluginConfigFieldType::select)
    chooseOption(key, result->toString());
  else if (type == PluginConfigFieldType::text)
    submitText(key, result->toString());
  else if (type == PluginConfigFieldType::number)
    submitNumber(key, result->toString());
}

// Returns null without a navigator or when the push yields no route. The container and the
// navigator are set before the push, so the view finds them in place when it loads.
ui::Route* openTvPluginConfigPage(ui::Navigator* navigator, state::ProviderContainer& container,
                                  const PluginDetail& detail, PluginConfigSave onSave) {
  if (!navigator) return nullptr;
  auto* page = new TvPluginConfigPageModel(detail, std::move(onSave));
  page->attach(container);
  page->setNavigator(navigator);
  ui::Route* route = navigator->pushPage(QUrl(QString::fromLatin1(kTvPluginConfigPageUrl)),
                                         {{QStringLiteral("model"), QVariant::fromValue<QObject*>(page)}});
  // The page has no parent yet, so it must be deleted here. After a successful push the route owns
  // it and deletes it.
  if (!route) {
    delete page;
    return nullptr;
  }
  page->setParent(route);
  // Closes the page as soon as the route's leaving state changes, ahead of its deletion. Using
  // `page` as the context object drops the connection when the page goes.
  QObject::connect(route, &ui::Route::leavingChanged, page, [page] { page->markClosed(); });
  return route;
}

}  // namespace qirvo::plugins

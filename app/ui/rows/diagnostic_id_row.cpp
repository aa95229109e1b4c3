/*
 * Loads the installation id once and turns the current state into a ListItem. start() launches the
 * request and stores its answer, then changed() tells the view to ask row() again, which now
 * carries the id and its copy handlers. Both the request and the handlers can outlive the model,
 * so they share alive_, which the destructor sets to false.
 */
#include "app/ui/rows/diagnostic_id_row.h"

#include "app/account/session/installation_id.h"
#include "app/l10n/message_lookup.h"
#include "app/state/async/spawn_guarded.h"
#include "app/ui/format/icons.h"

namespace qirvo::ui {

const state::Provider<InstallationIdSource> installationIdSourceProvider{
    "installationIdSourceProvider",
    [](state::Ref&) -> InstallationIdSource { return [] { return account::processInstallationId().get(); }; }};

const state::Provider<std::shared_ptr<network::Clipboard>> clipboardProvider{
    "clipboardProvider",
    [](state::Ref&) -> std::shared_ptr<network::Clipboard> { return std::make_shared<network::SystemClipboard>(); }};

DiagnosticIdRowModel::DiagnosticIdRowModel(InstallationIdSource source, std::shared_ptr<network::Clipboard> clipboard,
                                           ViewContextPtr context, QObject* parent)
    : QObject(parent), source_(std::move(source)), clipboard_(std::move(clipboard)), context_(std::move(context)) {}

DiagnosticIdRowModel::~DiagnosticIdRowModel() { *alive_ = false; }

void DiagnosticIdRowModel::start() {
  if (started_ || !source_) return;
  // Set before the request and never reset, so a failed load is not repeated by a later start(). A
  // missing source returns earlier and leaves it false.
  started_ = true;
  async::spawnGuarded(
      [source = source_, alive = alive_, self = this]() -> QCoro::Task<> {
        QString id = co_await source();
        // The model may be destroyed during the wait; self is a plain pointer and valid only while
        // the flag holds.
        if (!*alive) co_return;
        self->id_ = std::move(id);
        emit self->changed();
      },
      "DiagnosticIdRow.load");
}

ListItem DiagnosticIdRowModel::row() {
  ListItem item;
  item.key = QStringLiteral("diagnosticId");
  item.leadingIcon = iconGlyph(0xF07CE);
  item.title = l10n::lookupMessage(QStringLiteral("Diagnostic ID"), QStringLiteral("installationId"));
  item.subtitle = id_ ? *id_ : l10n::lookupMessage(QStringLiteral("Loading diagnostic ID"), QStringLiteral("installationIdLoading"));
  item.subtitleMaxLines = 1;
  item.padding = {16, 0, 16, 0};
  item.minVerticalPadding = 14;
  item.trailingIcon = iconGlyph(0xEF7F);
  item.trailingTooltip = l10n::lookupMessage(QStringLiteral("Copy"), QStringLiteral("copy"));
  if (id_) {
    // The id is captured by value, so a row already handed out copies the text it was built with.
    auto copyIt = [this, alive = alive_, id = *id_] {
      if (*alive) copy(id);
    };
    item.onTap = copyIt;
    item.onTrailing = copyIt;
  }
  return item;
}

void DiagnosticIdRowModel::copy(const QString& id) {
  if (clipboard_) clipboard_->setText(id);
  // The clipboard is written even when the view has gone; only the message needs a mounted
  // context.
  if (context_ && context_->mounted())
    showAppMessage(*context_, l10n::lookupMessage(QStringLiteral("Copy success"), QStringLiteral("copySuccess")));
}

}  // namespace qirvo::ui

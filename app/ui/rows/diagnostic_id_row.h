// The diagnostic id row: this installation's identifier, read once per row
// state, shown under "Diagnostic ID" ("Loading diagnostic ID" until it is
// known) and copied to the clipboard by the row's tap or its copy button.
//
//   DiagnosticIdRowModel row(fetchId, clipboard, context);
//   row.start();                  // the one request of this state
//   ListItem item = row.row();    // inert until the id has arrived
#pragma once

#include <QObject>
#include <QString>
#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "app/network/system_proxy/shell_proxy_export.h"
#include "app/state/provider/provider.h"
#include "app/ui/ports/view_context.h"
#include "app/ui/rows/list_item.h"

namespace qirvo::ui {

using InstallationIdSource = std::function<QCoro::Task<QString>()>;

// Where the row reads the id (the process's InstallationId) and where it
// copies to (the system clipboard); tests override both.
extern const state::Provider<InstallationIdSource> installationIdSourceProvider;
extern const state::Provider<std::shared_ptr<network::Clipboard>> clipboardProvider;

class DiagnosticIdRowModel : public QObject {
  Q_OBJECT
 public:
  DiagnosticIdRowModel(InstallationIdSource source, std::shared_ptr<network::Clipboard> clipboard,
                       ViewContextPtr context, QObject* parent = nullptr);
  ~DiagnosticIdRowModel() override;

  // Requests the id; later calls reuse the first request.
  void start();
  const std::optional<QString>& id() const { return id_; }
  // The row for the current state.
  ListItem row();
  // Puts `id` on the clipboard; "Copy success" follows while the row is mounted.
  void copy(const QString& id);

 signals:
  void changed();

 private:
  InstallationIdSource source_;
  std::shared_ptr<network::Clipboard> clipboard_;
  ViewContextPtr context_;
  std::optional<QString> id_;
  bool started_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qirvo::ui

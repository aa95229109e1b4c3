// The interim menu of the `me` page: rows in a ListItemModel, the diagnostic
// id row first. Other parts of the application append their rows from C++
// without touching this page's QML, through the row list of the container:
//
//   container.read(ui::meMenuRowsProvider)->append(QStringLiteral("plugins"),
//       [](const ui::RowEnvironment& env) {
//         return std::vector<ui::ListItem>{pluginsRow(env), marketplaceRow(env)};
//       });
//
// Sources are called each time the menu builds its rows (when it is shown, and
// when a source is appended); their rows follow the diagnostic id row in the
// order the sources were appended. Give rows a `key` so each keeps its view.
#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "app/state/provider/provider.h"
#include "app/ui/rows/diagnostic_id_row.h"
#include "app/ui/rows/list_item.h"

namespace qirvo::ui {

using MeMenuRowSource = std::function<std::vector<ListItem>(const RowEnvironment&)>;

class MeMenuRows : public QObject {
  Q_OBJECT
 public:
  // Adds a source after those already there; a second source under the same
  // name replaces the first in its place.
  void append(const QString& name, MeMenuRowSource source);
  std::vector<ListItem> rows(const RowEnvironment& env) const;

 signals:
  void changed();

 private:
  std::vector<std::pair<QString, MeMenuRowSource>> sources_;
};

// Keep-alive: the sources appended at start-up stay for the container's life.
extern const state::Provider<std::shared_ptr<MeMenuRows>> meMenuRowsProvider;

// The menu's rows for its QML page: `MeMenuModel { id: menu }` as the model
// of a ListView with ListItemDelegates.
class MeMenuModel : public qirvo::ui::ListItemModel, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)

 public:
  explicit MeMenuModel(QObject* parent = nullptr);
  ~MeMenuModel() override;
  void classBegin() override {}
  void componentComplete() override;

  // Starts from a container and a context directly (tests).
  void attach(state::ProviderContainer& container, RowEnvironment env);
  DiagnosticIdRowModel* diagnosticId() const { return diagnosticId_.get(); }

 private:
  void rebuild();
  RowEnvironment env_;
  std::shared_ptr<MeMenuRows> extra_;
  std::unique_ptr<DiagnosticIdRowModel> diagnosticId_;
};

}  // namespace qirvo::ui

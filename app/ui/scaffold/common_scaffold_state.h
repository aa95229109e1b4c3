// The state of a page's frame: its app bar state (the search state and whether
// search mode is on) and the search field's text. Search mode lasts while the
// page is shown; a back request in search mode leaves it and stays on the page.
//
//   CommonScaffoldState { searchable: true; onSearch: text => model.filter(text) }   // QML
//   state.setPageSearchState(AppBarSearchState{.onSearch = fn});                       // C++
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

#include "app/ui/models/app_bar_state.h"

namespace qirvo::ui {

class CommonScaffoldState : public QObject {
  Q_OBJECT
  // The page offers search (it gives a search state that reports to `search`).
  Q_PROPERTY(bool searchable READ searchable WRITE setSearchable NOTIFY appBarChanged)
  Q_PROPERTY(bool searching READ searching NOTIFY appBarChanged)
  Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
  // The search field's hint.
  Q_PROPERTY(QString hintText READ hintText CONSTANT)

 public:
  explicit CommonScaffoldState(QObject* parent = nullptr);

  const AppBarState& appBarState() const { return appBar_; }
  // The page's search state on each build: a different one (by value) is taken.
  void setPageSearchState(std::optional<AppBarSearchState> searchState);
  void updateSearchState(const std::function<std::optional<AppBarSearchState>(const std::optional<AppBarSearchState>&)>& fn);

  bool searchable() const { return appBar_.searchState.has_value(); }
  void setSearchable(bool searchable);
  bool searching() const { return appBar_.searchState && appBar_.searchState->query; }
  QString searchText() const { return searchText_; }
  QString hintText() const;
  // The field's text changed: reported to the search state.
  void setSearchText(const QString& text);

  Q_INVOKABLE void enterSearch();
  Q_INVOKABLE void leaveSearch();
  // Empties the field and reports the empty text.
  Q_INVOKABLE void clearSearch();
  Q_INVOKABLE void exitSearch();
  // The close button: empties a field with text, else leaves search mode.
  Q_INVOKABLE void closePressed();
  // The back interceptor: false when the request was taken here (search mode ended).
  Q_INVOKABLE bool backMayPass();

 signals:
  void appBarChanged();
  void searchTextChanged();
  void search(const QString& text);

 private:
  void report(const QString& text);
  std::optional<AppBarSearchState> pageSearchState_;
  AppBarState appBar_;
  QString searchText_;
};

// How far the window's title bar pushes the body down: 28 in the mobile view
// from the operating system's version 11 on, else nothing.
double titleBarInset(bool mobile, std::int64_t osMajorVersion);

}  // namespace qirvo::ui

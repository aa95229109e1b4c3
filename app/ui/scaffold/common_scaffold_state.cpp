/*
 * Keeps a page's search state in two copies: pageSearchState_ is what the page last gave, and
 * appBar_ is what is in force, including search mode. Search mode is on while the state in force
 * has a query, even an empty one; the typed text lives apart in searchText_ and goes to the page
 * through report().
 */
#include "app/ui/scaffold/common_scaffold_state.h"

#include "app/l10n/message_lookup.h"

namespace qirvo::ui {

CommonScaffoldState::CommonScaffoldState(QObject* parent) : QObject(parent) {}

void CommonScaffoldState::setPageSearchState(std::optional<AppBarSearchState> searchState) {
  // Compared with what the page gave last, not with appBar_, so a page that repeats its state on a
  // rebuild does not end a search in progress.
  if (pageSearchState_ == searchState) return;
  pageSearchState_ = searchState;
  appBar_ = AppBarState{.actions = {}, .searchState = std::move(searchState), .editState = std::nullopt};
  emit appBarChanged();
}

void CommonScaffoldState::updateSearchState(
    const std::function<std::optional<AppBarSearchState>(const std::optional<AppBarSearchState>&)>& fn) {
  AppBarState next{.actions = {}, .searchState = fn(appBar_.searchState), .editState = std::nullopt};
  if (next == appBar_) return;
  appBar_ = std::move(next);
  emit appBarChanged();
}

QString CommonScaffoldState::hintText() const { return l10n::lookupMessage(QStringLiteral("Search"), QStringLiteral("search")); }

void CommonScaffoldState::setSearchable(bool searchable) {
  // Both copies must agree before nothing is done. A search state set from C++ passes this test
  // for true and so keeps its own onSearch.
  if (searchable == this->searchable() && searchable == pageSearchState_.has_value()) return;
  if (!searchable) {
    setPageSearchState(std::nullopt);
    return;
  }
  setPageSearchState(AppBarSearchState{.onSearch = [this](const std::string& text) {
                                         emit search(QString::fromStdString(text));
                                       },
                                       .query = std::nullopt});
}

void CommonScaffoldState::report(const QString& text) {
  // Works outside search mode too, as long as there is a search state; the query is left
  // untouched.
  if (appBar_.searchState && appBar_.searchState->onSearch) appBar_.searchState->onSearch(text.toStdString());
}

void CommonScaffoldState::setSearchText(const QString& text) {
  if (text == searchText_) return;
  // Stored and signalled before the report, so a search handler that reads searchText sees the new
  // text.
  searchText_ = text;
  emit searchTextChanged();
  report(text);
}

void CommonScaffoldState::enterSearch() {
  updateSearchState([](const std::optional<AppBarSearchState>& s) -> std::optional<AppBarSearchState> {
    if (!s) return std::nullopt;
    // The empty string is what turns search mode on; no query at all means off.
    return AppBarSearchState{.onSearch = s->onSearch, .query = std::string()};
  });
}

void CommonScaffoldState::leaveSearch() {
  updateSearchState([](const std::optional<AppBarSearchState>& s) -> std::optional<AppBarSearchState> {
    if (!s) return std::nullopt;
    return AppBarSearchState{.onSearch = s->onSearch, .query = std::nullopt};
  });
}

void CommonScaffoldState::clearSearch() {
  if (!searchText_.isEmpty()) {
    searchText_.clear();
    emit searchTextChanged();
  }
  // Reported even when the field was already empty, which setSearchText() would not do.
  report(QString());
}

void CommonScaffoldState::exitSearch() {
  clearSearch();
  leaveSearch();
}

void CommonScaffoldState::closePressed() {
  // With text in the field it takes two presses to leave, where one back request clears and leaves
  // at once.
  if (!searchText_.isEmpty())
    clearSearch();
  else
    leaveSearch();
}

bool CommonScaffoldState::backMayPass() {
  if (!searching()) return true;
  exitSearch();
  return false;
}

double titleBarInset(bool mobile, std::int64_t osMajorVersion) { return mobile && osMajorVersion >= 11 ? 28 : 0; }

}  // namespace qirvo::ui

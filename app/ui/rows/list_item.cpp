/*
 * Turns row descriptions into what the views show and runs the actions pages put in them. A row's
 * kind is the position of its delegate in the variant, and roleValue(), the pairing of rows and
 * openRowPage()'s caller activate() all follow from it. New rows enter through setRows(), which
 * pairs them with the shown ones by key and kind and hands the result to applyEdits(); the storage
 * methods then bring rows_ to the new list, reading it through incoming_.
 */
#include "app/ui/rows/list_item.h"

#include <QHash>
#include <QMetaEnum>
#include <QQmlEngine>
#include <algorithm>

#include "app/state/async/spawn_guarded.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/sheets/adaptive_sheet.h"

namespace qirvo::ui {

namespace {
// Joins one lambda per delegate type into a single callable, so std::visit picks by type. With no
// catch-all lambda in activate(), a type added to ListItemDelegate fails to compile until it has a
// case there.
template <typename... F>
struct Overload : F... {
  using F::operator()...;
};
template <typename... F>
Overload(F...) -> Overload<F...>;
}  // namespace

// rowKind() casts the variant's index to the enum, so alternative i must be enum value i:
// SwitchDelegate is at index 1 and Switch is 1. The check compares only the number of entries;
// when two alternatives trade places, the enum values must too.
static_assert(std::variant_size_v<ListItemDelegate> == RowKind::Options + 1, "one kind per delegate, in order");

RowKind rowKind(const ListItem& item) { return static_cast<RowKind>(item.delegate.index()); }

bool hasAction(const ListItem& item) {
  // Any kind but Plain counts as acting without a look at its functions; a plain row needs its
  // onTap set.
  return rowKind(item) != RowKind::Plain || static_cast<bool>(item.onTap);
}

// Returns null without a navigator, and passes on a null from showSheetOrPage(). An unframed page
// opens by its own url and properties, on TV too; a framed one travels inside the frame's
// properties, and the frame is what opens.
Route* openRowPage(const OpenDelegate& open, const RowEnvironment& env) {
  if (!env.navigator) return nullptr;
  QUrl url = open.page;
  QVariantMap properties = open.properties;
  if (open.framed) {
    url = QUrl(QString::fromLatin1(kFramedPageUrl));
    properties = {{QStringLiteral("page"), open.page},
                  {QStringLiteral("pageProperties"), open.properties},
                  {QStringLiteral("title"), open.title}};
  }
  if (env.tv && open.framed) {
    // On TV a framed page is a full TV page with its title.
    url = QUrl(QString::fromLatin1(kTvPageUrl));
    properties = {{QStringLiteral("page"), open.page},
                  {QStringLiteral("pageProperties"), open.properties},
                  {QStringLiteral("title"), open.title}};
  }
  // The frame's bar buttons live as long as the page's route.
  std::vector<PageBarActionObject*> actions;
  // The objects must exist before the page, which gets them in its properties, but the route that
  // will own them comes only afterwards. Until then they have no parent and the local vector keeps
  // track of them.
  if (open.framed && !open.actions.empty()) {
    QVariantList list;
    for (const PageBarAction& a : open.actions) {
      auto* object = new PageBarActionObject(a);
      // Keeps the QML garbage collector from deleting an object that the route is to own.
      QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
      actions.push_back(object);
      list.push_back(QVariant::fromValue(static_cast<QObject*>(object)));
    }
    properties.insert(QStringLiteral("barActions"), list);
  }
  RouteDisplayOptions options;
  options.forcePage = true;
  options.blurBarrier = open.blur;
  Route* route = showSheetOrPage(env.navigator.data(), url, std::move(properties), options, env.mobile);
  // As children of the route the objects are deleted with it; without a route nothing would own
  // them, so they are deleted here.
  for (PageBarActionObject* object : actions) {
    if (route)
      object->setParent(route);
    else
      delete object;
  }
  return route;
}

void activate(const ListItem& item, const RowEnvironment& env) {
  std::visit(Overload{
                 [&](const PlainDelegate&) {
                   if (item.onTap) item.onTap();
                 },
                 [](const SwitchDelegate& d) {
                   // Asks for the opposite of the stored value but does not store it: with value
                   // true, onChanged gets false, and the row reads as off only once setRows()
                   // brings a row with value false.
                   if (d.onChanged) d.onChanged(!d.value);
                 },
                 [](const RadioDelegate& d) {
                   if (d.onTap) d.onTap();
                 },
                 [&](const OpenDelegate& d) { openRowPage(d, env); },
                 [&](const InputDelegate& d) {
                   if (!env.context) return;
                   // The dialog can still be open after this call returns, so the coroutine
                   // captures copies of the delegate and the environment instead of references.
                   async::spawnGuarded([d, env]() -> QCoro::Task<> { co_await d.open(*env.context, env.tv); },
                                       "ListItem.input");
                 },
                 [&](const AnyOptionsDelegate& d) {
                   if (!env.context || !d.open) return;
                   async::spawnGuarded([d, env]() -> QCoro::Task<> { co_await d.open(*env.context, env.tv); },
                                       "ListItem.options");
                 },
             },
             item.delegate);
}

// Takes the wanted value from the caller, where activate() negates the stored one; rows of other
// kinds ignore it.
void flip(const ListItem& item, bool value) {
  if (const auto* d = std::get_if<SwitchDelegate>(&item.delegate); d && d->onChanged) d->onChanged(value);
}

KeyedSettingsList buildKeyedSettingsList(std::vector<ListItem> rows) {
  const QMetaEnum kinds = QMetaEnum::fromType<RowKind>();
  for (size_t i = 0; i < rows.size(); ++i) {
    ListItem& row = rows[i];
    if (!row.key.isEmpty()) continue;
    // The index counts rows that have keys too. A switch in second place becomes
    // list_item_1_Switch, and list_item_2_Switch once a row is put above it, so a row that must
    // keep its delegate while others shift needs a key of its own.
    row.key = QStringLiteral("list_item_%1_%2").arg(i).arg(QLatin1String(kinds.valueToKey(rowKind(row))));
  }
  return {std::move(rows)};
}

namespace {

// What the views read of a row, by role.
QVariant roleValue(const ListItem& item, int role) {
  // Serves the views and looksTheSame() alike, so what is returned here also decides whether a
  // kept row counts as changed. Roles that do not fit the row's kind give a neutral value: false
  // for CheckedRole, an invalid variant for RadioValueRole.
  switch (role) {
    case ListItemModel::KeyRole:
      return item.key;
    case ListItemModel::KindRole:
      return static_cast<int>(rowKind(item));
    case ListItemModel::TitleRole:
      return item.title;
    case ListItemModel::SubtitleRole:
      return item.subtitle;
    case ListItemModel::LeadingRole:
      return item.leadingIcon;
    case ListItemModel::TrailingRole:
      return item.trailing;
    case ListItemModel::CheckedRole:
      if (const auto* d = std::get_if<SwitchDelegate>(&item.delegate)) return d->value;
      return false;
    case ListItemModel::HasActionRole:
      return hasAction(item);
    case ListItemModel::StartPaddingRole:
      return item.padding.left;
    case ListItemModel::EndPaddingRole:
      return item.padding.right;
    case ListItemModel::MinVerticalPaddingRole:
      return item.minVerticalPadding;
    case ListItemModel::TitleGapRole:
      return item.horizontalTitleGap.value_or(-1);
    case ListItemModel::RadioValueRole:
      if (const auto* d = std::get_if<RadioDelegate>(&item.delegate)) return d->value;
      return {};
    case ListItemModel::TrailingIconRole:
      return item.trailingIcon;
    case ListItemModel::TrailingTooltipRole:
      return item.trailingTooltip;
    case ListItemModel::TrailingEnabledRole:
      // Function values cannot be compared, only whether one is set. Replacing one function by
      // another therefore signals nothing, yet storageFinish() still stores the new one.
      return static_cast<bool>(item.onTrailing);
    case ListItemModel::SubtitleLinesRole:
      return item.subtitleMaxLines;
    default:
      return {};
  }
}

// looksTheSame() walks the roles as consecutive numbers. A role added after SubtitleLinesRole has
// to become kLastRole, or a change in its value alone would go unnoticed.
constexpr int kFirstRole = ListItemModel::KeyRole;
constexpr int kLastRole = ListItemModel::SubtitleLinesRole;

bool looksTheSame(const ListItem& a, const ListItem& b) {
  for (int role = kFirstRole; role <= kLastRole; ++role)
    if (roleValue(a, role) != roleValue(b, role)) return false;
  return true;
}

// A row keeps its delegate while its key and its kind stay: the chooser picks
// a delegate by kind only when it makes one.
QString pairingKey(const ListItem& item) {
  // A row with key wifi that turns from Switch to Open ends in 3 instead of 1, so it finds no
  // partner.
  return item.key + QChar(u'\x1f') + QString::number(static_cast<int>(rowKind(item)));
}

}  // namespace

ListItemModel::ListItemModel(QObject* parent) : KeyedListModel(parent) {
  roles_ = {{KeyRole, "key"},
            {KindRole, "kind"},
            {TitleRole, "title"},
            {SubtitleRole, "subtitle"},
            {LeadingRole, "leading"},
            {TrailingRole, "trailing"},
            {CheckedRole, "switchOn"},
            {HasActionRole, "hasAction"},
            {StartPaddingRole, "startPadding"},
            {EndPaddingRole, "endPadding"},
            {MinVerticalPaddingRole, "minVerticalPadding"},
            {TitleGapRole, "titleGap"},
            {RadioValueRole, "radioValue"},
            {TrailingIconRole, "trailingIcon"},
            {TrailingTooltipRole, "trailingTooltip"},
            {TrailingEnabledRole, "trailingEnabled"},
            {SubtitleLinesRole, "subtitleLines"}};
}

QVariant ListItemModel::data(const QModelIndex& index, int role) const {
  return KeyedListModel::data(index, role == Qt::DisplayRole ? int(TitleRole) : role);
}

QVariant ListItemModel::rowData(int row, int role) const { return roleValue(rows_[static_cast<size_t>(row)], role); }

void ListItemModel::setRows(std::vector<ListItem> rows, RowEnvironment env) {
  const bool wasTv = env_.tv;
  env_ = std::move(env);
  // Handlers already read the new environment here, while rows_ still holds the old rows.
  if (env_.tv != wasTv) emit tvChanged();
  const int n = static_cast<int>(rows_.size());
  const int m = static_cast<int>(rows.size());
  // Each shown row takes the first new row of its key and kind not yet taken.
  QHash<QString, std::vector<int>> incoming;
  // Filled from the end so that back() is the lowest index left. With new rows of one key and kind
  // at 1 and 4 the list is {4, 1}: the first such shown row takes 1, the second 4, and a third
  // finds it empty and stays at -1.
  for (int j = m - 1; j >= 0; --j) incoming[pairingKey(rows[static_cast<size_t>(j)])].push_back(j);
  std::vector<int> oldToNew(static_cast<size_t>(n), -1);
  std::vector<int> changed;
  for (int i = 0; i < n; ++i) {
    auto it = incoming.find(pairingKey(rows_[static_cast<size_t>(i)]));
    if (it == incoming.end() || it->empty()) continue;
    const int j = it->back();
    it->pop_back();
    oldToNew[static_cast<size_t>(i)] = j;
    if (!looksTheSame(rows_[static_cast<size_t>(i)], rows[static_cast<size_t>(j)])) changed.push_back(j);
  }
  // The numbers are new positions collected in the order of the shown rows, so rows that moved can
  // leave them out of order, such as {3, 0}.
  std::sort(changed.begin(), changed.end());
  // Points at the parameter, so storageInsert() and storageFinish() may run only inside
  // applyEdits().
  incoming_ = &rows;
  applyEdits(oldToNew, m, changed);
  incoming_ = nullptr;
}

void ListItemModel::storageRemove(int first, int count) {
  rows_.erase(rows_.begin() + first, rows_.begin() + first + count);
}

// The target counts after the removal: moving 0 to 2 in A B C D leaves B C D, then gives B C A D.
void ListItemModel::storageMove(int from, int to) {
  ListItem row = std::move(rows_[static_cast<size_t>(from)]);
  rows_.erase(rows_.begin() + from);
  rows_.insert(rows_.begin() + to, std::move(row));
}

// Row i goes to index to[i], so the vector must hold each index once: {2, 0, 1} turns A B C into B
// C A.
void ListItemModel::storagePermute(const std::vector<int>& to) {
  std::vector<ListItem> out(rows_.size());
  for (size_t i = 0; i < rows_.size(); ++i) out[static_cast<size_t>(to[i])] = std::move(rows_[i]);
  rows_ = std::move(out);
}

void ListItemModel::storageInsert(int first, int count) {
  // The same indices are used in both lists, so the new rows must go in at their final places.
  // They are copied, not moved, because storageFinish() still takes the whole incoming list.
  rows_.insert(rows_.begin() + first, incoming_->begin() + first, incoming_->begin() + first + count);
}

// The kept rows take their new texts and actions here, before their changes
// are signalled.
void ListItemModel::storageFinish() { rows_ = std::move(*incoming_); }

void ListItemModel::setGroupValue(const QVariant& value) {
  if (groupValue_ == value) return;
  groupValue_ = value;
  emit groupValueChanged();
}

void ListItemModel::activate(int row) {
  // An index outside the rows, such as -1, does nothing.
  if (row < 0 || row >= rowCount()) return;
  const ListItem item = rows_[static_cast<size_t>(row)];  // the action may rebuild the rows
  ui::activate(item, env_);
}

void ListItemModel::pressTrailing(int row) {
  if (row < 0 || row >= rowCount()) return;
  const ListItem item = rows_[static_cast<size_t>(row)];
  if (item.onTrailing) item.onTrailing();
}

void ListItemModel::flip(int row, bool value) {
  if (row < 0 || row >= rowCount()) return;
  const ListItem item = rows_[static_cast<size_t>(row)];
  ui::flip(item, value);
}

// Titles get keys by position, so going from a, b to a, c keeps list_item_1_Plain and marks only
// that row as changed. titlesChanged comes last, when the rows already match the titles.
void TextRowsModel::setTitles(const QStringList& titles) {
  if (titles_ == titles) return;
  titles_ = titles;
  std::vector<ListItem> rows;
  rows.reserve(static_cast<size_t>(titles.size()));
  for (const QString& title : titles) rows.push_back({.title = title});
  setRows(buildKeyedSettingsList(std::move(rows)).rows, {});
  emit titlesChanged();
}

}  // namespace qirvo::ui

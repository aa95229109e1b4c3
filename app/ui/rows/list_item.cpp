#include "app/ui/rows/list_item.h"

#include <QMetaEnum>

#include "app/state/async/spawn_guarded.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/sheets/adaptive_sheet.h"

namespace qirvo::ui {

namespace {
template <typename... F>
struct Overload : F... {
  using F::operator()...;
};
template <typename... F>
Overload(F...) -> Overload<F...>;
}  // namespace

static_assert(std::variant_size_v<ListItemDelegate> == RowKind::Options + 1, "one kind per delegate, in order");

RowKind rowKind(const ListItem& item) { return static_cast<RowKind>(item.delegate.index()); }

bool hasAction(const ListItem& item) {
  return rowKind(item) != RowKind::Plain || static_cast<bool>(item.onTap);
}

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
  RouteDisplayOptions options;
  options.forcePage = true;
  options.blurBarrier = open.blur;
  return showSheetOrPage(env.navigator.data(), url, std::move(properties), options, env.mobile);
}

void activate(const ListItem& item, const RowEnvironment& env) {
  std::visit(Overload{
                 [&](const PlainDelegate&) {
                   if (item.onTap) item.onTap();
                 },
                 [](const SwitchDelegate& d) {
                   if (d.onChanged) d.onChanged(!d.value);
                 },
                 [](const RadioDelegate& d) {
                   if (d.onTap) d.onTap();
                 },
                 [&](const OpenDelegate& d) { openRowPage(d, env); },
                 [&](const InputDelegate& d) {
                   if (!env.context) return;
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

void flip(const ListItem& item, bool value) {
  if (const auto* d = std::get_if<SwitchDelegate>(&item.delegate); d && d->onChanged) d->onChanged(value);
}

KeyedSettingsList buildKeyedSettingsList(std::vector<ListItem> rows) {
  const QMetaEnum kinds = QMetaEnum::fromType<RowKind>();
  for (size_t i = 0; i < rows.size(); ++i) {
    ListItem& row = rows[i];
    if (!row.key.isEmpty()) continue;
    row.key = QStringLiteral("list_item_%1_%2").arg(i).arg(QLatin1String(kinds.valueToKey(rowKind(row))));
  }
  return {std::move(rows)};
}

ListItemModel::ListItemModel(QObject* parent) : QAbstractListModel(parent) {}

int ListItemModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ListItemModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const ListItem& item = rows_[static_cast<size_t>(index.row())];
  switch (role) {
    case KeyRole:
      return item.key;
    case KindRole:
      return static_cast<int>(rowKind(item));
    case Qt::DisplayRole:
    case TitleRole:
      return item.title;
    case SubtitleRole:
      return item.subtitle;
    case LeadingRole:
      return item.leadingIcon;
    case TrailingRole:
      return item.trailing;
    case CheckedRole:
      if (const auto* d = std::get_if<SwitchDelegate>(&item.delegate)) return d->value;
      return false;
    case HasActionRole:
      return hasAction(item);
    case StartPaddingRole:
      return item.padding.left;
    case EndPaddingRole:
      return item.padding.right;
    case MinVerticalPaddingRole:
      return item.minVerticalPadding;
    case TitleGapRole:
      return item.horizontalTitleGap.value_or(-1);
    case RadioValueRole:
      if (const auto* d = std::get_if<RadioDelegate>(&item.delegate)) return d->value;
      return {};
    default:
      return {};
  }
}

QHash<int, QByteArray> ListItemModel::roleNames() const {
  return {{KeyRole, "key"},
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
          {RadioValueRole, "radioValue"}};
}

void ListItemModel::setRows(std::vector<ListItem> rows, RowEnvironment env) {
  const bool countChanges = rows.size() != rows_.size();
  beginResetModel();
  rows_ = std::move(rows);
  env_ = std::move(env);
  endResetModel();
  if (countChanges) emit countChanged();
}

void ListItemModel::setGroupValue(const QVariant& value) {
  if (groupValue_ == value) return;
  groupValue_ = value;
  emit groupValueChanged();
}

void ListItemModel::activate(int row) {
  if (row < 0 || row >= rowCount()) return;
  const ListItem item = rows_[static_cast<size_t>(row)];  // the action may rebuild the rows
  ui::activate(item, env_);
}

void ListItemModel::flip(int row, bool value) {
  if (row < 0 || row >= rowCount()) return;
  const ListItem item = rows_[static_cast<size_t>(row)];
  ui::flip(item, value);
}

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

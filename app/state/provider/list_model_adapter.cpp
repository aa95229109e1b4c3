/*
 * Carries a list update out in passes over an abstract row storage: removals, reordering of the
 * remaining rows, insertions, then change signals. The structural passes edit the storage between
 * Qt's paired signals, so a view that reads back sees the rows it was told about. The order
 * matters: removals use old indices, while insertions use new ones and rely on the remaining rows
 * already standing in their new order.
 */
#include "app/state/provider/list_model_adapter.h"

#include <algorithm>

namespace qirvo::state {

namespace {

// Marks the members of one longest strictly increasing subsequence of seq:
// the rows that keep their place while the others move around them.
std::vector<bool> longestIncreasingRun(const std::vector<int>& seq) {
  const std::size_t n = seq.size();
  std::vector<int> tailIndex;  // tailIndex[k]: index in seq of the smallest tail of a run of length k + 1
  std::vector<int> previous(n, -1);
  for (std::size_t i = 0; i < n; ++i) {
    // For {2, 0, 1}, value 0 replaces 2 as the tail of length 1, then 1 extends it, so the rows at
    // indices 1 and 2 are marked.
    auto it = std::lower_bound(tailIndex.begin(), tailIndex.end(), seq[i],
                               [&](int idx, int value) { return seq[static_cast<std::size_t>(idx)] < value; });
    if (it != tailIndex.begin()) previous[i] = *(it - 1);
    if (it == tailIndex.end())
      tailIndex.push_back(static_cast<int>(i));
    else
      *it = static_cast<int>(i);
  }
  std::vector<bool> member(n, false);
  // tailIndex itself need not be a run: {1, 2, 0} leaves it as {2, 1}. Only the previous links
  // from the last tail give real members, here indices 1 and 0.
  for (int i = tailIndex.empty() ? -1 : tailIndex.back(); i >= 0; i = previous[static_cast<std::size_t>(i)])
    member[static_cast<std::size_t>(i)] = true;
  return member;
}

}  // namespace

int KeyedListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : storageSize();
}

QVariant KeyedListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.parent().isValid() || index.column() != 0 || index.row() >= storageSize())
    return {};
  if (!roles_.contains(role)) return {};
  return rowData(index.row(), role);
}

QVariant KeyedListModel::get(int row) const {
  if (row < 0 || row >= storageSize()) return {};
  return rowData(row, kRowRole);
}

void KeyedListModel::applyEdits(const std::vector<int>& oldToNew, int newSize, const std::vector<int>& changedRows) {
  const int before = storageSize();
  removeRuns(oldToNew);

  std::vector<int> current;  // the new index of each remaining row, in shown order
  std::vector<bool> kept(static_cast<std::size_t>(newSize), false);
  current.reserve(oldToNew.size());
  for (int j : oldToNew) {
    if (j < 0) continue;
    current.push_back(j);
    kept[static_cast<std::size_t>(j)] = true;
  }
  moveIntoOrder(std::move(current));
  insertRuns(kept, newSize);
  // Must come before signalChanges: views read the data again on dataChanged and have to find the
  // new values.
  storageFinish();
  signalChanges(changedRows);
  if (storageSize() != before) emit countChanged();
}

void KeyedListModel::removeRuns(const std::vector<int>& oldToNew) {
  // From the back, so the indices of the runs still to go stay as they are.
  int last = static_cast<int>(oldToNew.size()) - 1;
  while (last >= 0) {
    if (oldToNew[static_cast<std::size_t>(last)] >= 0) {
      --last;
      continue;
    }
    // With {0, -1, -1, 1}, last stops at 2 and first at 1, so one signal removes both rows.
    int first = last;
    while (first > 0 && oldToNew[static_cast<std::size_t>(first - 1)] < 0) --first;
    beginRemoveRows({}, first, last);
    storageRemove(first, last - first + 1);
    endRemoveRows();
    last = first - 1;
  }
}

void KeyedListModel::moveIntoOrder(std::vector<int> current) {
  if (std::is_sorted(current.begin(), current.end())) return;  // nothing moved
  const std::vector<bool> stays = longestIncreasingRun(current);
  // The rows outside the run are the ones that would need a move each.
  if (std::count(stays.begin(), stays.end(), false) > kMaxSingleMoves) {
    reorderAsLayoutChange(current);
    return;
  }
  std::vector<int> order = current;
  std::sort(order.begin(), order.end());
  // Indexed by new index, which can exceed the number of remaining rows because rows still to be
  // inserted leave gaps.
  std::vector<bool> staying(order.empty() ? 0 : static_cast<std::size_t>(order.back()) + 1, false);
  for (std::size_t i = 0; i < current.size(); ++i)
    if (stays[i]) staying[static_cast<std::size_t>(current[i])] = true;

  // Each moving row goes right after the row that precedes it in the new
  // order; taken in that order, every predecessor is already in place.
  auto positionOf = [&](int value) {
    return static_cast<int>(std::find(current.begin(), current.end(), value) - current.begin());
  };
  for (std::size_t k = 0; k < order.size(); ++k) {
    const int value = order[k];
    if (staying[static_cast<std::size_t>(value)]) continue;
    const int from = positionOf(value);
    const int destination = k == 0 ? 0 : positionOf(order[k - 1]) + 1;
    // The row is already in place. Qt refuses such a move, and endMoveRows must not follow a
    // refused beginMoveRows.
    if (destination == from || destination == from + 1) continue;
    beginMoveRows({}, from, from, {}, destination);
    // Qt counts the destination with the row still in its old place, storageMove with it taken
    // out. For {2, 0, 1}, value 2 moves from 0 to destination 3, which is index 2 afterwards.
    const int to = destination > from ? destination - 1 : destination;
    storageMove(from, to);
    // current mirrors the storage, so later positionOf calls find the right rows.
    current.erase(current.begin() + from);
    current.insert(current.begin() + to, value);
    endMoveRows();
  }
}

void KeyedListModel::reorderAsLayoutChange(const std::vector<int>& current) {
  // Row i goes to the rank of its new index among the remaining rows.
  std::vector<int> order(current.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    return current[static_cast<std::size_t>(a)] < current[static_cast<std::size_t>(b)];
  });
  // Inverts order: current {5, 9, 2} gives order {2, 0, 1} and to {1, 2, 0}.
  std::vector<int> to(current.size());
  for (std::size_t rank = 0; rank < order.size(); ++rank) to[static_cast<std::size_t>(order[rank])] = static_cast<int>(rank);

  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Taken after layoutAboutToBeChanged, since views may create persistent indexes in response to
  // it.
  const QModelIndexList from = persistentIndexList();
  QModelIndexList moved;
  moved.reserve(from.size());
  for (const QModelIndex& i : from) moved.append(index(to[static_cast<std::size_t>(i.row())], i.column()));
  storagePermute(to);
  changePersistentIndexList(from, moved);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void KeyedListModel::insertRuns(const std::vector<bool>& kept, int newSize) {
  int first = 0;
  while (first < newSize) {
    if (kept[static_cast<std::size_t>(first)]) {
      ++first;
      continue;
    }
    int last = first;
    while (last + 1 < newSize && !kept[static_cast<std::size_t>(last + 1)]) ++last;
    // Going upwards, the rows before first are already final, so a new index is also the storage
    // position.
    beginInsertRows({}, first, last);
    storageInsert(first, last - first + 1);
    endInsertRows();
    first = last + 1;
  }
}

void KeyedListModel::signalChanges(const std::vector<int>& changedRows) {
  std::size_t i = 0;
  while (i < changedRows.size()) {
    std::size_t j = i;
    while (j + 1 < changedRows.size() && changedRows[j + 1] == changedRows[j] + 1) ++j;
    // Ascending neighbours share a signal: {2, 3, 7} gives 2 to 3, then 7 alone.
    emit dataChanged(index(changedRows[i]), index(changedRows[j]));
    i = j + 1;
  }
}

}  // namespace qirvo::state

// The reorder of a dragged row: the row taken from position `from` and
// dropped at gap `to` (0 .. size) lands at to - 1 when it moved down, else at
// to. Positions outside the list change nothing.
#pragma once

#include <cstddef>
#include <vector>

namespace qirvo::config {

template <class T>
bool moveForDrop(std::vector<T>& items, int from, int to) {
  const int size = static_cast<int>(items.size());
  if (from < 0 || from >= size || to < 0 || to > size) return false;
  T moved = std::move(items[static_cast<std::size_t>(from)]);
  items.erase(items.begin() + from);
  items.insert(items.begin() + (from < to ? to - 1 : to), std::move(moved));
  return true;
}

}  // namespace qirvo::config

#include "app/screens/dashboard/tv_dashboard_focus.h"

#include <Qt>
#include <algorithm>
#include <numeric>

namespace qirvo::screens {

std::vector<int> focusTraversalOrder(const std::vector<std::optional<int>>& orders) {
  std::vector<int> positions(orders.size());
  std::iota(positions.begin(), positions.end(), 0);
  std::stable_sort(positions.begin(), positions.end(), [&](int a, int b) {
    const auto& x = orders[a];
    const auto& y = orders[b];
    if (x && y) return *x < *y;
    return x.has_value() && !y.has_value();
  });
  return positions;
}

bool segmentRowArrow(ui::FocusTree& tree, int key) {
  if (key == Qt::Key_Left) return ui::moveFocusInDirection(tree, ui::FocusDirection::Left);
  if (key == Qt::Key_Right) return ui::moveFocusInDirection(tree, ui::FocusDirection::Right);
  return false;
}

}  // namespace qirvo::screens

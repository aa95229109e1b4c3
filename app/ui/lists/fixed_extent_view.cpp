/*
 * Shows a long list with few delegates by placing only the items near the viewport. Setters and
 * the layout's itemsChanged merely request a polish; place then does all the work, once for
 * however many changes came before the frame. It asks rangeFor for the index range, returns cells
 * that left to the pool, and takes or updates one cell for each item still wanted. A cell is
 * either in shown_ under its key or hidden in pool_ under its kind.
 */
#include "app/ui/lists/fixed_extent_view.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSet>
#include <QtQml/qqml.h>
#include <algorithm>

namespace qirvo::ui {

FixedExtentView::FixedExtentView(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, false); }

FixedExtentView::~FixedExtentView() = default;

void FixedExtentView::setLayout(FixedExtentLayout* layout) {
  if (layout_ == layout) return;
  if (layout_) disconnect(layout_, nullptr, this, nullptr);
  layout_ = layout;
  if (layout_) connect(layout_, &FixedExtentLayout::itemsChanged, this, [this] { polish(); });
  emit layoutChanged();
  polish();
}

// Read only when take creates a delegate, so those already made, pooled ones included, keep the
// earlier values.
void FixedExtentView::setSharedProperties(const QVariantMap& properties) {
  if (properties == shared_) return;
  shared_ = properties;
  emit sharedPropertiesChanged();
}

void FixedExtentView::setViewportY(qreal y) {
  // qFuzzyCompare is relative and would count the tiniest difference from 0 as a change; adding 1
  // moves the comparison away from 0.
  if (qFuzzyCompare(y + 1, viewportY_ + 1)) return;
  viewportY_ = y;
  emit viewportChanged();
  polish();
}

void FixedExtentView::setViewportHeight(qreal h) {
  if (qFuzzyCompare(h + 1, viewportHeight_ + 1)) return;
  viewportHeight_ = h;
  emit viewportChanged();
  polish();
}

QQmlListProperty<QQmlComponent> FixedExtentView::delegates() {
  return {this, nullptr, &FixedExtentView::appendDelegate, &FixedExtentView::delegateCount,
          &FixedExtentView::delegateAt, &FixedExtentView::clearDelegates};
}

// The order of appending sets the kind numbers: the first component draws kind 0, the second kind
// 1.
void FixedExtentView::appendDelegate(QQmlListProperty<QQmlComponent>* list, QQmlComponent* c) {
  static_cast<FixedExtentView*>(list->object)->delegates_.append(c);
}
qsizetype FixedExtentView::delegateCount(QQmlListProperty<QQmlComponent>* list) {
  return static_cast<FixedExtentView*>(list->object)->delegates_.size();
}
QQmlComponent* FixedExtentView::delegateAt(QQmlListProperty<QQmlComponent>* list, qsizetype i) {
  return static_cast<FixedExtentView*>(list->object)->delegates_.at(i);
}
void FixedExtentView::clearDelegates(QQmlListProperty<QQmlComponent>* list) {
  static_cast<FixedExtentView*>(list->object)->delegates_.clear();
}

void FixedExtentView::componentComplete() {
  QQuickItem::componentComplete();
  polish();
}

void FixedExtentView::updatePolish() { place(); }

void FixedExtentView::forceLayout() { place(); }

QQuickItem* FixedExtentView::itemForKey(const QString& key) const {
  auto it = shown_.constFind(key);
  return it == shown_.constEnd() ? nullptr : it->item;
}

// Two binary searches over the tops, which must never decrease. With items 50 high at 0, 50, 100
// and so on, a range of 120 to 220 starts the search at 70 and finds item 2 (top 100, bottom 150).
// The second search stops at item 5 (top 250), so the result is [2, 5).
std::pair<std::size_t, std::size_t> FixedExtentView::rangeFor(const FixedExtentLayout& layout, double top,
                                                              double bottom) {
  const std::size_t n = layout.itemCount();
  // The first item whose top is at or below top - tallest: no earlier item
  // can reach into the range.
  const double from = top - layout.tallestItem();
  std::size_t lo = 0, hi = n;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (layout.itemRect(mid).top() < from)
      lo = mid + 1;
    else
      hi = mid;
  }
  std::size_t first = lo;
  while (first < n && layout.itemRect(first).bottom() <= top) {
    // Items above the range that end before it; stop at the first one that
    // reaches in (later ones start no earlier).
    if (layout.itemRect(first).top() >= top) break;
    ++first;
  }
  lo = first;
  hi = n;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (layout.itemRect(mid).top() < bottom)
      lo = mid + 1;
    else
      hi = mid;
  }
  return {first, std::max(first, lo)};
}

void FixedExtentView::place() {
  if (!isComponentComplete() || !layout_) return;
  const double total = layout_->totalExtent();
  // lastTotal_ starts at -1, so even a first total of 0 is announced. The viewport is read only
  // afterwards, so a scroll position that a handler changes in response already counts in this
  // pass.
  if (total != lastTotal_) {
    lastTotal_ = total;
    setImplicitHeight(total);
    emit totalExtentChanged();
  }
  const double screen = viewportHeight_ > 0 ? viewportHeight_ : (window() ? window()->height() : 0);
  // Half a screen is added at both ends: a viewport at 1000 with a height of 800 covers 600 to
  // 2200.
  const double top = viewportY_ - screen / 2;
  const double bottom = viewportY_ + screen + screen / 2;
  const auto [first, end] = rangeFor(*layout_, top, bottom);

  struct Wanted {
    std::size_t index;
    QString key;
  };
  std::vector<Wanted> wanted;
  wanted.reserve(end - first);
  QSet<QString> keys;
  for (std::size_t i = first; i < end; ++i) {
    // With mixed heights, a short item behind a tall one can lie in the index range and still end
    // above it.
    if (layout_->itemRect(i).bottom() <= top) continue;
    QString key = layout_->itemKey(i);
    // A repeated key would make two items share one cell; the second "a", at index 7, becomes
    // "a#7".
    if (keys.contains(key)) key += QLatin1Char('#') + QString::number(i);
    keys.insert(key);
    wanted.push_back({i, std::move(key)});
  }
  // Items that left go back to their pool first, so new ones can reuse them.
  for (auto it = shown_.begin(); it != shown_.end();) {
    if (!keys.contains(it.key())) {
      release(it.value());
      it = shown_.erase(it);
    } else {
      ++it;
    }
  }
  for (const Wanted& w : wanted) {
    const int kind = layout_->itemKind(w.index);
    const QVariantMap properties = layout_->itemProperties(w.index);
    auto it = shown_.find(w.key);
    // The key stayed but another component has to draw it, so the old delegate goes back to the
    // pool of its own kind.
    if (it != shown_.end() && it->kind != kind) {
      release(*it);
      shown_.erase(it);
      it = shown_.end();
    }
    if (it == shown_.end()) {
      Cell cell = take(kind, properties);
      // A delegate that could not be made leaves its item out of this pass; the next one tries
      // again.
      if (!cell.item) continue;
      it = shown_.insert(w.key, cell);
    } else {
      for (auto p = properties.cbegin(); p != properties.cend(); ++p) {
        const QByteArray name = p.key().toUtf8();
        if (it->item->property(name.constData()) != p.value()) it->item->setProperty(name.constData(), p.value());
      }
    }
    const QRectF rect = layout_->itemRect(w.index);
    // The cell shrinks while the delegate keeps its full size: for a height of 100 with 40
    // visible, a 40-high cell clips a 100-high item, whose own layout is not squeezed.
    const double visible = std::min(rect.height(), layout_->itemVisibleHeight(w.index));
    it->cell->setPosition(rect.topLeft());
    it->cell->setSize(QSizeF(rect.width(), std::max(0.0, visible)));
    it->cell->setClip(visible < rect.height());
    it->item->setSize(rect.size());
  }
  emit placed();
}

// Reuses a pooled cell before creating one, and shows it only after its properties are set. A
// property missing from the map keeps the value of the item shown before, so items of one kind
// should supply the same names.
FixedExtentView::Cell FixedExtentView::take(int kind, const QVariantMap& properties) {
  std::vector<Cell>& free = pool_[kind];
  if (!free.empty()) {
    Cell cell = free.back();
    free.pop_back();
    for (auto p = properties.cbegin(); p != properties.cend(); ++p) {
      const QByteArray name = p.key().toUtf8();
      if (cell.item->property(name.constData()) != p.value()) cell.item->setProperty(name.constData(), p.value());
    }
    cell.cell->setVisible(true);
    return cell;
  }
  if (kind < 0 || kind >= delegates_.size() || !delegates_[kind]) return {};
  QQmlComponent* component = delegates_[kind];
  QQmlContext* context = component->creationContext() ? component->creationContext() : qmlContext(this);
  // Creation is split so that the initial values, required properties included, are in place
  // before completeCreate finishes the object. On equal names the item's value replaces the shared
  // one.
  QObject* object = component->beginCreate(context);
  if (!object) {
    qWarning("[UI] fixed-extent delegate %d failed: %s", kind, qPrintable(component->errorString()));
    return {};
  }
  QVariantMap initial = shared_;
  initial.insert(properties);
  component->setInitialProperties(object, initial);
  component->completeCreate();
  auto* item = qobject_cast<QQuickItem*>(object);
  if (!item) {
    delete object;
    return {};
  }
  auto* holder = new QQuickItem(this);
  holder->setObjectName(QStringLiteral("fixedExtentCell"));
  // Keeps the QML engine's garbage collector away from the delegate; the holder, its parent,
  // deletes it instead.
  QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
  item->setParent(holder);
  item->setParentItem(holder);
  ++created_;
  return {holder, item, kind};
}

void FixedExtentView::release(Cell cell) {
  cell.cell->setVisible(false);
  pool_[cell.kind].push_back(cell);
}

}  // namespace qirvo::ui

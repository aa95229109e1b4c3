// A list whose every item rect is computed before anything is laid out (the
// proxies page: headers, cards and a footer whose heights come from text
// metrics). The view sits in a Flickable sized to the layout's total extent and
// makes delegates only for the items that meet the viewport or lie within half
// a screen of it, found by halving over the item tops. Delegates are pooled per
// kind and kept per key while shown, so an item that moves keeps its delegate
// (and its running animations) and only new keys bind a pooled one.
//
//   Flickable { id: flick; contentHeight: view.totalExtent
//     FixedExtentView { id: view; width: flick.width; layout: model.layout
//       viewportY: flick.contentY; viewportHeight: flick.height
//       delegates: [headerComponent, cardComponent, footerComponent] } }
#pragma once

#include <QHash>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlListProperty>
#include <QQuickItem>
#include <QRectF>
#include <QString>
#include <QVariantMap>
#include <cstddef>
#include <vector>

namespace qirvo::ui {

// The items a FixedExtentView shows, in order of their tops (never
// decreasing). A kind is the index of the view's delegate that draws it.
class FixedExtentLayout : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual std::size_t itemCount() const = 0;
  virtual QRectF itemRect(std::size_t i) const = 0;
  // Less than the rect's height: the item shows only that much of its top.
  virtual double itemVisibleHeight(std::size_t i) const { return itemRect(i).height(); }
  virtual int itemKind(std::size_t i) const = 0;
  // Stays the same while the item is shown, wherever it moves.
  virtual QString itemKey(std::size_t i) const = 0;
  // Set on the item's delegate each time it is placed.
  virtual QVariantMap itemProperties(std::size_t i) const = 0;
  virtual double totalExtent() const = 0;
  // The tallest item, so the search for the first item meeting the range
  // starts early enough.
  virtual double tallestItem() const = 0;

 signals:
  // Items, rects or properties changed.
  void itemsChanged();
};

class FixedExtentView : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(qirvo::ui::FixedExtentLayout* layout READ layout WRITE setLayout NOTIFY layoutChanged)
  Q_PROPERTY(QQmlListProperty<QQmlComponent> delegates READ delegates)
  Q_PROPERTY(qreal viewportY READ viewportY WRITE setViewportY NOTIFY viewportChanged)
  Q_PROPERTY(qreal viewportHeight READ viewportHeight WRITE setViewportHeight NOTIFY viewportChanged)
  Q_PROPERTY(qreal totalExtent READ totalExtent NOTIFY totalExtentChanged)
  Q_PROPERTY(int shownCount READ shownCount NOTIFY placed)
  Q_PROPERTY(int createdCount READ createdCount NOTIFY placed)
  // Given to every delegate when it is made (what all items share, such as their view model).
  Q_PROPERTY(QVariantMap sharedProperties READ sharedProperties WRITE setSharedProperties NOTIFY sharedPropertiesChanged)

 public:
  explicit FixedExtentView(QQuickItem* parent = nullptr);
  ~FixedExtentView() override;

  FixedExtentLayout* layout() const { return layout_; }
  void setLayout(FixedExtentLayout* layout);
  QQmlListProperty<QQmlComponent> delegates();
  qreal viewportY() const { return viewportY_; }
  void setViewportY(qreal y);
  qreal viewportHeight() const { return viewportHeight_; }
  void setViewportHeight(qreal h);
  qreal totalExtent() const { return layout_ ? layout_->totalExtent() : 0; }
  int shownCount() const { return static_cast<int>(shown_.size()); }
  int createdCount() const { return created_; }
  QVariantMap sharedProperties() const { return shared_; }
  void setSharedProperties(const QVariantMap& properties);

  // Places the items now instead of before the next frame.
  Q_INVOKABLE void forceLayout();
  // The delegate shown for a key; none when that item is not shown.
  Q_INVOKABLE QQuickItem* itemForKey(const QString& key) const;
  // The range of item indexes [first, end) the view would show for a viewport.
  static std::pair<std::size_t, std::size_t> rangeFor(const FixedExtentLayout& layout, double top, double bottom);

 signals:
  void layoutChanged();
  void viewportChanged();
  void totalExtentChanged();
  void placed();
  void sharedPropertiesChanged();

 protected:
  void updatePolish() override;
  void componentComplete() override;

 private:
  // A cell holds one delegate and clips it when only its top shows.
  struct Cell {
    QQuickItem* cell = nullptr;
    QQuickItem* item = nullptr;
    int kind = 0;
  };
  void place();
  Cell take(int kind, const QVariantMap& properties);
  void release(Cell cell);

  static void appendDelegate(QQmlListProperty<QQmlComponent>* list, QQmlComponent* c);
  static qsizetype delegateCount(QQmlListProperty<QQmlComponent>* list);
  static QQmlComponent* delegateAt(QQmlListProperty<QQmlComponent>* list, qsizetype i);
  static void clearDelegates(QQmlListProperty<QQmlComponent>* list);

  QPointer<FixedExtentLayout> layout_;
  QList<QQmlComponent*> delegates_;
  qreal viewportY_ = 0;
  qreal viewportHeight_ = 0;
  double lastTotal_ = -1;
  QHash<QString, Cell> shown_;
  QHash<int, std::vector<Cell>> pool_;
  int created_ = 0;
  QVariantMap shared_;
};

}  // namespace qirvo::ui

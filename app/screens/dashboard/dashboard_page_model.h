// The dashboard page: which layout it takes (TV or not) and its column's
// measures for the size of its body.
#pragma once

#include <QPointF>
#include <QtQml/qqmlregistration.h>

#include "app/screens/dashboard/dashboard_layout.h"
#include "app/screens/dashboard/dashboard_view_model.h"

namespace qirvo::screens {

class DashboardPageModel : public qirvo::screens::DashboardViewModel {
  Q_OBJECT
  Q_PROPERTY(bool tv READ tv NOTIFY tvChanged)
  // Whether `tv` is known yet: nothing is built before, so that a TV window
  // never builds (and autofocuses) a desktop page first.
  Q_PROPERTY(bool ready READ ready NOTIFY tvChanged)
  Q_PROPERTY(bool tvLayout READ tvLayout WRITE setTvLayout NOTIFY layoutChanged)  // the TV page's limit
  Q_PROPERTY(double bodyWidth READ bodyWidth WRITE setBodyWidth NOTIFY layoutChanged)
  Q_PROPERTY(double bodyHeight READ bodyHeight WRITE setBodyHeight NOTIFY layoutChanged)
  Q_PROPERTY(double columnWidth READ columnWidth NOTIFY layoutChanged)
  Q_PROPERTY(double sideInset READ sideInset NOTIFY layoutChanged)
  Q_PROPERTY(double verticalInset READ verticalInset NOTIFY layoutChanged)
  Q_PROPERTY(double minColumnHeight READ minColumnHeight NOTIFY layoutChanged)
  Q_PROPERTY(double spaceBeforeCards READ spaceBeforeCards NOTIFY layoutChanged)

 public:
  explicit DashboardPageModel(QObject* parent = nullptr) : DashboardViewModel(parent) {}

  bool tv() const { return tv_; }
  bool ready() const { return ready_; }
  bool tvLayout() const { return tvLayout_; }
  void setTvLayout(bool tv);
  double bodyWidth() const { return width_; }
  void setBodyWidth(double w);
  double bodyHeight() const { return height_; }
  void setBodyHeight(double h);
  double columnWidth() const { return layout_.columnWidth; }
  double sideInset() const { return layout_.sideInset; }
  double verticalInset() const { return layout_.verticalInset; }
  double minColumnHeight() const { return layout_.minColumnHeight; }
  double spaceBeforeCards() const { return layout_.spaceBeforeCards; }

  // (top, spacing) for the shown children: count of them, contentHeight in
  // all, in a column at least minColumnHeight high.
  Q_INVOKABLE QPointF placement(double contentHeight, int count) const;

 signals:
  void tvChanged();
  void layoutChanged();

 protected:
  void attached() override;

 private:
  void relayout();
  bool tv_ = false;
  bool ready_ = false;
  bool tvLayout_ = false;
  double width_ = 0;
  double height_ = 0;
  DashboardLayout layout_ = dashboardLayout(0, 0, false);
};

}  // namespace qirvo::screens

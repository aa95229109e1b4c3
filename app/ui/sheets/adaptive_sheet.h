// Secondary content beside the current page: a bottom sheet or a page in the
// mobile view, a side sheet from the right edge elsewhere. The content gets
// `sheetType` (SheetType's name) and usually draws its frame with
// AdaptiveSheetScaffold.
//
//   showAdaptiveSheet(navigator, url, props, SheetOptions{.maxWidth = 520, .scrollControlled = true}, mobile);
#pragma once

#include <QObject>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "app/state/enums/component_enums.h"
#include "app/state/records/record.h"

namespace qirvo::ui {

class Navigator;
class Route;

struct SheetOptions {
  std::optional<double> maxWidth = std::nullopt;   // the side sheet's limit, 360 when absent
  std::optional<double> maxHeight = std::nullopt;  // a bottom sheet's content limit
  bool scrollControlled = false;
  bool forceBottomSheet = false;
  QIRVO_RECORD(SheetOptions, maxWidth, maxHeight, scrollControlled, forceBottomSheet)
};

struct RouteDisplayOptions {
  bool useRootNavigator = true;
  bool blurBarrier = true;  // blur the page behind the side sheet
  bool forcePage = false;   // a page even outside the mobile view
  bool fullscreenDialog = true;
  bool maintainState = true;
  QIRVO_RECORD(RouteDisplayOptions, useRootNavigator, blurBarrier, forcePage, fullscreenDialog, maintainState)
};

inline constexpr double kSideSheetMaxWidth = 360;

// The route pushed, or none without a navigator.
Route* showAdaptiveSheet(Navigator* navigator, const QUrl& content, QVariantMap properties, const SheetOptions& options,
                         bool mobile);
Route* showSheetOrPage(Navigator* navigator, const QUrl& content, QVariantMap properties,
                       const RouteDisplayOptions& options, bool mobile);

// The bottom sheet's edge-swipe close: a horizontal drag that starts within 40
// of the left edge and ends moving right faster than 300 per second closes it.
class SheetDragClose : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  Q_INVOKABLE void dragStarted(double globalX);
  // True (and closeRequested) when the drag closes the sheet.
  Q_INVOKABLE bool dragEnded(double velocityX);
 signals:
  void closeRequested();

 private:
  std::optional<double> start_;
};

}  // namespace qirvo::ui

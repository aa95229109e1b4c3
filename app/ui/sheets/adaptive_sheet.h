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
#include "app/ui/ports/view_context.h"

namespace qirvo::ui {

class Navigator;
class Route;

struct SheetOptions {
  std::optional<double> maxWidth = std::nullopt;   // the side sheet's limit, 360 when absent
  std::optional<double> maxHeight = std::nullopt;  // a bottom sheet's content limit
  bool scrollControlled = false;
  bool forceBottomSheet = false;
  // A bottom sheet's width limit, centred; none: as wide as the navigator.
  std::optional<double> bottomSheetMaxWidth = std::nullopt;
  QIRVO_RECORD(SheetOptions, maxWidth, maxHeight, scrollControlled, forceBottomSheet, bottomSheetMaxWidth)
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
// The share of the view's height that bottom-sheet content without scroll
// control may take.
inline constexpr double kSheetContentHeightRatio = 0.5625;

// The content as it is shown in a given form: loaded inside SheetBody, which
// marks it as sheet content (SheetContainer) and, for a bottom sheet with a
// maximum height, limits it to that. The content receives `sheetType` and its
// route; the body carries `sheetType` too, for whoever reads the route.
DialogContent buildSheetBody(const QUrl& content, QVariantMap properties, state::SheetType type,
                             std::optional<double> maxHeight = std::nullopt);

// A side sheet route on the given navigator (the one nearest to the caller,
// not forced to the root): the body at most maxWidth wide (0: no limit), the
// shared blur behind it when asked, and whether the body controls its own
// scrolling (otherwise it takes at most kSheetContentHeightRatio of the height).
Route* pushSideSheet(Navigator* navigator, DialogContent body, double maxWidth, bool blur, bool scrollControlled);

// A page for secondary content: in the mobile view a full page route that
// covers the current one; elsewhere an overlay page, a page route drawn over
// the current page (which stays below it) with a shorter transition.
Route* pushAdaptiveRoute(Navigator* navigator, const QUrl& page, QVariantMap properties, bool mobile);
inline constexpr int kOverlayPageEnterMs = 200;
inline constexpr int kOverlayPageExitMs = 150;

// The route pushed, or none without a navigator (or without a component for
// the body, which is logged).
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

/*
 * Builds and pushes the routes that show secondary content, choosing bottom sheet, side sheet or
 * page from the mobile flag and the caller's options. The sheet functions wrap the content with
 * buildSheetBody, resolve the body's key to a component and hand both to the navigator; a null
 * navigator or an unresolved key gives a null route. SheetDragClose stands apart and only judges a
 * drag from its start and its final speed.
 */
#include "app/ui/sheets/adaptive_sheet.h"

#include "app/state/enums/enum_kit.h"
#include "app/ui/dialogs/dialog_registry.h"
#include "app/ui/navigation/navigator.h"

namespace qirvo::ui {

namespace {
QString typeName(state::SheetType type) { return QString::fromLatin1(enums::enumName(type)); }
}  // namespace

DialogContent buildSheetBody(const QUrl& content, QVariantMap properties, state::SheetType type,
                             std::optional<double> maxHeight) {
  // Replaces a `sheetType` the caller may have put in the properties, so content and body always
  // agree on the form.
  properties.insert(QStringLiteral("sheetType"), typeName(type));
  QVariantMap body{{QStringLiteral("content"), content},
                   {QStringLiteral("contentProperties"), properties},
                   {QStringLiteral("sheetType"), typeName(type)}};
  // A maximum height is dropped for side sheets and pages, even when one was passed.
  if (type == state::SheetType::bottomSheet && maxHeight) body.insert(QStringLiteral("maxHeight"), *maxHeight);
  return {DialogKey::sheetBody, body};
}

Route* pushSideSheet(Navigator* navigator, DialogContent body, double maxWidth, bool blur, bool scrollControlled) {
  if (!navigator) return nullptr;
  const std::optional<QUrl> component = resolveDialogComponent(body.key);
  if (!component) return nullptr;
  // This goes to the body's own properties, beside `contentProperties`, so the content does not
  // receive it.
  body.properties.insert(QStringLiteral("scrollControlled"), scrollControlled);
  return navigator->pushSideSheet(*component, body.properties, blur, maxWidth);
}

Route* pushAdaptiveRoute(Navigator* navigator, const QUrl& page, QVariantMap properties, bool mobile) {
  if (!navigator) return nullptr;
  if (mobile) return navigator->pushPage(page, properties);
  RouteOptions options;
  options.kind = RouteKind::Page;
  options.enterDuration = kOverlayPageEnterMs;
  options.exitDuration = kOverlayPageExitMs;
  auto* route = new Route(options, page, std::move(properties));
  navigator->push(route);
  return route;
}

Route* showAdaptiveSheet(Navigator* navigator, const QUrl& content, QVariantMap properties, const SheetOptions& options,
                         bool mobile) {
  if (!navigator) return nullptr;
  if (mobile || options.forceBottomSheet) {
    DialogContent body = buildSheetBody(content, std::move(properties), state::SheetType::bottomSheet,
                                        options.maxHeight);
    body.properties.insert(QStringLiteral("scrollControlled"), options.scrollControlled);
    // With the ratio 0.5625, a view 800 high leaves the content at most 450.
    if (!options.scrollControlled) body.properties.insert(QStringLiteral("heightRatio"), kSheetContentHeightRatio);
    const std::optional<QUrl> component = resolveDialogComponent(body.key);
    if (!component) return nullptr;
    // A width of 0 stands for no limit.
    return navigator->pushBottomSheet(*component, body.properties, options.bottomSheetMaxWidth.value_or(0));
  }
  return pushSideSheet(navigator, buildSheetBody(content, std::move(properties), state::SheetType::sideSheet),
                       options.maxWidth.value_or(kSideSheetMaxWidth), true, options.scrollControlled);
}

Route* showSheetOrPage(Navigator* navigator, const QUrl& content, QVariantMap properties,
                       const RouteDisplayOptions& options, bool mobile) {
  if (!navigator) return nullptr;
  if (mobile || options.forcePage) {
    DialogContent body = buildSheetBody(content, std::move(properties), state::SheetType::page);
    const std::optional<QUrl> component = resolveDialogComponent(body.key);
    if (!component) return nullptr;
    // The mobile flag is passed on, so a page forced outside the mobile view becomes the overlay
    // page with the short transition.
    return pushAdaptiveRoute(navigator, *component, body.properties, mobile);
  }
  return pushSideSheet(navigator, buildSheetBody(content, std::move(properties), state::SheetType::sideSheet),
                       kSideSheetMaxWidth, options.blurBarrier, false);
}

void SheetDragClose::dragStarted(double globalX) {
  // The limit is strict: a drag from 39 is remembered, one from 40 is not.
  if (globalX < 40) start_ = globalX;
}

bool SheetDragClose::dragEnded(double velocityX) {
  // A drag from 12 that ends at 350 closes; one that ends at exactly 300, or leftwards with a
  // negative speed, does not. The start is cleared either way, so it cannot count for the next
  // drag.
  const bool close = start_ && velocityX > 300;
  start_.reset();
  if (close) emit closeRequested();
  return close;
}

}  // namespace qirvo::ui

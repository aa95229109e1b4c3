#include "app/ui/sheets/adaptive_sheet.h"

#include "app/state/enums/enum_kit.h"
#include "app/ui/navigation/navigator.h"

namespace qirvo::ui {

namespace {
QVariantMap withType(QVariantMap properties, state::SheetType type) {
  properties.insert(QStringLiteral("sheetType"), QString::fromLatin1(enums::enumName(type)));
  return properties;
}
}  // namespace

Route* showAdaptiveSheet(Navigator* navigator, const QUrl& content, QVariantMap properties, const SheetOptions& options,
                         bool mobile) {
  if (!navigator) return nullptr;
  if (mobile || options.forceBottomSheet) {
    if (options.maxHeight) properties.insert(QStringLiteral("maxHeight"), *options.maxHeight);
    return navigator->pushBottomSheet(content, withType(std::move(properties), state::SheetType::bottomSheet));
  }
  return navigator->pushSideSheet(content, withType(std::move(properties), state::SheetType::sideSheet), true,
                                  options.maxWidth.value_or(kSideSheetMaxWidth));
}

Route* showSheetOrPage(Navigator* navigator, const QUrl& content, QVariantMap properties,
                       const RouteDisplayOptions& options, bool mobile) {
  if (!navigator) return nullptr;
  if (mobile || options.forcePage)
    return navigator->pushPage(content, withType(std::move(properties), state::SheetType::page));
  return navigator->pushSideSheet(content, withType(std::move(properties), state::SheetType::sideSheet),
                                  options.blurBarrier, kSideSheetMaxWidth);
}

void SheetDragClose::dragStarted(double globalX) {
  if (globalX < 40) start_ = globalX;
}

bool SheetDragClose::dragEnded(double velocityX) {
  const bool close = start_ && velocityX > 300;
  start_.reset();
  if (close) emit closeRequested();
  return close;
}

}  // namespace qirvo::ui

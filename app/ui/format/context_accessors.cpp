/*
 * Finds the text theme and the message catalogue for a view context, falling back to the
 * application's font but throwing when no catalogue is current.
 */
#include "app/ui/format/context_accessors.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <stdexcept>

#include "app/ui/navigation/navigator_context.h"

namespace qirvo::ui {

TextTheme textThemeOf(const ViewContext& context) {
  // Any step may fail: another context type, an anchor that is no item, or an item without a
  // window.
  if (const auto* own = dynamic_cast<const NavigatorViewContext*>(&context))
    if (const auto* item = qobject_cast<const QQuickItem*>(own->anchor()))
      if (QQuickWindow* window = item->window()) {
        const QVariant font = window->property("font");  // a QML Window's font, when it sets one
        // A missing property gives an invalid QVariant, which cannot convert.
        if (font.canConvert<QFont>()) return TextTheme::fromBase(font.value<QFont>());
      }
  return TextTheme::fromBase(QGuiApplication::font());
}

const l10n::Messages& localizationsOf(const ViewContext&) {
  const l10n::Messages* messages = l10n::Messages::current();
  if (!messages) throw std::logic_error("No localizations above this context");
  return *messages;
}

}  // namespace qirvo::ui

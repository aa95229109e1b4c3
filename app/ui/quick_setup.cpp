#include "app/ui/quick_setup.h"

#include <QFont>
#include <QQuickStyle>

namespace qirvo::ui {

void prepareQuickUi() {
  if (QQuickStyle::name().isEmpty()) QQuickStyle::setStyle(QStringLiteral("Material"));
  QFont::insertSubstitution(QString::fromLatin1(kEmojiFamily), QString::fromLatin1(kColorEmojiFont));
  // CJK text falls back to Noto CJK, emoji in any text to the colour emoji font.
  QFont::insertSubstitutions(QStringLiteral("Sans Serif"),
                             {QStringLiteral("Noto Sans CJK SC"), QString::fromLatin1(kColorEmojiFont)});
}

}  // namespace qirvo::ui

// The icons of the components. The components name icons by the code points
// of the toolkit's icon font; Debian's Material Icons font has other code
// points but draws every icon from its name (a ligature), so each code point
// in use maps to the name of the icon its component means.
//
//   Text { font.family: "Material Icons"; text: Icons.glyph(0xE319) }   // dashboard
#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <string_view>

namespace qirvo::ui {

struct IconGlyph {
  char32_t codePoint;    // as the components name it
  std::string_view name; // the icon font's ligature
};

inline constexpr std::array<IconGlyph, 15> kIconGlyphs{{
    {0xE319, "dashboard"},      // navigation: dashboard
    {0xE1E5, "public"},         // navigation: proxies
    {0xEE93, "article"},        // navigation: logs
    {0xEF0D, "swap_horiz"},     // navigation: connections
    {0xE491, "person"},         // navigation: me
    {0xE567, "search"},         // page scaffold: enter search
    {0xE092, "arrow_back"},     // page scaffold: leave search
    {0xE16A, "close"},          // page scaffold: clear search
    {0xE246, "expand_more"},    // the expand arrow
    {0xE156, "check"},          // a selected tag
    {0xE238, "error_outline"},  // a list that failed to load
    {0xE514, "refresh"},        // retry
    {0xF126, "extension"},      // no installed plugins
    {0xF07CE, "fingerprint"},   // the diagnostic id row
    {0xF02A0, "language"},      // the site code row
}};

// The icon name for a code point; empty for one not in the table.
QString iconGlyph(char32_t codePoint);

class Icons : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString family READ familyName CONSTANT)
 public:
  static constexpr const char* family = "Material Icons";
  static QString familyName() { return QString::fromLatin1(family); }
  Q_INVOKABLE static QString glyph(int codePoint) { return iconGlyph(static_cast<char32_t>(codePoint)); }
};

}  // namespace qirvo::ui

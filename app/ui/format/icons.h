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

inline constexpr std::array<IconGlyph, 34> kIconGlyphs{{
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
    {0xEF7F, "content_copy"},   // the diagnostic id row: copy
    {0xF02A0, "language"},      // the site code row
    {0xE15F, "chevron_right"},  // plugin settings: a row that opens its sheet
    {0xE1B9, "delete"},         // rule groups: delete
    {0xE206, "drag_handle"},    // reorderable lists: the drag handle
    {0xE21A, "edit"},           // rule groups: edit
    {0xE33D, "touch_app"},      // installed plugins: the drag hint
    {0xE3B1, "lock"},           // installed plugins: a required plugin
    {0xF03F, "storefront"},     // an empty marketplace
    {0xF36E, "settings"},       // installed plugins: configure
    {0xEFD4, "dns"},            // plugin tag: dns
    {0xEF37, "apps"},           // plugin tag: common
    {0xF3CA, "sports_esports"}, // plugin tags: games, gaming
    {0xF33C, "school"},         // plugin tag: study
    {0xEE36, "account_tree"},   // plugin tag: proxy-group
    {0xF32B, "rule"},           // plugin tag: rules
    {0xF16F, "live_tv"},        // plugin tag: streaming
    {0xEED1, "block"},          // plugin tag: adblock
    {0xF34C, "shield"},         // plugin tag: privacy
    {0xF14D, "label"},          // plugin tag: any other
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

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

inline constexpr std::array<IconGlyph, 60> kIconGlyphs{{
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
    {0xF3EF, "store"},          // TV plugins page: the marketplace tab
    {0xF134, "extension"},      // TV plugins page: the installed tab
    {0xE159, "check_circle"},   // TV installed plugins: active
    {0xE504, "radio_button_unchecked"},  // TV installed plugins: not active
    {0xF1CE, "exit_to_app"},    // settings: minimize on exit
    {0xF0653, "rocket_launch"}, // settings: auto launch
    {0xF4A0, "visibility_off"}, // settings: silent launch
    {0xF2B1, "play_circle"},    // settings: auto run
    {0xF3C3, "speed"},          // settings: tray speed
    {0xF466, "bug_report"},     // settings: core log level
    {0xF023, "healing"},        // settings: repair the secure storage
    {0xE145, "add"},            // list editors: add
    {0xE8B8, "tune"},           // settings: general
    {0xE80B, "lan"},            // settings: network
    {0xE5D5, "restart_alt"},    // settings: reset
    {0xE0C8, "location_on"},    // settings: port
    {0xE30A, "computer"},       // settings: hosts
    {0xE1BA, "translate"},      // settings: language
    {0xE8F4, "info"},           // settings: version
    {0xE2C4, "download"},       // settings: resource update
    {0xE8D0, "system_update"},  // settings home: new version
    {0xE8CC, "shopping_cart"},  // settings home: buy plan
    {0xE0CB, "support_agent"},  // settings home: tickets
    {0xE4F7, "qr_code_scanner"},// settings home: QR login
    {0xE5D3, "more_horiz"},     // settings home: other
    {0xE9BA, "logout"},         // settings home: logout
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

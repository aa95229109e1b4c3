/*
 * Keeps one table of colour roles with a light and a dark value each, and answers every colour
 * question from it. ColorScheme turns the table into two maps once, at construction, and `dark_`
 * selects between them. That flag starts from the application palette and follows palette events
 * through an event filter until setDark is called. Both paths end in applyDark, whose single
 * signal refreshes all properties.
 */
#include "app/ui/format/color_scheme.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <array>

namespace qirvo::ui {

namespace {

// Material 3 fidelity scheme of seed #6777EF at standard contrast, light and
// dark. In dark, the surfaces, their text and the outlines take the brand's slate
// palette (marked) so that cards and lists sit on blue-grey, not violet-grey.
constexpr auto kRoles = std::to_array<ColorRole>({
    {"primary", 0xFF3F4FC6, 0xFFBCC2FF},
    {"onPrimary", 0xFFFFFFFF, 0xFF00189A},
    {"primaryContainer", 0xFF5969E0, 0xFF7686FF},
    {"onPrimaryContainer", 0xFFFFFBFF, 0xFF000A5D},
    {"primaryFixed", 0xFFDFE0FF, 0xFFDFE0FF},
    {"primaryFixedDim", 0xFFBCC2FF, 0xFFBCC2FF},
    {"onPrimaryFixed", 0xFF000B62, 0xFF000B62},
    {"onPrimaryFixedVariant", 0xFF2637B0, 0xFF2637B0},
    {"secondary", 0xFF555B89, 0xFFBEC3F8},
    {"onSecondary", 0xFFFFFFFF, 0xFF272D58},
    {"secondaryContainer", 0xFFC3C8FE, 0xFF3E4370},
    {"onSecondaryContainer", 0xFF4D5380, 0xFFACB2E5},
    {"secondaryFixed", 0xFFDFE0FF, 0xFFDFE0FF},
    {"secondaryFixedDim", 0xFFBEC3F8, 0xFFBEC3F8},
    {"onSecondaryFixed", 0xFF111742, 0xFF111742},
    {"onSecondaryFixedVariant", 0xFF3E4370, 0xFF3E4370},
    {"tertiary", 0xFF874E00, 0xFFFFB871},
    {"onTertiary", 0xFFFFFFFF, 0xFF4A2800},
    {"tertiaryContainer", 0xFFAA6300, 0xFFCF7D17},
    {"onTertiaryContainer", 0xFFFFFBFF, 0xFF2A1400},
    {"tertiaryFixed", 0xFFFFDCBE, 0xFFFFDCBE},
    {"tertiaryFixedDim", 0xFFFFB871, 0xFFFFB871},
    {"onTertiaryFixed", 0xFF2D1600, 0xFF2D1600},
    {"onTertiaryFixedVariant", 0xFF6A3C00, 0xFF6A3C00},
    {"error", 0xFFBA1A1A, 0xFFFFB4AB},
    {"onError", 0xFFFFFFFF, 0xFF690005},
    {"errorContainer", 0xFFFFDAD6, 0xFF93000A},
    {"onErrorContainer", 0xFF93000A, 0xFFFFDAD6},
    {"surface", 0xFFFBF8FF, 0xFF0F1419},  // slate
    {"onSurface", 0xFF1A1B22, 0xFFE2E8F0},  // slate
    {"surfaceDim", 0xFFDBD9E3, 0xFF0B0F13},  // slate
    {"surfaceBright", 0xFFFBF8FF, 0xFF2D3F56},  // slate
    {"surfaceContainerLowest", 0xFFFFFFFF, 0xFF0A0E12},  // slate
    {"surfaceContainerLow", 0xFFF4F2FD, 0xFF141C26},  // slate
    {"surfaceContainer", 0xFFEFECF7, 0xFF1A2332},  // slate
    {"surfaceContainerHigh", 0xFFE9E7F1, 0xFF212D3E},  // slate
    {"surfaceContainerHighest", 0xFFE3E1EC, 0xFF29374A},  // slate
    {"onSurfaceVariant", 0xFF454653, 0xFFB0BEC5},  // slate
    {"outline", 0xFF757685, 0xFF4A5568},  // slate
    {"outlineVariant", 0xFFC6C5D6, 0xFF2A3545},  // slate
    {"shadow", 0xFF000000, 0xFF000000},  // slate
    {"scrim", 0xFF000000, 0xFF000000},
    {"inverseSurface", 0xFF2F3038, 0xFFE3E1EC},
    {"onInverseSurface", 0xFFF2EFFA, 0xFF2F3038},
    {"inversePrimary", 0xFFBCC2FF, 0xFF4151C8},
    {"surfaceTint", 0xFF4151C8, 0xFFBCC2FF},
});

// The map sorts by key, so the table's order survives only in colorRoles(). The name's length is
// passed along because a string_view promises no terminating null.
QVariantMap rolesMap(bool dark) {
  QVariantMap map;
  for (const auto& role : kRoles)
    map.insert(QString::fromLatin1(role.name.data(), qsizetype(role.name.size())), QColor::fromRgba(dark ? role.dark : role.light));
  return map;
}

// The dereference relies on the table having an "outline" row; renaming that row would leave an
// empty optional here. The opacity replaces the alpha: 0.2 gives 51 of 255, so the dark outline
// 0xFF4A5568 becomes 0x334A5568.
QColor outlineAt(bool dark, double opacity) {
  QColor c = *schemeColor("outline", dark);
  c.setAlphaF(float(opacity));
  return c;
}

}  // namespace

std::span<const ColorRole> colorRoles() { return kRoles; }

// Names must match exactly, including case. fromRgba takes the alpha byte from the table too, so
// each entry needs its leading FF to be opaque.
std::optional<QColor> schemeColor(std::string_view role, bool dark) {
  for (const auto& r : kRoles)
    if (r.name == role) return QColor::fromRgba(dark ? r.dark : r.light);
  return std::nullopt;
}

QColor cardBorderColor(bool dark) { return outlineAt(dark, 0.2); }
QColor dividerColor(bool dark) { return outlineAt(dark, 0.5); }

// Lightness runs from 0 to 255, and 128 itself counts as light. A window colour of #212D3E has
// lightness 47, so its palette is dark.
bool paletteIsDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

ColorScheme::ColorScheme(QObject* parent) : QObject(parent), lightRoles_(rolesMap(false)), darkRoles_(rolesMap(true)) {
  // Qt 6.4 cannot ask for the system's appearance; a dark system palette is
  // the sign it gives. Palette changes are followed until dark is set by hand.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    dark_ = paletteIsDark(QGuiApplication::palette());
    app->installEventFilter(this);
  }
}

// A filter on the application object sees events for other objects as well, hence the check of
// `watched`. The result comes from the base class, so the palette event still reaches the
// application.
bool ColorScheme::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance() && followsSystem_)
    applyDark(paletteIsDark(QGuiApplication::palette()));
  return QObject::eventFilter(watched, event);
}

// Following stops even when the value is unchanged: setDark(false) on a light scheme emits
// nothing, yet later palette changes are ignored. Nothing in the class turns following on again.
void ColorScheme::setDark(bool dark) {
  followsSystem_ = false;
  applyDark(dark);
}

// The early return keeps bindings from being evaluated again when a palette change leaves the
// lightness on the same side.
void ColorScheme::applyDark(bool dark) {
  if (dark == dark_) return;
  dark_ = dark;
  emit changed();
}

QColor ColorScheme::color(const QString& role) const {
  // The temporary string lives until the end of the full expression, so the view passed to
  // schemeColor stays valid during the lookup.
  return schemeColor(role.toStdString(), dark_).value_or(QColor());
}

}  // namespace qirvo::ui

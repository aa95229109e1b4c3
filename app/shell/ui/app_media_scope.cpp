/*
 * Puts the shared theme and the height measure into the container's notifiers, where other code
 * reads them. bind has to run before requireCommonTheme, which throws while the notifier still
 * holds null.
 */
#include "app/shell/ui/app_media_scope.h"

#include <stdexcept>

#include "app/ui/format/color_scheme.h"
#include "app/ui/format/measure.h"

namespace qirvo::shell {

// An unknown role gives a default QColor, so callers can test isValid() rather than handle an
// exception.
QColor CommonTheme::color(const QString& role, bool dark) const {
  return ui::schemeColor(role.toStdString(), dark).value_or(QColor());
}
QColor CommonTheme::cardBorder(bool dark) const { return ui::cardBorderColor(dark); }
QColor CommonTheme::divider(bool dark) const { return ui::dividerColor(dark); }

const state::NotifierProvider<CommonThemeNotifier> commonThemeProvider{"commonThemeProvider",
                                                                       state::Lifetime::keepAlive};

std::shared_ptr<const CommonTheme> requireCommonTheme(state::ProviderContainer& container) {
  std::shared_ptr<const CommonTheme> theme = container.read(commonThemeProvider);
  if (!theme) throw std::logic_error("CommonTheme requested before initialization");
  return theme;
}

double appTextScale() {
  static const double scale = 1.0;
  return scale;
}

void AppMediaScope::bind(const QFont& font) {
  // A second call changes nothing, even with another font. The flag is set before the notifiers
  // are, so a listener that calls bind again returns at once.
  if (bound_) return;
  bound_ = true;
  textScale_ = appTextScale();
  container_.readNotifier(commonThemeProvider)->set(std::make_shared<CommonTheme>());
  // Heights measured before the first page builds use the view's fonts.
  container_.readNotifier(ui::measureProvider)
      ->set(std::make_shared<ui::Measure>(ui::TextTheme::fromBase(font), textScale_,
                                          container_.read(ui::measureCacheProvider)));
}

}  // namespace qirvo::shell

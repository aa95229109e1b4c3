// The root layer that fixes what the pages are measured and drawn with: the
// text scale (read once per process and kept; a later system change of the
// text size is not followed), the common theme, and the Measure of the pages'
// heights at that scale over the shared measure cache. Each is bound once,
// when the layer is built.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <memory>

#include "app/state/provider/provider.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::shell {

// The theme the views share; it holds no state of its own (the colours
// follow the light or dark scheme the caller names).
class CommonTheme {
 public:
  // The scheme's colour of `role`; invalid for a name that is no role.
  QColor color(const QString& role, bool dark) const;
  QColor cardBorder(bool dark) const;
  QColor divider(bool dark) const;
};

class CommonThemeNotifier : public state::Notifier<std::shared_ptr<const CommonTheme>> {
 public:
  std::shared_ptr<const CommonTheme> build() override { return nullptr; }
  void set(std::shared_ptr<const CommonTheme> theme) { setState(std::move(theme)); }
};

// Keep-alive; none until AppMediaScope binds it.
extern const state::NotifierProvider<CommonThemeNotifier> commonThemeProvider;
// The bound theme; throws "CommonTheme requested before initialization" before.
std::shared_ptr<const CommonTheme> requireCommonTheme(state::ProviderContainer& container);

// The desktop's text-scale factor, read on first use and kept for the
// process. Qt gives a desktop application no system text scale of its own
// (font sizes already carry the user's choice), so it is 1.0.
double appTextScale();

class AppMediaScope {
 public:
  explicit AppMediaScope(state::ProviderContainer& container) : container_(container) {}
  // Reads the text scale and binds the theme and the Measure for `font`.
  void bind(const QFont& font);
  double textScale() const { return textScale_; }
  bool bound() const { return bound_; }

 private:
  state::ProviderContainer& container_;
  double textScale_ = 1.0;
  bool bound_ = false;
};

}  // namespace qirvo::shell

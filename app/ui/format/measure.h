// Text measurement for layouts that need text heights before they build
// (card heights of the proxies page). Named heights are cached in one shared
// cache until it is cleared (the content width or the text scale changed).
//
//   const Measure& m = requireMeasure(container);   // set by the root view
//   double h = m.bodyMediumHeight();
#pragma once

#include <QFont>
#include <QHash>
#include <QSizeF>
#include <QString>
#include <functional>
#include <memory>

#include "app/state/provider/provider.h"
#include "app/ui/ports/layout_memory.h"

namespace qirvo::ui {

// The type scale the components use (Material 3 sizes in points).
struct TextTheme {
  QFont labelSmall;
  QFont bodyMedium;
  QFont titleMedium;
  static TextTheme fromBase(const QFont& base);
};

// name -> height.
class MeasureCache : public LayoutMemory {
 public:
  void forget() override { clear(); }
  double heightOf(const QString& name, const std::function<double()>& measure);
  void clear() { heights_.clear(); }
  bool contains(const QString& name) const { return heights_.contains(name); }

 private:
  QHash<QString, double> heights_;
};

class Measure {
 public:
  Measure(TextTheme theme, double textScale, std::shared_ptr<MeasureCache> cache);

  // Laid out without a width limit, left to right unless the text says otherwise.
  QSizeF textSize(const QString& text, const QFont& style) const;
  double labelSmallHeight() const;
  double bodyMediumHeight() const;
  // A tag's height: "X" at 9 points bold plus its 1-point top and bottom padding; never cached.
  double tagHeight() const;

  double textScale() const { return textScale_; }
  const TextTheme& theme() const { return theme_; }

 private:
  TextTheme theme_;
  double textScale_;
  std::shared_ptr<MeasureCache> cache_;
};

class MeasureNotifier : public state::Notifier<std::shared_ptr<const Measure>> {
 public:
  std::shared_ptr<const Measure> build() override { return nullptr; }
  // The root view sets it once its fonts and text scale are known (again when the scale changes).
  void set(std::shared_ptr<const Measure> measure) { setState(std::move(measure)); }
};

extern const state::Provider<std::shared_ptr<MeasureCache>> measureCacheProvider;
// Binds the layout memory of the code below the views to this cache.
state::Override measureCacheAsLayoutMemory();
extern const state::NotifierProvider<MeasureNotifier> measureProvider;

// The current Measure; throws "Measure requested before initialization" before the root view set it.
std::shared_ptr<const Measure> requireMeasure(state::ProviderContainer& container);

}  // namespace qirvo::ui

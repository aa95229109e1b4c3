/*
 * Lays text out with QTextLayout at the scaled font size, for code that needs heights before its
 * items exist. TextTheme derives its fonts from one base font, and Measure passes them to
 * textSize, keeping two named heights in the shared MeasureCache. The providers hand out that
 * cache and the current Measure. A cached height fits one theme and scale, so the cache has to be
 * cleared when either changes.
 */
#include "app/ui/format/measure.h"

#include <QTextLayout>
#include <limits>
#include <stdexcept>

namespace qirvo::ui {

namespace {
QFont styled(const QFont& base, double points, int weight, double letterSpacing) {
  QFont f = base;
  f.setPointSizeF(points);
  f.setWeight(static_cast<QFont::Weight>(weight));
  f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  return f;
}
}  // namespace

TextTheme TextTheme::fromBase(const QFont& base) {
  return TextTheme{.labelSmall = styled(base, 11, 500, 0.5),
                   .bodyMedium = styled(base, 14, 400, 0.25),
                   .titleMedium = styled(base, 16, 500, 0.15)};
}

// The name alone is the key: on a hit, measure is not called, even if it would now give another
// height.
double MeasureCache::heightOf(const QString& name, const std::function<double()>& measure) {
  auto it = heights_.find(name);
  if (it == heights_.end()) it = heights_.insert(name, measure());
  return *it;
}

Measure::Measure(TextTheme theme, double textScale, std::shared_ptr<MeasureCache> cache)
    : theme_(std::move(theme)), textScale_(textScale), cache_(std::move(cache)) {}

QSizeF Measure::textSize(const QString& text, const QFont& style) const {
  QFont font = style;
  // The style must be sized in points, as pointSizeF gives -1 for a font set in pixels. At a scale
  // of 1.5, 14 points become 21.
  font.setPointSizeF(style.pointSizeF() * textScale_);
  // Line breaks in the text end lines; nothing else does.
  QString laidOut = text;
  // QTextLayout starts a new line at a line separator but not at a newline character.
  laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(laidOut, font);
  QTextOption option;
  option.setTextDirection(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QSizeF size;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(std::numeric_limits<float>::max());
    line.setPosition(QPointF(0, size.height()));
    size.setWidth(std::max(size.width(), line.naturalTextWidth()));
    size.setHeight(size.height() + line.height());
  }
  layout.endLayout();
  return size;
}

double Measure::labelSmallHeight() const {
  return cache_->heightOf(QStringLiteral("labelSmallHeight"),
                          [this] { return textSize(QStringLiteral("X"), theme_.labelSmall).height(); });
}

double Measure::bodyMediumHeight() const {
  return cache_->heightOf(QStringLiteral("bodyMediumHeight"),
                          [this] { return textSize(QStringLiteral("X"), theme_.bodyMedium).height(); });
}

// The 2 is added after scaling: at a scale of 2 the text grows to 18 points and the padding stays
// the same.
double Measure::tagHeight() const {
  return textSize(QStringLiteral("X"), styled(theme_.labelSmall, 9, 700, 0)).height() + 2;
}

const state::Provider<std::shared_ptr<MeasureCache>> measureCacheProvider{
    "measureCacheProvider", [](state::Ref&) { return std::make_shared<MeasureCache>(); }, state::Lifetime::keepAlive};

const state::NotifierProvider<MeasureNotifier> measureProvider{"measureProvider", state::Lifetime::keepAlive};

// The notifier starts out null, hence the check. The returned pointer keeps this Measure alive
// even after the notifier is given another.
std::shared_ptr<const Measure> requireMeasure(state::ProviderContainer& container) {
  std::shared_ptr<const Measure> m = container.read(measureProvider);
  if (!m) throw std::logic_error("Measure requested before initialization");
  return m;
}

// Hands out the very object that measureCacheProvider holds, so forget() empties the heights
// Measure reads.
state::Override measureCacheAsLayoutMemory() {
  return layoutMemoryProvider.overrideWith(
      [](state::Ref& ref) -> std::shared_ptr<LayoutMemory> { return ref.read(measureCacheProvider); });
}

}  // namespace qirvo::ui

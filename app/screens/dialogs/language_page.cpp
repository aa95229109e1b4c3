/*
 * Opens the language page and connects its rows to the stored locale. The model owns a
 * LanguageSetting that holds the rows: the stored locale flows into it through a subscription, and
 * a choice comes back through the two callbacks given at construction, one storing the locale and
 * one closing the page. Nothing can be stored until attach has supplied a container.
 */
#include "app/screens/dialogs/language_page.h"

#include <QQmlEngine>
#include <QUrl>

#include "app/l10n/language_setting.h"
#include "app/l10n/messages.h"
#include "app/state/derived/view_providers.h"
#include "app/state/provider/provider_bridge.h"
#include "app/state/stores/settings_providers.h"
#include "app/ui/navigation/nav_attached.h"
#include "app/ui/navigation/route.h"
#include "app/ui/rows/list_item.h"
#include "app/ui/visual_parent.h"

namespace qirvo::screens {

namespace {

// Used as the selector in attach, so the subscription compares just this value. No stored locale
// stays nullopt and is not turned into an empty string.
std::optional<QString> storedLocale(const state::AppSettingProps& settings) {
  if (!settings.locale) return std::nullopt;
  return QString::fromStdString(*settings.locale);
}

// The route the page is shown in: the first frame above it that carries one.
ui::Route* enclosingRoute(const QObject* object) {
  for (const QObject* o = object; o; o = ui::visualParentOf(o)) {
    // An object without a route property returns an invalid variant, which casts to null, so the
    // walk goes on to the next visual parent.
    if (auto* route = qvariant_cast<ui::Route*>(o->property("route"))) return route;
  }
  return nullptr;
}

}  // namespace

// Takes the view mode from the navigator's provider scope; with no navigator or no scope the page
// opens in its non-mobile form.
ui::Route* openLanguagePage(ui::Navigator* navigator) {
  bool mobile = false;
  if (navigator) {
    if (state::ProviderScope* scope = state::ProviderScope::of(navigator))
      mobile = scope->container().read(state::isMobileViewProvider);
  }
  return openLanguagePage(navigator, mobile);
}

ui::Route* openLanguagePage(ui::Navigator* navigator, bool mobile) {
  ui::OpenDelegate open{.page = QUrl(QString::fromLatin1(kLanguagePageUrl)),
                        .title = l10n::Messages().language(),
                        .framed = true};
  return ui::openRowPage(open,
                         ui::RowEnvironment{.context = nullptr, .navigator = navigator, .tv = false, .mobile = mobile});
}

// The setting starts with no locale, and attach supplies the stored one. Its callbacks capture
// this, which holds because the model owns the setting.
LanguagePageModel::LanguagePageModel(QObject* parent)
    : QObject(parent),
      setting_(std::make_unique<l10n::LanguageSetting>(
          std::nullopt, [this](const std::optional<QString>& locale) { store(locale); }, [this] { close(); })) {
  connect(setting_.get(), &l10n::LanguageSetting::titleChanged, this, &LanguagePageModel::titleChanged);
}

LanguagePageModel::~LanguagePageModel() = default;

void LanguagePageModel::componentComplete() {
  // A container attached by hand before QML completes the component takes precedence over the
  // scope's.
  if (container_) return;
  if (state::ProviderScope* scope = state::ProviderScope::of(this)) attach(scope->container());
}

void LanguagePageModel::attach(state::ProviderContainer& container) {
  // The first container stays for the model's life; a second call would otherwise replace the
  // subscription and redirect later writes.
  if (container_) return;
  container_ = &container;
  // Only the locale: other settings changing leave the rows alone.
  localeSub_ = container.listen(
      state::appSettingProvider.select(storedLocale),
      [this](const std::optional<QString>*, const std::optional<QString>& locale) {
        setting_->setStoredLocale(locale);
      },
      state::ListenOptions::immediately());
}

QObject* LanguagePageModel::rows() const { return setting_.get(); }

QString LanguagePageModel::title() const { return setting_->title(); }

void LanguagePageModel::select(int row) { setting_->select(row); }

// Copies the whole settings record, changes only the locale and writes it back, so settings
// changed while the page was open are kept. A nullopt clears the stored locale.
void LanguagePageModel::store(const std::optional<QString>& locale) {
  if (!container_) return;
  // The current record at the change, not the one the page opened with.
  state::AppSettingProps current = container_->read(state::appSettingProvider);
  current.locale = locale ? std::optional<std::string>(locale->toStdString()) : std::nullopt;
  container_->readNotifier(state::configStoreProvider)->setAppSetting(current);
}

void LanguagePageModel::close() {
  emit closed();
  // The route is looked up after the signal, and the isActive check keeps a route that a handler
  // has already closed from being closed again.
  if (ui::Route* route = enclosingRoute(this); route && route->isActive()) route->close();
}

}  // namespace qirvo::screens

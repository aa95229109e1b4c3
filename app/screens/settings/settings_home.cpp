/*
 * Builds the entries of the settings home from a set of input flags, as list rows for the ordinary
 * page and as menu entries for the TV page. A changed input or section asks for a rebuild, and
 * buildRows() makes the whole set anew. An entry either opens a page or reports a named action
 * through actionRequested, which is sent from the event loop and not from within the tap. The TV
 * model keeps its entries itself, publishes them as maps and activates them by index.
 */
#include "app/screens/settings/settings_home.h"

#include <QTimer>

#include "app/l10n/messages.h"
#include "app/plugins/view/plugins_page_model.h"
#include "app/plugins/view/tv_plugins_page_model.h"
#include "app/screens/dialogs/language_page.h"
#include "app/screens/settings/advanced_settings.h"
#include "app/ui/format/icons.h"

namespace qirvo::screens {

namespace {

// For pages that need a frame put around them. A page that brings its own must not be opened
// through this, or it would get two.
ui::OpenDelegate framedPage(const char* url, const QString& title) {
  return ui::OpenDelegate{.page = QUrl(QString::fromLatin1(url)), .title = title, .framed = true};
}

// The chevron (an icon button, drawn in the icon font) does what its row does.
void chevronsAct(std::vector<ui::ListItem>& rows, const ui::RowEnvironment& env) {
  for (ui::ListItem& r : rows) {
    // A row without a trailing icon is left alone, as is the update row with its pill.
    if (r.trailingIcon.isEmpty()) continue;
    // The row is copied before onTrailing is set, so the copy holds the row's tap or page but not
    // this new handler. Both must therefore be in place before chevronsAct() runs. The environment
    // is copied too, as the handler outlives this call.
    r.onTrailing = [row = r, env] { ui::activate(row, env); };
  }
}

}  // namespace

void SettingsHomeBase::setInputs(const SettingsHomeInputs& inputs) {
  // Equal inputs stop here, without a signal or a rebuild. Otherwise inputsChanged goes out before
  // the rebuild, so its listeners see the new inputs while the rows are still the old ones.
  if (inputs == inputs_) return;
  inputs_ = inputs;
  emit inputsChanged();
  rebuild();
}

// Each setter changes one field of a copy and passes it to setInputs(), which does the comparison.
// Changing three flags one by one can rebuild three times, while one setInputs() call with all
// three rebuilds once.
#define QIRVO_INPUT_SETTER(Name, field, Type) \
  void SettingsHomeBase::Name(Type v) {      \
    SettingsHomeInputs next = inputs_;       \
    next.field = v;                          \
    setInputs(next);                         \
  }
QIRVO_INPUT_SETTER(setLoggedIn, loggedIn, bool)
QIRVO_INPUT_SETTER(setHasUpdate, hasUpdate, bool)
QIRVO_INPUT_SETTER(setForceUpdate, forceUpdate, bool)
QIRVO_INPUT_SETTER(setLatestVersion, latestVersion, const QString&)
QIRVO_INPUT_SETTER(setShowBuyPlan, showBuyPlan, bool)
QIRVO_INPUT_SETTER(setShowUserPageLinks, showUserPageLinks, bool)
QIRVO_INPUT_SETTER(setShowQrLogin, showQrLogin, bool)
QIRVO_INPUT_SETTER(setLoggingOut, loggingOut, bool)
#undef QIRVO_INPUT_SETTER

void SettingsHomeBase::openPage(const QUrl& page, const QVariantMap& properties) {
  ui::RowEnvironment env = environment();
  // On a TV the page gets a frame and the title of the "other" entry, whichever page it is.
  // Elsewhere it opens with neither.
  if (env.tv) {
    ui::openRowPage(ui::OpenDelegate{.page = page, .properties = properties, .title = l10n::Messages().other(),
                                     .framed = true},
                    env);
    return;
  }
  ui::openRowPage(ui::OpenDelegate{.page = page, .properties = properties}, env);
}

// The emission waits for the event loop because a listener may change an input, and the rebuild
// would then replace the row whose handler is still running. The model is held weakly and tested
// when the timer fires, since the handler may outlive it.
std::function<void()> SettingsHomeBase::request(QString action, QString argument) {
  return [self = QPointer<SettingsHomeBase>(this), action, argument] {
    QTimer::singleShot(0, self.data(), [self, action, argument] {
      if (self) emit self->actionRequested(action, argument);
    });
  };
}

void SettingsHomeModel::setSection(int section) {
  // Section 0 holds the services and 1 the settings. Other numbers are ignored, so setSection(2)
  // leaves the current section in place.
  if (section == section_ || section < 0 || section > 1) return;
  section_ = section;
  emit sectionChanged();
  rebuild();
}

QString SettingsHomeModel::sectionTitle() const {
  const l10n::Messages m;
  return section_ == 0 ? m.services() : m.settings();
}

std::vector<ui::ListItem> SettingsHomeModel::buildRows() {
  const l10n::Messages m;
  const SettingsHomeInputs& in = inputs();
  // The shared look of the rows on this page. Each starts with a chevron and without a tap or
  // page, which the code below adds.
  auto row = [](QString key, char32_t icon, QString title, QString subtitle) {
    ui::ListItem r;
    r.key = std::move(key);
    r.leadingIcon = ui::iconGlyph(icon);
    r.title = std::move(title);
    r.subtitle = std::move(subtitle);
    r.trailingIcon = ui::iconGlyph(0xE15F);
    r.padding = {20, 0, 20, 0};
    r.horizontalTitleGap = 14;
    return r;
  };
  std::vector<ui::ListItem> rows;
  if (section_ == 0) {
    // The row is for optional updates; a forced one does not appear here.
    if (in.hasUpdate && !in.forceUpdate) {
      ui::ListItem update = row(QStringLiteral("newVersion"), 0xE8D0, m.newVersionAvailable(),
                                m.newVersionDesc(in.latestVersion));
      // Without the icon chevronsAct() skips this row, so the pill gets no handler of its own.
      update.trailingIcon.clear();
      update.trailing = m.updateNow();  // drawn as the pill
      update.onTap = request(QStringLiteral("update"));
      rows.push_back(std::move(update));
    }
    // Both flags are needed: with showBuyPlan set but showUserPageLinks off, neither this row nor
    // the tickets row appears.
    if (in.showBuyPlan && in.showUserPageLinks) {
      ui::ListItem buy = row(QStringLiteral("buyPlan"), 0xE8CC, m.buyPlan(), m.buyPlanDesc());
      buy.onTap = request(QStringLiteral("userCenter"), QStringLiteral("/user/shop"));
      rows.push_back(std::move(buy));
    }
    if (in.showUserPageLinks) {
      ui::ListItem tickets = row(QStringLiteral("tickets"), 0xE0CB, m.tickets(), m.ticketsDesc());
      tickets.onTap = request(QStringLiteral("userCenter"), QStringLiteral("/user/ticket/create"));
      rows.push_back(std::move(tickets));
    }
    if (in.showQrLogin) {
      ui::ListItem qr = row(QStringLiteral("qrLogin"), 0xE4F7, m.qrLogin(), m.qrLoginDesc());
      // The scan page brings its own frame.
      qr.delegate = ui::OpenDelegate{.page = QUrl(QString::fromLatin1(kQrScanPageUrl)), .title = m.qrLogin()};
      rows.push_back(std::move(qr));
    }
    // Added under no condition, so the section has at least this one row even when every flag is
    // off.
    ui::ListItem other = row(QStringLiteral("other"), 0xE5D3, m.other(), m.more());
    other.onTap = request(QStringLiteral("other"));
    rows.push_back(std::move(other));
    // Runs last, because it copies the rows with the taps and pages they have by now.
    chevronsAct(rows, environment());
    return rows;
  }
  const ui::RowEnvironment& env = environment();
  ui::ListItem language = row(QStringLiteral("language"), 0xF02A0, m.language(), m.languageDesc());
  // The navigator and the mobile flag are captured by value, so the handler does not refer to env.
  // The navigator is resolved at the tap, not when the row is built.
  language.onTap = [nav = env.navigator, mobile = env.mobile] { openLanguagePage(nav.data(), mobile); };
  rows.push_back(std::move(language));
  ui::ListItem plugins =
      row(QStringLiteral("pluginMarketplace"), 0xF03F, m.pluginMarketplace(), m.pluginMarketplaceSubtitle());
  // The plugins page brings its own frame.
  plugins.onTap = [nav = env.navigator, mobile = env.mobile] { plugins::openPluginsPage(nav.data(), mobile); };
  rows.push_back(std::move(plugins));
  ui::ListItem application = row(QStringLiteral("application"), 0xF36E, m.application(), m.applicationDesc());
  application.delegate = framedPage(kApplicationSettingsPageUrl, m.application());
  rows.push_back(std::move(application));
  ui::ListItem advanced = row(QStringLiteral("basicConfig"), 0xE8B8, m.basicConfig(), m.basicConfigDesc());
  advanced.delegate = framedPage(kAdvancedSettingsPageUrl, m.basicConfig());
  rows.push_back(std::move(advanced));
  chevronsAct(rows, env);
  return rows;
}

// Busy comes before everything, then an action wins over a page, and an entry with neither does
// nothing. While a logout is running, for example, its entry is busy and a second activation
// requests nothing.
void activateEntry(const MeMenuEntry& entry, const ui::RowEnvironment& env) {
  if (entry.busy) return;
  if (entry.action) {
    entry.action();
    return;
  }
  if (!entry.page) return;
  // A copy, so the missing title and the frame can be filled in without changing the entry.
  ui::OpenDelegate page = *entry.page;
  if (page.title.isEmpty()) page.title = entry.title;
  page.framed = true;
  // The caller's environment is left as it is; the copy makes the page open the TV way whatever
  // the flag was.
  ui::RowEnvironment tv = env;
  tv.tv = true;
  ui::openRowPage(page, tv);
}

std::vector<ui::ListItem> TvSettingsHomeModel::buildRows() {
  const l10n::Messages m;
  const SettingsHomeInputs& in = inputs();
  const ui::RowEnvironment& env = environment();
  std::vector<MeMenuEntry> e;
  if (in.hasUpdate && !in.forceUpdate)
    e.push_back({QStringLiteral("newVersion"), ui::iconGlyph(0xE8D0), m.newVersionAvailable(),
                 m.newVersionDesc(in.latestVersion), request(QStringLiteral("update"))});
  if (in.showBuyPlan && in.showUserPageLinks)
    e.push_back({QStringLiteral("buyPlan"), ui::iconGlyph(0xE8CC), m.buyPlan(), m.buyPlanDesc(),
                 request(QStringLiteral("userCenter"), QStringLiteral("/user/shop"))});
  if (in.showUserPageLinks)
    e.push_back({QStringLiteral("tickets"), ui::iconGlyph(0xE0CB), m.tickets(), m.ticketsDesc(),
                 request(QStringLiteral("userCenter"), QStringLiteral("/user/ticket/create"))});
  // The empty action is what lets activateEntry() go on to the page.
  e.push_back({QStringLiteral("language"), ui::iconGlyph(0xF02A0), m.language(), m.languageDesc(), {},
               ui::OpenDelegate{.page = QUrl(QString::fromLatin1(kLanguagePageUrl)), .title = m.language()}});
  e.push_back({QStringLiteral("pluginMarketplace"), ui::iconGlyph(0xF03F), m.pluginMarketplace(),
               m.pluginMarketplaceSubtitle(), [nav = env.navigator] { plugins::openTvPluginsPage(nav); }});
  e.push_back({QStringLiteral("application"), ui::iconGlyph(0xF36E), m.application(), m.applicationDesc(), {},
               framedPage(kApplicationSettingsPageUrl, m.application())});
  e.push_back({QStringLiteral("basicConfig"), ui::iconGlyph(0xE8B8), m.basicConfig(), m.basicConfigDesc(), {},
               framedPage(kAdvancedSettingsPageUrl, m.basicConfig())});
  e.push_back({QStringLiteral("other"), ui::iconGlyph(0xE5D3), m.other(), m.more(), request(QStringLiteral("other"))});
  // Offered to a logged-in user and placed last. It has no subtitle and no page, and stays visible
  // but busy during the logout.
  if (in.loggedIn)
    e.push_back({QStringLiteral("logout"), ui::iconGlyph(0xE9BA), m.logout(), std::nullopt,
                 request(QStringLiteral("logout")), std::nullopt, true, in.loggingOut});
  // The entries are stored before the signal, so a listener calling entryMaps() gets the new ones.
  // The list itself stays empty, as the TV page works from entries_.
  entries_ = std::move(e);
  emit entriesChanged();
  return {};
}

// hasSubtitle tells a missing subtitle from an empty one, since both give an empty text. hasPage
// is false when an action exists, in line with the order in activateEntry().
QVariantList TvSettingsHomeModel::entryMaps() const {
  QVariantList out;
  for (const MeMenuEntry& e : entries_)
    out.push_back(QVariantMap{{QStringLiteral("key"), e.key},
                              {QStringLiteral("icon"), e.icon},
                              {QStringLiteral("title"), e.title},
                              {QStringLiteral("subtitle"), e.subtitle.value_or(QString())},
                              {QStringLiteral("hasSubtitle"), e.subtitle.has_value()},
                              {QStringLiteral("hasPage"), !e.action && e.page.has_value()},
                              {QStringLiteral("destructive"), e.destructive},
                              {QStringLiteral("busy"), e.busy}});
  return out;
}

void TvSettingsHomeModel::activateAt(int index) {
  if (index < 0 || index >= static_cast<int>(entries_.size())) return;
  // A copy, because the action may lead to a rebuild that replaces entries_ while the entry is
  // still in use.
  const MeMenuEntry entry = entries_[static_cast<std::size_t>(index)];
  activateEntry(entry, environment());
}

}  // namespace qirvo::screens

/*
 * Turns the stored session and the remote configuration into the values the page's QML binds to,
 * and starts the page's actions. attach() creates the page object for the layout, then subscribes
 * to three providers; each listener copies its value into a member and emits changed(), and the
 * getters then compute their results afresh from those members. Actions run the other way: each
 * starts a coroutine that shares ownership of the page, so the page can outlive this model. Until
 * attach() has run, page_ is null and the actions do nothing.
 */
#include "app/account/view/account_page_model.h"

#include <QDateTime>

#include "app/account/session/auth_state_notifier.h"
#include "app/account/view/account_cards.h"
#include "app/account/view/qr_scan_approval.h"
#include "app/l10n/message_lookup.h"
#include "app/l10n/messages.h"
#include "app/services/models/site_config.h"
#include "app/shell/settings/test_seams.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/derived/view_providers.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/navigation/nav_attached.h"

namespace qirvo::account {
namespace {

// The page's work holds the page, so a page closed mid-request is still
// whole when the reply comes (it then changes nothing: its context is gone).
QCoro::Task<void> runRefresh(std::shared_ptr<AccountPage> page) { co_await page->refreshUserInfo(); }
QCoro::Task<void> runLogout(std::shared_ptr<AccountPage> page) { co_await page->confirmLogout(); }
// The path is a by-value parameter so that the coroutine frame owns it; the string the caller
// passed may be gone when the page resumes after an await.
QCoro::Task<void> runUserCenter(std::shared_ptr<AccountPage> page, QString path) {
  co_await page->openUserCenter(std::move(path));
}
QCoro::Task<void> runOpenUrl(std::shared_ptr<AccountPage> page, QString url) { co_await page->openUrl(std::move(url)); }
QCoro::Task<void> runUpdatePrompt(std::shared_ptr<AccountPage> page) { co_await page->openUpdatePrompt(); }
QCoro::Task<void> runDeleteAccount(std::shared_ptr<AccountPage> page) { co_await page->deleteAccount(); }

// Primary breaks out to the final return, so a value outside the enumeration also yields
// "primary". Leaving out a default label lets the compiler warn when a new colour has no case.
const char* colorName(UsageBarColor color) {
  switch (color) {
    case UsageBarColor::Red: return "red";
    case UsageBarColor::Orange: return "orange";
    case UsageBarColor::Primary: break;
  }
  return "primary";
}

// These strings are what QML compares in each chip's "kind", so renaming one here breaks the page
// without a compile error.
const char* chipKindName(StatChipKind kind) {
  switch (kind) {
    case StatChipKind::Balance: return "balance";
    case StatChipKind::MembershipDuration: return "membershipDuration";
    case StatChipKind::OnlineDevices: break;
  }
  return "onlineDevices";
}

}  // namespace

// The path is appended as it stands: a configured address that already ends in a slash would give
// two slashes before "privacy".
QString privacyPageUrl() {
  if (const std::optional<QString> backend = platform::testSeam(services::kBackendUrlVariable))
    return *backend + QStringLiteral("/privacy");
  return QString::fromLatin1(services::kBuiltInWebSite) + QStringLiteral("/privacy");
}

namespace {
// Whole seconds, the unit attach() expects of a replacement clock.
std::int64_t systemClock() { return QDateTime::currentSecsSinceEpoch(); }
}  // namespace

// Bindings may read the properties before the model is attached.
AccountPageModel::AccountPageModel(QObject* parent) : QObject(parent), clock_(systemClock) {
  // The cards' texts are looked up on every read: another language only has them read again.
  messagesListener_ = l10n::addMessagesListener([this] { emit changed(); });
}

// Everything that captured this is detached here. The page needs it most: a running action still
// holds the shared page, which may change a flag after the model is gone, so its callback is
// emptied and not left to emit on a destroyed object.
AccountPageModel::~AccountPageModel() {
  l10n::removeMessagesListener(messagesListener_);
  subscriptions_.clear();
  if (page_) page_->setOnStateChanged({});
}

// Runs once QML has finished building the object, when its parent is known. Without a provider
// scope the model stays unattached and attached() remains false.
void AccountPageModel::componentComplete() {
  state::ProviderScope* scope = state::ProviderScope::of(this);
  if (!scope) return;
  attach(scope->container(), ui::viewContextOf(parent()));
}

// The page must exist before the subscriptions are made: they fire immediately, and the changed()
// they emit makes bindings read attached(), refreshing() and loggingOut(), which depend on page_.
void AccountPageModel::attach(state::ProviderContainer& container, ui::ViewContextPtr context,
                              std::function<std::int64_t()> clock) {
  container_ = &container;
  clock_ = clock ? std::move(clock) : systemClock;
  // Read once and not followed, because the class of page_ is chosen from it and must keep
  // matching tv_.
  tv_ = container.read(state::isTVProvider);
  if (tv_)
    page_ = std::make_shared<TvAccountPage>(container, std::move(context));
  else
    page_ = std::make_shared<AccountPage>(container, std::move(context));
  page_->setOnStateChanged([this] { emit changed(); });

  subscriptions_.push_back(container.listen(
      authStateProvider,
      [this](const state::AsyncValue<AuthState>*, const state::AsyncValue<AuthState>& value) {
        const AuthState* current = value.valueOrNull();
        // With no value to give, a default AuthState replaces the old one, so the details of an
        // earlier session do not stay on the card.
        auth_ = current ? *current : AuthState{};
        emit changed();
      },
      {.fireImmediately = true, .onError = {}}));
  subscriptions_.push_back(container.listen(
      accountPageOptionsProvider,
      [this](const AccountPageOptions*, const AccountPageOptions& options) {
        options_ = options;
        emit changed();
      },
      {.fireImmediately = true, .onError = {}}));
  subscriptions_.push_back(container.listen(
      qrScanSupportedProvider,
      [this](const state::AsyncValue<bool>*, const state::AsyncValue<bool>& value) {
        // Pending or failed counts as not supported.
        const bool* supported = value.valueOrNull();
        // The pointer is tested first; a null one gives false without being dereferenced.
        qrScanSupported_ = supported && *supported;
        emit changed();
      },
      {.fireImmediately = true, .onError = {}}));
  // Comes last, so that the busy flag and the reloaded session both find their listeners in place.
  refresh();
}

// Rebuilt on every call, with the current time and a fresh Messages, so six getters can share it
// without a cache to invalidate. The price is that one changed() may build the card several times.
UserCardContent AccountPageModel::card() const {
  return userCardContent(auth_.userInfo, options_.showMembershipInfo, options_.showUserMoneyInfo, clock_(),
                         l10n::Messages());
}

QString AccountPageModel::userName() const { return card().name; }
QString AccountPageModel::userEmail() const { return card().email; }

// A card without a plan badge counts as free, while planLabel() and planExpiry() then return empty
// strings.
bool AccountPageModel::planFree() const {
  const std::optional<PlanBadge> plan = card().plan;
  return !plan || plan->free;
}

QString AccountPageModel::planLabel() const {
  const std::optional<PlanBadge> plan = card().plan;
  return plan ? plan->label : QString();
}

QString AccountPageModel::planExpiry() const {
  const std::optional<PlanBadge> plan = card().plan;
  return plan ? plan->expiryLine : QString();
}

// Each chip becomes a map because QML reads the entries by key; the order of the card's chips is
// kept.
QVariantList AccountPageModel::chips() const {
  QVariantList out;
  for (const StatChip& chip : card().chips)
    out.push_back(QVariantMap{{QStringLiteral("kind"), QString::fromLatin1(chipKindName(chip.kind))},
                              {QStringLiteral("label"), chip.label},
                              {QStringLiteral("value"), chip.value},
                              {QStringLiteral("highlight"), chip.highlight}});
  return out;
}

// Without user info a default UserTraffic stands in, so the text keeps its "used / total" form and
// is not empty.
QString AccountPageModel::trafficText() const {
  const UserTraffic traffic = auth_.userInfo ? auth_.userInfo->traffic : UserTraffic{};
  return formatBytes(traffic.used) + QStringLiteral(" / ") + formatBytes(traffic.total);
}

QString AccountPageModel::todayText() const {
  const UserTraffic traffic = auth_.userInfo ? auth_.userInfo->traffic : UserTraffic{};
  return l10n::Messages().todayUsed() + QStringLiteral(": ") + formatBytes(traffic.todayUsed);
}

// The namespace qualifier is needed: inside the class the plain name finds this member, which
// hides the free function taking a UserTraffic.
double AccountPageModel::usageRatio() const {
  return account::usageRatio(auth_.userInfo ? auth_.userInfo->traffic : UserTraffic{});
}

// Derived from usageRatio() and not from the traffic itself, so the bar's length and its colour
// cannot disagree.
QString AccountPageModel::usageColor() const { return QString::fromLatin1(colorName(usageBarColor(usageRatio()))); }

// Returns at once. The outcome comes back through the page's state callback and the session
// subscription, not through a result here.
void AccountPageModel::refresh() {
  if (page_) async::spawnGuarded(runRefresh(page_), "AccountPage.refreshUserInfo");
}

void AccountPageModel::logout() {
  if (page_) async::spawnGuarded(runLogout(page_), "AccountPage.confirmLogout");
}

// The call is virtual on the page, so the same QML handler opens a browser or shows a QR code
// according to the layout chosen in attach().
void AccountPageModel::openUserCenter(const QString& path) {
  if (page_) async::spawnGuarded(runUserCenter(page_, path), "AccountPage.openUserCenter");
}

void AccountPageModel::openPrivacy() {
  if (page_) async::spawnGuarded(runOpenUrl(page_, privacyPageUrl()), "AccountPage.openUrl");
}

void AccountPageModel::openUrl(const QString& url) {
  if (page_) async::spawnGuarded(runOpenUrl(page_, url), "AccountPage.openUrl");
}

void AccountPageModel::openUpdatePrompt() {
  if (page_) async::spawnGuarded(runUpdatePrompt(page_), "AccountPage.openUpdatePrompt");
}

void AccountPageModel::deleteAccount() {
  // The TV layout's deletion is left open: its row does nothing.
  if (page_ && !tv_) async::spawnGuarded(runDeleteAccount(page_), "AccountPage.deleteAccount");
}

}  // namespace qirvo::account

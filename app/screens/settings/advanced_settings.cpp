/*
 * Builds the rows of the advanced settings page and of its General and Network sub-pages, and
 * carries the user's edits back to the stores. Each row builder reads the stored value once for
 * display and attaches a callback that writes a changed copy of the settings. A callback never
 * alters its row: the sub-page models watch the providers they read and build their rows again
 * after a change. Callbacks reach the container through whileAlive, and the resets check its
 * lifetime again after their dialog, because rows and dialogs can outlast it. The proxy and TUN
 * toggles and the DNS page go through settingsActionsProvider instead of a direct write.
 */
#include "app/screens/settings/advanced_settings.h"

#include "app/core/control/app_controller.h"
#include "app/core/control/control_providers.h"
#include "app/l10n/messages.h"
#include "app/plugins/view/dns_plugin_settings.h"
#include "app/screens/settings/port_settings.h"
#include "app/screens/settings/settings_rules.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/stores/settings_providers.h"
#include "app/ui/format/icons.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::screens {

namespace {

// The default behind settingsActionsProvider. It holds no state: the container comes with each
// call and the controller is looked up in it at that moment.
class AppControllerSettingsActions : public SettingsActions {
 public:
  void toggleSystemProxy(state::ProviderContainer& c) override { c.read(core::appControllerProvider)->toggleSystemProxy(); }
  void toggleTun(state::ProviderContainer& c) override { c.read(core::appControllerProvider)->toggleTun(); }
  QCoro::Task<void> openDnsPluginSettings(state::ProviderContainer& c, ui::Navigator* navigator,
                                          ui::ViewContextPtr context) override {
    // Hands the plugin's task straight to the caller, who must await or spawn it for its errors to
    // be seen.
    return plugins::openDnsPluginSettings(navigator, std::move(context), c);
  }
};

using Lifetime = std::weak_ptr<const state::ContainerLifetime>;

// A callback that runs only while the container it was made for lives.
template <class F>
auto whileAlive(state::ProviderContainer& c, F step) {
  // Keeps only a weak reference, so a row does not prolong the container's life. Both tests are
  // needed: the lifetime record may be gone, or it may still exist with its container pointer
  // cleared. In either case the call does nothing. The generic argument list lets one helper serve
  // taps without arguments, switches with a bool and inputs with an optional text.
  return [lifetime = Lifetime(c.lifetime()), step](auto&&... args) {
    const auto alive = lifetime.lock();
    if (alive && alive->container) step(*alive->container, args...);
  };
}

// Makes a switch for one boolean view of the core config. The edit takes a config and the new
// switch value and returns the changed copy; it must not rely on anything captured when the row
// was built.
template <class Edit>
ui::SwitchDelegate patchSwitch(state::ProviderContainer& c, bool value, Edit edit) {
  // The value shown is fixed at build time, but the edit is applied to the config that
  // writeClashConfigPatch passes in at the toggle, so a stale row does not write back old values
  // of other fields. The inner lambda borrows edit and v by reference and must therefore run
  // before the write call returns.
  return {value, whileAlive(c, [edit](state::ProviderContainer& pc, bool v) {
            writeClashConfigPatch(pc, [&](const config::ClashConfig& p) { return edit(p, v); });
          })};
}

// The subtitle joins number and unit: a stored 30 shows as "30" followed by the translated word
// for seconds.
ui::ListItem keepAliveRow(state::ProviderContainer& c, const ui::RowEnvironment&) {
  const l10n::Messages m;
  const std::int64_t value = c.read(state::clashConfigPatchProvider).keepAliveInterval;
  ui::ListItem row;
  row.title = m.keepAliveIntervalDesc();
  row.subtitle = QStringLiteral("%1 %2").arg(value).arg(m.seconds());
  // Spelling out the std::function type settles the argument type of whileAlive's generic lambda
  // before it goes into the delegate.
  std::function<void(std::optional<QString>)> changed =
      whileAlive(c, [](state::ProviderContainer& pc, std::optional<QString> text) {
        // No text means no edit, and text that is not an integer is dropped as well, so the stored
        // interval stays as it was. No range is checked here; that is left to
        // validateKeepAliveInterval, which the delegate receives below.
        if (!text) return;
        const std::optional<std::int64_t> v = readInteger(*text);
        if (!v) return;
        writeClashConfigPatch(pc, [&](const config::ClashConfig& p) {
          return p.with(&config::ClashConfig::keepAliveInterval, state::TruncatingInt(*v));
        });
      });
  row.delegate = ui::InputDelegate{m.keepAliveIntervalDesc(), QString::number(value), m.seconds(),
                                   QStringLiteral("30"), validateKeepAliveInterval, changed};
  return row;
}

// The URL lives in the app settings, not in the core config, which is why GeneralSettingsModel has
// to watch both providers.
ui::ListItem testUrlRow(state::ProviderContainer& c, const ui::RowEnvironment&) {
  const l10n::Messages m;
  const QString url = QString::fromStdString(c.read(state::appSettingProvider).testUrl);
  ui::ListItem row;
  row.title = m.testUrl();
  row.subtitle = url;
  std::function<void(std::optional<QString>)> changed =
      whileAlive(c, [](state::ProviderContainer& pc, std::optional<QString> text) {
        // Only a missing text is ignored. An empty string would be written as it is, so rejecting
        // bad input is up to validateTestUrl.
        if (!text) return;
        writeAppSetting(pc, [&](const state::AppSettingProps& a) {
          return a.with(&state::AppSettingProps::testUrl, text->toStdString());
        });
      });
  row.delegate = ui::InputDelegate{m.testUrl(), url, QString(), QString::fromStdString(state::defaultTestUrl()),
                                   validateTestUrl, changed};
  return row;
}

// Shows the mixed port alone, while the tap opens the ports editor. The editor is a task that
// nobody awaits here, so spawnGuarded takes it over under a label.
ui::ListItem portRow(state::ProviderContainer& c, const ui::RowEnvironment& env) {
  const l10n::Messages m;
  ui::ListItem row;
  row.leadingIcon = ui::iconGlyph(0xE0C8);
  row.title = m.port();
  row.subtitle = QString::number(c.read(state::clashConfigPatchProvider).mixedPort.value);
  row.onTap = whileAlive(c, [context = env.context](state::ProviderContainer& pc) {
    async::spawnGuarded(openPortSettings(pc, context), "ports editor");
  });
  return row;
}

// Needs no stored value, so both parameters stay unnamed. The page is the one the bypass row opens
// too; the "variant" property tells it which list to edit. No bar actions are set, so this variant
// gets no reset button from here.
ui::ListItem hostsRow(state::ProviderContainer&, const ui::RowEnvironment&) {
  ui::ListItem row;
  row.leadingIcon = ui::iconGlyph(0xE30A);
  row.title = QStringLiteral("Hosts");  // a name, the same in every language
  row.subtitle = l10n::Messages().hostsDesc();
  row.delegate = ui::OpenDelegate{.page = QUrl(QString::fromLatin1(kKeyValueListPageUrl)),
                                  .properties = {{QStringLiteral("variant"), QStringLiteral("hosts")}},
                                  .title = QStringLiteral("Hosts"),
                                  .framed = true};
  return row;
}

ui::ListItem ipv6Row(state::ProviderContainer& c, const ui::RowEnvironment&) {
  ui::ListItem row;
  row.title = QStringLiteral("IPv6");  // a name, the same in every language
  row.subtitle = l10n::Messages().ipv6Desc();
  // The lambda captures nothing and changes a single field; with() returns a copy and leaves the
  // config it was given untouched.
  row.delegate = patchSwitch(c, c.read(state::clashConfigPatchProvider).ipv6,
                             [](const config::ClashConfig& p, bool v) { return p.with(&config::ClashConfig::ipv6, v); });
  return row;
}

ui::ListItem allowLanRow(state::ProviderContainer& c, const ui::RowEnvironment&) {
  const l10n::Messages m;
  ui::ListItem row;
  row.title = m.allowLan();
  row.subtitle = m.allowLanDesc();
  // Same pattern as the IPv6 row, for allowLan.
  row.delegate = patchSwitch(c, c.read(state::clashConfigPatchProvider).allowLan, [](const config::ClashConfig& p, bool v) {
    return p.with(&config::ClashConfig::allowLan, v);
  });
  return row;
}

ui::ListItem findProcessRow(state::ProviderContainer& c, const ui::RowEnvironment&) {
  const l10n::Messages m;
  ui::ListItem row;
  row.title = m.findProcessMode();
  row.subtitle = m.findProcessModeDesc();
  // A switch over an enumeration: it is on only for `always`, and every other stored value shows
  // as off. Turning it on and off again ends at `off`, whatever the value was before.
  row.delegate = patchSwitch(c, c.read(state::clashConfigPatchProvider).findProcessMode == state::FindProcessMode::always,
                             [](const config::ClashConfig& p, bool v) {
                               return p.with(&config::ClashConfig::findProcessMode,
                                             v ? state::FindProcessMode::always : state::FindProcessMode::off);
                             });
  return row;
}

ui::ListItem systemProxyRow(state::ProviderContainer& c, const ui::RowEnvironment&) {
  const l10n::Messages m;
  ui::ListItem row;
  row.title = m.systemProxy();
  row.subtitle = m.systemProxyDesc();
  // The toggle flips the stored value itself (and turns TUN off when it turns
  // the system proxy on): the switch's new value is not passed on.
  row.delegate = ui::SwitchDelegate{c.read(state::networkSettingProvider).systemProxy,
                                    whileAlive(c, [](state::ProviderContainer& pc, bool) {
                                      // The actions are looked up at the toggle, not when the row
                                      // is built, so an override of the provider in that container
                                      // takes effect.
                                      pc.read(settingsActionsProvider)->toggleSystemProxy(pc);
                                    })};
  return row;
}

ui::ListItem bypassRow(state::ProviderContainer& c, const ui::RowEnvironment&) {
  const l10n::Messages m;
  ui::ListItem row;
  row.title = m.bypassDomain();
  row.subtitle = m.bypassDomainDesc();
  // Same page as the Hosts row with the other variant, plus a reset button in the bar that asks
  // before it writes.
  row.delegate = ui::OpenDelegate{.page = QUrl(QString::fromLatin1(kKeyValueListPageUrl)),
                                  .properties = {{QStringLiteral("variant"), QStringLiteral("bypass")}},
                                  .title = m.bypassDomain(),
                                  .framed = true,
                                  .actions = {resetBarAction(c, confirmBypassReset)}};
  return row;
}

ui::ListItem tunRow(state::ProviderContainer& c, const ui::RowEnvironment&) {
  const l10n::Messages m;
  ui::ListItem row;
  row.title = m.tun();
  row.subtitle = m.tunDesc();
  // The switch shows the enable flag of the core config, but its new value is dropped here too:
  // toggleTun gets only the container.
  row.delegate = ui::SwitchDelegate{c.read(state::clashConfigPatchProvider).tun.enable,
                                    whileAlive(c, [](state::ProviderContainer& pc, bool) {
                                      pc.read(settingsActionsProvider)->toggleTun(pc);
                                    })};
  return row;
}

ui::ListItem autoDnsRow(state::ProviderContainer& c, const ui::RowEnvironment&) {
  ui::ListItem row;
  row.title = l10n::Messages().autoSetSystemDns();
  // Stored with the network settings and written directly. Unlike the two toggles above, this
  // callback uses the new switch value.
  row.delegate = ui::SwitchDelegate{c.read(state::networkSettingProvider).autoSetSystemDns,
                                    whileAlive(c, [](state::ProviderContainer& pc, bool v) {
                                      writeNetworkProps(pc, [&](const state::NetworkProps& p) {
                                        return p.with(&state::NetworkProps::autoSetSystemDns, v);
                                      });
                                    })};
  return row;
}

// Serves both the row's subtitle and the labels of the options, so the two always agree. The
// temporary std::string lives until fromUtf8 has made its copy.
QString stackName(const state::TunStack& stack) { return QString::fromUtf8(std::string(enums::enumName(stack))); }

ui::ListItem stackRow(state::ProviderContainer& c, const ui::RowEnvironment&) {
  const l10n::Messages m;
  const state::TunStack stack = c.read(state::clashConfigPatchProvider).tun.stack;
  ui::ListItem row;
  row.title = m.stackMode();
  row.subtitle = stackName(stack);
  std::function<void(std::optional<state::TunStack>)> chosen =
      whileAlive(c, [](state::ProviderContainer& pc, std::optional<state::TunStack> s) {
        // An empty choice leaves the stored stack alone.
        if (!s) return;
        writeClashConfigPatch(pc, [&](const config::ClashConfig& p) {
          // Two nested copies: first the TUN settings with the new stack, then the config with
          // those TUN settings. Starting from p.tun keeps its other fields, such as the enable
          // flag.
          return p.with(&config::ClashConfig::tun, p.tun.with(&config::Tun::stack, *s));
        });
      });
  row.delegate = ui::AnyOptionsDelegate::of(ui::OptionsDelegate<state::TunStack>{
      m.stackMode(), {state::TunStack::gvisor, state::TunStack::system, state::TunStack::mixed}, stackName, stack,
      chosen});
  return row;
}

// The group titles are functions because the group list is made once per process; a stored string
// would stay in the language of the first use.
QString systemTitle() { return l10n::Messages().system(); }
QString optionsTitle() { return l10n::Messages().options(); }

// Reads what it needs from the container before the first suspension and does not touch it
// afterwards. The shared pointer in the coroutine's frame keeps the presenter alive while the
// dialog is open.
QCoro::Task<bool> confirmReset(state::ProviderContainer& c) {
  const l10n::Messages m;
  std::shared_ptr<ui::DialogPresenter> presenter = c.read(ui::dialogPresenterProvider);
  QCoro::Task<std::optional<bool>> asking = presenter->confirm(m.resetTip(), m.reset());
  const std::optional<bool> answer = co_await std::move(asking);
  // True only for an explicit yes: a dialog closed without an answer gives an empty optional,
  // which compares unequal to true.
  co_return answer == true;
}

// The shared body of the three resets; the write to run is fixed at compile time by the template
// argument.
template <void (*Write)(state::ProviderContainer&)>
QCoro::Task<void> confirmThenWrite(state::ProviderContainer& c) {
  // Taken before the dialog opens, since the reference c may dangle by the time the answer comes.
  const Lifetime lifetime = c.lifetime();
  QCoro::Task<bool> asking = confirmReset(c);
  const bool confirmed = co_await std::move(asking);
  const auto alive = lifetime.lock();
  // A yes is not enough. If the container went away while the dialog was open, confirmed is true
  // but the lifetime check fails and nothing is written.
  if (!confirmed || !alive || !alive->container) co_return;
  Write(*alive->container);
}

}  // namespace

// The extern declaration in the header gives this constant external linkage; without it a
// namespace-scope const would be private to one source file.
const state::Provider<std::shared_ptr<SettingsActions>> settingsActionsProvider{
    "settingsActionsProvider", [](state::Ref&) -> std::shared_ptr<SettingsActions> {
      return std::make_shared<AppControllerSettingsActions>();
    }};

// The order of the entries is the order of the rows on the page. The builders hold no container,
// since one is passed at each build, so the list can be shared by all containers.
const std::vector<SettingsRowBuilder>& generalSettingsRows() {
  static const std::vector<SettingsRowBuilder> rows = {keepAliveRow, testUrlRow, portRow,       hostsRow,
                                                       ipv6Row,      allowLanRow, findProcessRow};
  return rows;
}

// Positions matter: NetworkSettingsModel uses its group number as an index here, so swapping the
// entries would swap what groups 0 and 1 show.
const std::vector<SettingsRowGroup>& networkSettingsGroups() {
  static const std::vector<SettingsRowGroup> groups = {{systemTitle, {systemProxyRow, bypassRow}},
                                                       {optionsTitle, {tunRow, autoDnsRow, stackRow}}};
  return groups;
}

// These three are plain functions that return the shared coroutine's task, which gives each reset
// an address that resetBarAction can take.
QCoro::Task<void> confirmGeneralReset(state::ProviderContainer& c) { return confirmThenWrite<writeGeneralReset>(c); }
QCoro::Task<void> confirmNetworkReset(state::ProviderContainer& c) { return confirmThenWrite<writeNetworkReset>(c); }
QCoro::Task<void> confirmBypassReset(state::ProviderContainer& c) { return confirmThenWrite<writeBypassReset>(c); }

// The tooltip is translated when the action is made. The callback copies the plain function
// pointer and starts the confirmation as a guarded task at each press.
ui::PageBarAction resetBarAction(state::ProviderContainer& c,
                                 QCoro::Task<void> (*confirm)(state::ProviderContainer&)) {
  return {.icon = ui::iconGlyph(0xE5D5),
          .tooltip = l10n::Messages().reset(),
          .name = QStringLiteral("resetButton"),
          .onPressed = whileAlive(c, [confirm](state::ProviderContainer& pc) {
            async::spawnGuarded(confirm(pc), "settings reset");
          })};
}

// These rows show no stored value, only texts and links, so the model's watch() has nothing to
// subscribe to.
std::vector<ui::ListItem> AdvancedSettingsModel::buildRows() {
  const l10n::Messages m;
  state::ProviderContainer& c = container();
  ui::ListItem general;
  general.leadingIcon = ui::iconGlyph(0xE8B8);
  general.title = m.general();
  general.subtitle = m.generalDesc();
  // The reset button belongs to the bar of the page that opens, not to this row, and is made here
  // with this model's container.
  general.delegate = ui::OpenDelegate{.page = QUrl(QString::fromLatin1(kGeneralSettingsPageUrl)),
                                      .title = m.general(),
                                      .framed = true,
                                      .actions = {resetBarAction(c, confirmGeneralReset)}};
  ui::ListItem network;
  network.leadingIcon = ui::iconGlyph(0xE80B);
  network.title = m.network();
  network.subtitle = m.networkDesc();
  network.delegate = ui::OpenDelegate{.page = QUrl(QString::fromLatin1(kNetworkSettingsPageUrl)),
                                      .title = m.network(),
                                      .framed = true,
                                      .actions = {resetBarAction(c, confirmNetworkReset)}};
  ui::ListItem dns;
  dns.leadingIcon = ui::iconGlyph(0xEFD4);
  dns.title = QStringLiteral("DNS");  // a name, the same in every language
  dns.subtitle = m.dnsDesc();
  // Navigator and context are captured from the environment at build time, while the actions are
  // looked up at the tap.
  dns.onTap = whileAlive(c, [nav = environment().navigator, context = environment().context](state::ProviderContainer& pc) {
    async::spawnGuarded(pc.read(settingsActionsProvider)->openDnsPluginSettings(pc, nav.data(), context),
                        "DNS plugin settings");
  });
  dns.trailingIcon = ui::iconGlyph(0xE15F);
  // Copies the tap callback so that the trailing icon does the same; it has to follow the
  // assignment of onTap.
  dns.onTrailing = dns.onTap;
  return {general, network, dns};
}

// The rows draw on two stores: the test URL comes from the app settings, the other values from the
// core config. Without either line, the rows of that store would go on showing old values.
void GeneralSettingsModel::watch() {
  rebuildOn(state::clashConfigPatchProvider);
  rebuildOn(state::appSettingProvider);
}

// Calls the shared builders again with this model's container, so each build reads the values
// current at that time.
std::vector<ui::ListItem> GeneralSettingsModel::buildRows() {
  std::vector<ui::ListItem> rows;
  for (const SettingsRowBuilder& build : generalSettingsRows()) rows.push_back(build(container(), environment()));
  return rows;
}

void NetworkSettingsModel::setGroup(int group) {
  // Ignores the current group and numbers outside the list: with two groups, -1 and 2 leave
  // everything unchanged. This check is what lets the other methods index the list with group_
  // unchecked.
  if (group == group_ || group < 0 || group >= static_cast<int>(networkSettingsGroups().size())) return;
  // Set before the signal, so that a handler that reads group or groupTitle gets the new one. The
  // rows follow with the rebuild.
  group_ = group;
  emit groupChanged();
  rebuild();
}

QString NetworkSettingsModel::groupTitle() const {
  // Calls the title function anew each time, so the text is in the language current at the call.
  return networkSettingsGroups()[static_cast<std::size_t>(group_)].title();
}

// Both stores are watched whichever group is shown, so setGroup needs only a rebuild and no new
// subscriptions.
void NetworkSettingsModel::watch() {
  rebuildOn(state::clashConfigPatchProvider);
  rebuildOn(state::networkSettingProvider);
}

// Builds only the chosen group's rows; the other group's builders are not run.
std::vector<ui::ListItem> NetworkSettingsModel::buildRows() {
  std::vector<ui::ListItem> rows;
  for (const SettingsRowBuilder& build : networkSettingsGroups()[static_cast<std::size_t>(group_)].rows)
    rows.push_back(build(container(), environment()));
  return rows;
}

}  // namespace qirvo::screens

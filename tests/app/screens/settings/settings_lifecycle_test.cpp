// What the entry dialog, the ports editor and the resource row start from,
// and that nothing they set up (timers, frame callbacks, focus nodes)
// outlives them once their route has gone.
#include "app/screens/settings/key_value_list.h"
#include "app/screens/settings/port_settings.h"
#include "app/services/assets/asset_update_triggers.h"
#include "app/state/async/spawn_guarded.h"
#include "app/ui/navigation/navigator_context.h"
#include "tests/support/lifecycle_probe.h"
#include "tests/app/screens/settings/settings_screen_rig.h"

Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_L10nPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_ScreensPlugin)

namespace qirvo::screens {
namespace {

using test::findItem;

class SettingsLifecycle : public test::SettingsScreens {
 protected:
  QString fieldText(QQuickItem* field) { return findItem(field, "fieldInput")->property("text").toString(); }
  template <class M>
  M* dialogModel(QQuickItem* dialog, const char* property) {
    return dialog ? qobject_cast<M*>(dialog->property(property).value<QObject*>()) : nullptr;
  }
};

TEST_F(SettingsLifecycle, TheEntryDialogHasAFormKeyAndAKeyFieldOnlyWithKeys) {
  ASSERT_NO_FATAL_FAILURE(show(800, 700));
  const config::ClashConfig patch = container->read(state::clashConfigPatchProvider);
  store().setClashConfigPatch(
      patch.with(&config::ClashConfig::hosts, records::Map<std::string, std::string>{{"a.test", "192.0.2.1"}}));
  const std::string firstBypass = config().networkProps.bypassDomain[0];
  const struct Row {
    const char* name;
    const char* variant;
    bool edit;  // a tap on the first row, else the add button
    bool keyField;
    QString key, value;
  } rows[] = {
      {"hosts, editing", "hosts", true, true, "a.test", "192.0.2.1"},
      {"hosts, adding", "hosts", false, true, "", ""},
      {"bypass, editing", "bypass", true, false, "", QString::fromStdString(firstBypass)},
      {"bypass, adding", "bypass", false, false, "", ""},
  };
  int lastFormKey = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    open(kKeyValueListPageUrl, QStringLiteral("Editor"), {}, {{QStringLiteral("variant"), QString::fromLatin1(r.variant)}});
    ASSERT_TRUE(depthIs(2));
    QQuickItem* page = find("keyValueListPage");
    ASSERT_TRUE(page);
    settled();
    test::LifecycleProbe probe(fixture.time.get());
    if (r.edit) {
      QQuickItem* row = find("kv-row-0", page);
      ASSERT_TRUE(row);
      click(row);
    } else {
      click(find("kv-add", page));
    }
    QQuickItem* dialog = find("keyValueDialog");
    auto* entry = dialogModel<KeyValueDialogModel>(dialog, "entry");
    ASSERT_TRUE(entry);
    const QPointer<KeyValueDialogModel> alive(entry);
    EXPECT_GT(entry->formKey(), lastFormKey) << "a new form key for each dialog";
    lastFormKey = entry->formKey();
    EXPECT_TRUE(find(QStringLiteral("kv-form-%1").arg(entry->formKey()), dialog));
    EXPECT_EQ(entry->hasKey(), r.keyField);
    QQuickItem* key = find("kv-key", dialog);
    EXPECT_EQ(key->isVisible(), r.keyField);
    EXPECT_EQ(fieldText(key), r.key) << "filled with the key field's initial text, and only with one";
    EXPECT_EQ(fieldText(find("kv-value", dialog)), r.value);
    EXPECT_TRUE(entry->keyError().isEmpty());
    EXPECT_TRUE(entry->valueError().isEmpty());
    settled();

    navigator->maybePop();  // Escape
    ASSERT_TRUE(depthIs(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull() && !now("keyValueDialog"); }, 3000))
        << "the dialog's model goes with its route";
    EXPECT_EQ(probe.leftOver(), "");
    navigator->maybePop();
    ASSERT_TRUE(depthIs(1));
  }
}

TEST_F(SettingsLifecycle, ThePortsEditorStartsCollapsedWithFiveFieldsAndAFormKey) {
  ASSERT_NO_FATAL_FAILURE(show(800, 700));
  const config::ClashConfig patch = container->read(state::clashConfigPatchProvider);
  store().setClashConfigPatch(patch.withMixedPort(7891)
                                  .with(&config::ClashConfig::port, state::TruncatingInt(7892))
                                  .with(&config::ClashConfig::socksPort, state::TruncatingInt(7893))
                                  .with(&config::ClashConfig::redirPort, state::TruncatingInt(7894))
                                  .with(&config::ClashConfig::tproxyPort, state::TruncatingInt(7895)));
  const ui::ViewContextPtr context = std::make_shared<ui::NavigatorViewContext>(navigator);
  int lastFormKey = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    test::LifecycleProbe probe(fixture.time.get());
    async::spawnGuarded(openPortSettings(*container, context), "ports editor");
    QQuickItem* dialog = find("portSettingsPage");
    auto* ports = dialogModel<PortSettingsPageModel>(dialog, "ports");
    ASSERT_TRUE(ports);
    const QPointer<PortSettingsPageModel> alive(ports);
    EXPECT_FALSE(ports->expanded()) << "the other four hidden";
    EXPECT_GT(ports->formKey(), lastFormKey);
    lastFormKey = ports->formKey();
    EXPECT_TRUE(find(QStringLiteral("port-form-%1").arg(ports->formKey()), dialog));
    settled();
    for (int i = 0; i < PortSettingsPageModel::kFields; ++i) {
      QQuickItem* field = find(QStringLiteral("port-field-%1").arg(i), dialog);
      ASSERT_TRUE(field);
      EXPECT_EQ(fieldText(field), QString::number(7891 + i)) << "field " << i;
      EXPECT_EQ(field->isVisible(), i == 0) << "field " << i;
      EXPECT_FALSE(findItem(field, "fieldError")->isVisible()) << "no error before an edit";
    }
    if (round == 1) {
      ports->toggleMore();  // disposed while expanded, its arrow turned
      ASSERT_TRUE(QTest::qWaitFor([&] { return shown("port-field-4"); }, 2000));
    }

    navigator->maybePop();
    ASSERT_TRUE(depthIs(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull() && !now("portSettingsPage"); }, 3000));
    EXPECT_EQ(probe.leftOver(), "");
  }
}

TEST_F(SettingsLifecycle, TheResourceRowStartsIdleAndGoesWithItsPage) {
  ASSERT_NO_FATAL_FAILURE(show(800, 1000));
  setRemote(true, "https://assets.test/manifest.json.enc");
  test::LifecycleProbe probe(fixture.time.get());
  open(kApplicationSettingsPageUrl, l10n::Messages().application());
  auto* page = rowsModel<ApplicationSettingsModel>();
  ASSERT_TRUE(page);
  ASSERT_TRUE(find("resourceUpdate"));
  const QPointer<services::ResourceUpdateRowModel> row(page->resourceRow());
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->checking()) << "busy false";
  EXPECT_TRUE(row->tapEnabled());
  EXPECT_EQ(page->rows().back().trailing, "Check for updates");
  settled();

  const QPointer<ApplicationSettingsModel> alive(page);
  navigator->maybePop();
  ASSERT_TRUE(depthIs(1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull() && row.isNull(); }, 3000)) << "the row goes with its page";
  EXPECT_EQ(probe.leftOver(), "");
}

}  // namespace
}  // namespace qirvo::screens

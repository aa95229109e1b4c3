// The main window's start-up roads, the error view's actions, the engine's
// channels and the delegate's answers.
#include "tests/support/scoped_env.h"
#include "host/lib/window/main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <gtest/gtest.h>

#include "host/lib/channels/launch_at_startup_channel.h"
#include "host/lib/network/macos_network_change_stream_handler.h"
#include "host/lib/plugins/window_plugins.h"
#include "host/lib/startup/macos_startup_error_view_controller.h"
#include "host/lib/window/app_delegate.h"
#include "tests/host/host_test_channels.h"
#include "tests/support/temp_dir.h"

namespace qirvo::host {
namespace {

class FakeLoginItem final : public LoginItemFacility {
 public:
  bool isEnabled() const override { return enabled; }
  bool setEnabled(bool value) override {
    ++sets;
    enabled = value;
    return true;
  }
  bool enabled = false;
  int sets = 0;
};

MacOSStartupDiagnostics diagnosticsWith(int major, const char* artifact, bool device) {
  StartupEnvironment env;
  env.bundle.shortVersion = QStringLiteral("0.17.5");
  env.bundle.buildVersion = QStringLiteral("1");
  env.bundle.artifactArchitecture = QString::fromLatin1(artifact);
  env.operatingSystemVersion = {major, 0, 0};
  env.operatingSystemVersionString = QStringLiteral("Version %1.0").arg(major);
  env.processArchitecture = QStringLiteral("x86_64");
  GraphicsDevice gpu;
  gpu.name = QStringLiteral("Test GPU");
  const FixedGraphicsDeviceList devices(device ? std::vector<GraphicsDevice>{gpu} : std::vector<GraphicsDevice>{},
                                        device ? std::optional(gpu) : std::nullopt);
  return MacOSStartupDiagnostics::collect(env, devices);
}

struct Harness {
  std::vector<std::string> logLines;
  int quits = 0;
  int entryRuns = 0;
  // What the application loads into the engine's window before it shows the window.
  std::function<void(EngineViewController&)> content;
  std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();
  std::unique_ptr<MainWindow> window;

  explicit Harness(MacOSStartupDiagnostics diagnostics) {
    MainWindowOptions options;
    options.collectDiagnostics = [diagnostics] { return diagnostics; };
    options.log = [this](HostLogLevel, std::string_view tag, std::string_view message) {
      logLines.push_back("[" + std::string(tag) + "] " + std::string(message));
    };
    options.loginItem = loginItem;
    options.quit = [this] { ++quits; };
    options.entryPoint = [this](EngineViewController& view, const MacOSStartupDiagnostics&) {
      ++entryRuns;
      if (content) content(view);
      view.window()->show();  // what the application does when it is ready
    };
    window = std::make_unique<MainWindow>(std::move(options));
  }

  // The process start as the host program runs it.
  void launch() {
    window->awakeFromNib();
    window->show();
  }

  template <typename T>
  T* child(const char* name) const {
    return window->findChild<T*>(QString::fromLatin1(name));
  }
};

TEST(HostMainWindow, PassingPreflightStartsTheEngineHiddenUntilTheApplicationShowsIt) {
  Harness h(diagnosticsWith(14, "x86_64", true));
  h.launch();
  ASSERT_TRUE(h.window->engine());
  EXPECT_FALSE(h.window->startupErrorView());
  EXPECT_FALSE(h.window->isVisible()) << "the launch showing must leave the window hidden";
  EXPECT_TRUE(h.window->shouldHideWindowAtLaunch());
  // Channels and plugins exist before the application's entry point runs.
  EXPECT_EQ(h.entryRuns, 0);
  const QStringList channels = h.window->engine()->channels().channelNames();
  EXPECT_TRUE(channels.contains(QStringLiteral("launch_at_startup")));
  EXPECT_TRUE(channels.contains(QStringLiteral("org.qirvo.vpn/network")));
  EXPECT_EQ(h.window->engine()->registeredPlugins().size(), 19);
  ASSERT_TRUE(QTest::qWaitFor([&] { return h.entryRuns == 1; }, 5000));
  EXPECT_TRUE(h.window->isVisible());
  // The report went to the log once, before any check.
  ASSERT_EQ(h.logLines.size(), 1u);
  EXPECT_EQ(h.logLines[0], "[STARTUP] macOS startup diagnostics:\n" + h.window->diagnostics().report().toStdString());
}

TEST(HostMainWindow, EachFailedCheckShowsItsErrorView) {
  struct Case {
    MacOSStartupDiagnostics diagnostics;
    const char* title;
    bool forceStart;
  };
  const Case cases[] = {
      {diagnosticsWith(11, "x86_64", false), "macOS 版本不兼容", false},
      {diagnosticsWith(14, "arm64", true), "安装包架构不匹配", false},
      {diagnosticsWith(14, "universal", false), "QirvoVPN 无法启动", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Harness h(c.diagnostics);
    h.launch();
    auto* view = h.window->startupErrorView();
    ASSERT_TRUE(view);
    EXPECT_FALSE(h.window->engine());
    EXPECT_TRUE(h.window->isVisible());
    EXPECT_FALSE(h.window->shouldHideWindowAtLaunch());
    EXPECT_EQ(h.window->windowTitle(), "QirvoVPN");
    EXPECT_EQ(h.window->minimumSize(), QSize(620, 420));
    EXPECT_EQ(h.child<QLabel>("errorTitle")->text(), QString::fromUtf8(c.title));
    const auto failure = evaluatePreflight(c.diagnostics);
    QStringList shown;
    for (auto* l : view->findChildren<QLabel*>(QStringLiteral("messageLine"))) shown << l->text();
    EXPECT_EQ(shown, failure->messageLines);
    EXPECT_EQ(h.child<QPushButton>("forceStartButton") != nullptr, c.forceStart);
    EXPECT_EQ(h.child<QLabel>("forceStartNote") != nullptr, c.forceStart);
    ASSERT_TRUE(h.child<QPushButton>("copyButton"));
    ASSERT_TRUE(h.child<QPushButton>("quitButton"));
    EXPECT_EQ(h.entryRuns, 0);

    // Copy puts exactly the report on the clipboard, the same text the log got.
    QGuiApplication::clipboard()->setText(QStringLiteral("stale"));
    h.child<QPushButton>("copyButton")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), c.diagnostics.report());
    EXPECT_EQ(h.logLines.at(0), "[STARTUP] macOS startup diagnostics:\n" + c.diagnostics.report().toStdString());

    h.child<QPushButton>("quitButton")->click();
    EXPECT_EQ(h.quits, 1);
  }
}

TEST(HostMainWindow, ForceStartShowsTheEngineAtTheErrorViewsSize) {
  Harness h(diagnosticsWith(14, "x86_64", false));
  h.launch();
  h.window->resize(900, 700);
  QCoreApplication::processEvents();
  const QSize before = h.window->size();
  auto* force = h.child<QPushButton>("forceStartButton");
  ASSERT_TRUE(force);
  force->click();
  ASSERT_TRUE(h.window->engine());
  EXPECT_EQ(h.window->centralWidget(), h.window->engine());
  EXPECT_EQ(h.window->size(), before);
  EXPECT_TRUE(h.window->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return h.entryRuns == 1; }, 5000));
  QCoreApplication::processEvents();
  EXPECT_EQ(h.window->size(), before);
  EXPECT_EQ(h.window->engine()->size(), h.window->centralWidget()->size());
  ASSERT_EQ(h.logLines.size(), 2u);
  EXPECT_TRUE(h.logLines[1].starts_with("[STARTUP] Force starting"));
  EXPECT_NE(h.logLines[1].find("after startup preflight failed:\n" + h.window->diagnostics().report().toStdString()),
            std::string::npos);
  // The view is gone, so the action cannot run twice.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !h.child<MacOSStartupErrorViewController>("startupErrorView"); }, 5000));
}

using qirvo::test::ScopedEnv;

// A start-up that ends by a recorded error shows nothing and would hold the
// instance port: the process ends with code 1 instead.
TEST(HostMainWindow, AStartThatCannotUseTheSupportDirectoryEndsTheProcessWithCode1) {
  // A path below a regular file cannot be created, not even by root.
  test::TempDir dir("unusable-support");
  test::writeFile(dir / "file", "x");
  std::filesystem::create_directories(dir / "tmp");
  const std::string support = (dir / "file" / "sub").string();
  const ScopedEnv supportEnv("QIRVO_APP_SUPPORT_DIR", support);
  const ScopedEnv tmpEnv("TMPDIR", (dir / "tmp").string());
  MainWindowOptions options;
  const MacOSStartupDiagnostics diagnostics = diagnosticsWith(14, "x86_64", true);
  options.collectDiagnostics = [diagnostics] { return diagnostics; };
  options.log = [](HostLogLevel, std::string_view, std::string_view) {};
  options.loginItem = std::make_shared<FakeLoginItem>();
  std::vector<int> exits;
  options.exit = [&exits](int code) { exits.push_back(code); };
  MainWindow window(std::move(options));  // the application's own entry point
  window.awakeFromNib();
  window.show();
  ASSERT_TRUE(window.engine()) << "the preflight passed";

  ASSERT_TRUE(QTest::qWaitFor([&] { return !exits.empty(); }));
  EXPECT_EQ(exits, std::vector<int>{1});
  EXPECT_FALSE(window.isVisible()) << "no window for a start that ended";
  EXPECT_FALSE(window.startupErrorView());
  EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp")) << "nothing outside the app's own directories";
}

TEST(HostMainWindow, LoginItemChannelAnswers) {
  Harness h(diagnosticsWith(14, "x86_64", true));
  h.launch();
  platform::Messenger& m = h.window->engine()->messenger();
  auto call = [&](const QString& method, const QVariant& args) {
    auto out = testing::callHost(m, QStringLiteral("launch_at_startup"), method, args);
    EXPECT_TRUE(out);
    return out.value_or(MethodResult::error({}));
  };
  auto isEnabled = call(QStringLiteral("launchAtStartupIsEnabled"), {});
  EXPECT_EQ(isEnabled.value().typeId(), QMetaType::Bool);
  EXPECT_FALSE(isEnabled.value().toBool());

  // No arguments, a list, a map without the key or with a non-boolean: null, nothing changes.
  const QVariant ignored[] = {QVariant(), QVariantList{true}, QVariantMap{{QStringLiteral("other"), true}},
                              QVariantMap{{QStringLiteral("setEnabledValue"), QStringLiteral("true")}}};
  for (const auto& args : ignored) {
    auto r = call(QStringLiteral("launchAtStartupSetEnabled"), args);
    EXPECT_EQ(r.kind(), MethodResult::Kind::Success);
    EXPECT_FALSE(r.value().isValid());
  }
  EXPECT_EQ(h.loginItem->sets, 0);

  auto set = call(QStringLiteral("launchAtStartupSetEnabled"), QVariantMap{{QStringLiteral("setEnabledValue"), true}});
  EXPECT_EQ(set.kind(), MethodResult::Kind::Success);
  EXPECT_FALSE(set.value().isValid());
  EXPECT_TRUE(call(QStringLiteral("launchAtStartupIsEnabled"), {}).value().toBool());

  EXPECT_EQ(call(QStringLiteral("launchAtStartupToggle"), {}).kind(), MethodResult::Kind::NotImplemented);
}

// The interface draws in a window of its own inside the main window: the keys
// of an active main window go to it, also after the window was hidden to the
// tray and shown again, and it follows the main window's size.
TEST(HostMainWindow, TheEngineWindowTakesTheKeysAndFollowsTheSize) {
  Harness h(diagnosticsWith(14, "x86_64", true));
  QQuickItem* root = nullptr;
  h.content = [&](EngineViewController& view) {
    auto* component = new QQmlComponent(view.engine(), &view);
    component->setData("import QtQuick\nItem { property int keys: 0; focus: true; Keys.onPressed: keys++ }", QUrl());
    root = qobject_cast<QQuickItem*>(component->create());
    ASSERT_TRUE(root) << component->errorString().toStdString();
    view.quickWindow()->setContent(QUrl(), component, root);
  };
  h.launch();
  ASSERT_TRUE(QTest::qWaitFor([&] { return h.entryRuns == 1; }, 5000));
  QQuickWindow* engineWindow = h.window->engine()->quickWindow();
  auto typeKey = [&] {
    // Where the window system delivers a key: the focus window.
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_A);
    return root->property("keys").toInt();
  };
  h.window->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == engineWindow; }, 5000));
  EXPECT_EQ(typeKey(), 1);
  EXPECT_EQ(QApplication::activeWindow(), h.window.get()) << "the main window stays active for its own shortcuts";

  // Hidden and shown the way the application does it, over the window plugin.
  platform::Messenger& m = h.window->engine()->messenger();
  ASSERT_TRUE(testing::callHost(m, QString::fromLatin1(kWindowManagerChannel), QStringLiteral("hide"), {}));
  EXPECT_FALSE(engineWindow->isVisible());
  ASSERT_TRUE(testing::callHost(m, QString::fromLatin1(kWindowManagerChannel), QStringLiteral("show"), {}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == engineWindow; }, 5000));
  EXPECT_EQ(typeKey(), 2);

  h.window->resize(820, 640);
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return engineWindow->size() == h.window->engine()->size() && root->width() == engineWindow->width() &&
           root->height() == engineWindow->height();
  }, 5000)) << engineWindow->width() << "x" << engineWindow->height();
}

TEST(HostAppDelegate, ReopenShowsHiddenWindows) {
  Harness h(diagnosticsWith(14, "x86_64", true));
  h.launch();
  ASSERT_TRUE(QTest::qWaitFor([&] { return h.entryRuns == 1; }, 5000));
  h.window->hide();
  AppDelegate delegate;
  EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));
  EXPECT_FALSE(h.window->isVisible()) << "with visible windows the delegate adds nothing";
  EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
  EXPECT_TRUE(h.window->isVisible());
  EXPECT_FALSE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
}

TEST(HostAppDelegate, TerminationRequest) {
  AppDelegate delegate;
  {
    // The error view road registers no plugins: terminate at once.
    Harness h(diagnosticsWith(11, "x86_64", true));
    h.launch();
    EXPECT_EQ(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::terminateNow);
  }
  Harness h(diagnosticsWith(14, "x86_64", true));
  h.launch();
  platform::Messenger& m = h.window->engine()->messenger();
  EXPECT_EQ(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::terminateNow);
  testing::EventLog log;
  log.listen(m, QString::fromLatin1(kWindowExtEventsChannel));
  ASSERT_TRUE(testing::callHost(m, QString::fromLatin1(kWindowExtChannel), QStringLiteral("syncTerminateHandler"),
                                QVariantMap{{QStringLiteral("enabled"), true}}));
  EXPECT_EQ(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::cancel);
  ASSERT_TRUE(QTest::qWaitFor([&] { return log.events == QVariantList{QStringLiteral("onTerminate")}; }, 5000));
  // The platform's quit is refused and passed on the same way.
  QEvent quit(QEvent::Quit);
  QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
  EXPECT_FALSE(quit.isAccepted());
  ASSERT_TRUE(QTest::qWaitFor([&] { return log.events.size() == 2; }, 5000));
  EXPECT_EQ(log.events.back(), QStringLiteral("onTerminate"));
}

}  // namespace
}  // namespace qirvo::host

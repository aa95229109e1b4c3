// The two proxy functions over the container's run state and ports, and the
// platform clients' proxy factory that asks one of them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkProxyQuery>
#include <QThread>
#include <QtConcurrent>

#include "app/services/vuvadar/app_http_overrides.h"
#include "app/services/vuvadar/listener_port_notifier.h"
#include "app/services/vuvadar/proxy_resolver_providers.h"
#include "tests/app/state/derived/settings_fixture.h"

namespace qirvo::services {
namespace {

TEST(ProxyFunctions, ReadTheRunStateAndTheirPortAnewOnEveryCall) {
  test::SettingsContainer s;
  // Taken once, as the wiring does, and asked again after every change.
  const ProxyFunction platform = s.container.read(proxyResolverProvider);
  const ProxyFunction library = s.container.read(vuvaDarProxyResolverProvider);
  auto setListener = [&](int port) { s.container.readNotifier(vuvaDarListenerPortProvider)->set(port); };
  const QUrl api("https://api.example.test/v2"), loopback("http://127.0.0.1:9090/x"), named("http://localhost:1/");
  const struct {
    const char* name;
    state::VpnPhase phase;
    int mixedPort;
    int listenerPort;
    const char* platform;
    const char* library;
  } rows[] = {
      {"stopped", state::VpnPhase::stopped, 7890, 7891, "DIRECT", "DIRECT"},
      {"starting", state::VpnPhase::starting, 7890, 7891, "PROXY localhost:7890", "PROXY localhost:7891"},
      {"running, no listener", state::VpnPhase::running, 7890, 0, "PROXY localhost:7890", "DIRECT"},
      {"running, port 1", state::VpnPhase::running, 1, 1, "PROXY localhost:1", "PROXY localhost:1"},
      {"running, mixed port 0", state::VpnPhase::running, 0, 7891, "DIRECT", "PROXY localhost:7891"},
      {"stopping", state::VpnPhase::stopping, 7892, 7893, "PROXY localhost:7892", "PROXY localhost:7893"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    s.runtime()->setVpnPhase(r.phase);
    s.editPatch([&](config::ClashConfig& c) { c.mixedPort = r.mixedPort; });
    setListener(r.listenerPort);
    EXPECT_EQ(platform(api), r.platform);
    EXPECT_EQ(library(api), r.library);
    // Loopback goes direct whatever runs; the name "localhost" is no loopback to the rule.
    EXPECT_EQ(platform(loopback), "DIRECT");
    EXPECT_EQ(library(loopback), "DIRECT");
    EXPECT_EQ(library(named), r.library);
  }
}

TEST(ProxyFunctions, AnswerDirectOnceTheirContainerIsGone) {
  ProxyFunction platform;
  {
    test::SettingsContainer s;
    s.runtime()->setVpnPhase(state::VpnPhase::running);
    platform = s.container.read(proxyResolverProvider);
    ASSERT_EQ(platform(QUrl("https://api.example.test/")), "PROXY localhost:7890");
  }
  EXPECT_EQ(platform(QUrl("https://api.example.test/")), "DIRECT");
}

TEST(AppHttpOverrides, TurnsProxyAnswersIntoQtProxies) {
  const struct {
    const char* answer;
    QNetworkProxy::ProxyType type;
    const char* host;
    int port;
  } rows[] = {
      {"DIRECT", QNetworkProxy::NoProxy, "", 0},
      {" direct ", QNetworkProxy::NoProxy, "", 0},
      {"", QNetworkProxy::NoProxy, "", 0},
      {"PROXY localhost:7890", QNetworkProxy::HttpProxy, "127.0.0.1", 7890},
      {" proxy 127.0.0.1:7891 ", QNetworkProxy::HttpProxy, "127.0.0.1", 7891},
      {"PROXY 10.0.0.2:1", QNetworkProxy::HttpProxy, "10.0.0.2", 1},
      {"http://LOCALHOST:8080", QNetworkProxy::HttpProxy, "127.0.0.1", 8080},
      {"socks5://127.0.0.1:1080", QNetworkProxy::Socks5Proxy, "127.0.0.1", 1080},
      // Nothing usable: no port, an unknown scheme.
      {"PROXY localhost", QNetworkProxy::NoProxy, "", 0},
      {"ftp://127.0.0.1:21", QNetworkProxy::NoProxy, "", 0},
  };
  for (const auto& r : rows) {
    const QNetworkProxy p = AppHttpOverrides::toNetworkProxy(r.answer);
    EXPECT_EQ(p.type(), r.type) << r.answer;
    if (r.type != QNetworkProxy::NoProxy) {
      EXPECT_EQ(p.hostName(), r.host) << r.answer;
      EXPECT_EQ(p.port(), r.port) << r.answer;
    }
  }
}

TEST(AppHttpOverrides, AsksTheFunctionOnItsOwnThreadWhateverThreadAsks) {
  std::vector<std::pair<QUrl, QThread*>> asked;
  AppHttpOverrides overrides([&asked](const QUrl& url) {
    asked.emplace_back(url, QThread::currentThread());
    return QStringLiteral("PROXY localhost:7890");
  });
  EXPECT_EQ(overrides.queryProxy(QNetworkProxyQuery(QUrl("https://api.example.test/x"))).at(0).port(), 7890);
  // A socket's question has no URL, only the peer.
  auto other = QtConcurrent::run([&overrides] {
    return overrides.queryProxy(QNetworkProxyQuery("feeds.example.test", 443, "https")).at(0);
  });
  // The UI thread keeps its loop running while the worker waits for the answer.
  while (!other.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  const QNetworkProxy fromWorker = other.result();
  EXPECT_EQ(fromWorker.type(), QNetworkProxy::HttpProxy);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].first.host(), "api.example.test");
  EXPECT_EQ(asked[1].first.toString(), "https://feeds.example.test:443");
  EXPECT_EQ(asked[1].second, QThread::currentThread());
}

}  // namespace
}  // namespace qirvo::services

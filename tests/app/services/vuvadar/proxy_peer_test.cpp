// The application's own HTTP through a real HTTP proxy (tinyproxy) standing in
// for the core's listeners: the platform clients through the mixed port, the
// native library through "vuvadar-in", also while the library resolves names
// through an HTTPDNS tree that has no answer for "localhost".
//
// The proxy hands every request on to the stand-in backend as its upstream, so
// the target's name is never looked up: what the proxy got, the stand-in sees
// with the proxy's Via header.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QCoroNetworkReply>

#include "app/services/vuvadar/app_http_overrides.h"
#include "app/services/vuvadar/listener_port_notifier.h"
#include "app/services/vuvadar/proxy_resolver_providers.h"
#include "app/services/vuvadar/vuvadar_service.h"
#include "tests/app/config/wait_task.h"
#include "tests/app/state/derived/settings_fixture.h"
#include "tests/support/peer_server.h"
#include "tools/standins/http/backend_standin.h"

namespace qirvo::services {
namespace {

using config::test::waitOrThrow;
using standins::BackendStandIn;
using standins::ScriptedReply;

constexpr const char* kVectorSecret = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// tinyproxy whose every request goes on to the given loopback port.
std::unique_ptr<qirvo::test::PeerServer> proxyInFrontOf(uint16_t upstreamPort) {
  qirvo::test::PeerServer::Options o;
  o.name = "tinyproxy";
  o.files["tinyproxy.conf"] = "Port {PORT0}\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\n"
                              "LogFile \"{DIR}/tinyproxy.log\"\nLogLevel Info\n"
                              "Upstream http 127.0.0.1:" + std::to_string(upstreamPort) + "\n" +
                              std::string(geteuid() == 0 ? "User root\nGroup root\n" : "");
  o.command = {"tinyproxy", "-d", "-c", "{DIR}/tinyproxy.conf"};
  return std::make_unique<qirvo::test::PeerServer>(std::move(o));
}

class ThroughTheCore : public ::testing::Test {
 protected:
  void SetUp() override {
    standins::ScenarioRoute hello;
    hello.name = "hello";
    hello.match.path = "*";  // a proxy's upstream gets absolute targets
    hello.replies = {ScriptedReply::text(200, "hello")};
    backend.addRoute(hello);
    proxy = proxyInFrontOf(backend.port());
    s.runtime()->setVpnPhase(state::VpnPhase::running);
  }
  void TearDown() override { AppHttpOverrides::uninstall(); }

  static QString namedUrl() { return QStringLiteral("http://api.example.test/hello"); }
  std::string lastVia() const { return last().header("via"); }
  std::string lastTarget() const { return last().target; }
  standins::HttpRequest last() const {
    const auto journal = backend.journal();
    return journal.empty() ? standins::HttpRequest{} : journal.back().request;
  }

  BackendStandIn backend;
  std::unique_ptr<qirvo::test::PeerServer> proxy;
  qirvo::test::SettingsContainer s;
};

QCoro::Task<QByteArray> fetch(QString url) {
  QNetworkAccessManager manager;
  std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(url))));
  co_await reply.get();
  co_return reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray("error: ") + reply->errorString().toUtf8();
}

TEST_F(ThroughTheCore, PlatformClientsUseTheMixedPortWhileTheCoreRuns) {
  s.editPatch([&](config::ClashConfig& c) { c.mixedPort = proxy->port(); });
  AppHttpOverrides::install(s.container.read(proxyResolverProvider));
  EXPECT_EQ(waitOrThrow(fetch(namedUrl())), "hello");
  EXPECT_EQ(lastTarget(), "http://api.example.test:80/hello");  // as the proxy writes it
  EXPECT_NE(lastVia().find("tinyproxy"), std::string::npos) << lastVia();

  // 127.0.0.1 goes direct.
  EXPECT_EQ(waitOrThrow(fetch(QString::fromStdString(backend.url("/hello")))), "hello");
  EXPECT_EQ(lastTarget(), "/hello");
  EXPECT_EQ(lastVia(), "");
}

class LibraryThroughTheCore : public ThroughTheCore {
 protected:
  void SetUp() override {
    ThroughTheCore::SetUp();
    setBridgeSecretForTesting(kVectorSecret);
    qputenv(kVuvaDarPathVariable, CORVEL_TESTING_LIBRARY);
    service = std::static_pointer_cast<VuvaDarService>(
        waitOrThrow(VuvaDarService::initialize([](auto, auto&, auto&) {})));
    service->setProxyResolver(s.container.read(vuvaDarProxyResolverProvider));
    s.container.readNotifier(vuvaDarListenerPortProvider)->set(proxy->port());
  }
  void TearDown() override {
    service->dispose();
    qunsetenv(kVuvaDarPathVariable);
    setBridgeSecretForTesting(std::nullopt);
    ThroughTheCore::TearDown();
  }
  VuvaDarHttpResponse get(std::optional<QString> proxyUrl = std::nullopt) {
    VuvaDarHttpRequest request;
    request.url = namedUrl();
    request.proxyUrl = std::move(proxyUrl);
    request.timeoutSeconds = 5;
    return waitOrThrow(service->requestAsync(request));
  }
  std::shared_ptr<VuvaDarService> service;
};

TEST_F(LibraryThroughTheCore, TheLibraryReachesTheListenerAtItsLoopbackAddress) {
  EXPECT_EQ(service->resolveProxyUrl(QUrl(namedUrl())), QString("http://127.0.0.1:%1").arg(proxy->port()));
  const auto response = get();
  EXPECT_EQ(response.statusCode, 200) << response.error.value_or("").toStdString();
  EXPECT_EQ(response.body, "hello");
  EXPECT_EQ(lastTarget(), "http://api.example.test:80/hello");  // as the proxy writes it
  EXPECT_NE(lastVia().find("tinyproxy"), std::string::npos) << lastVia();

  // Without a listener the library goes direct; the proxy never sees the request.
  s.container.readNotifier(vuvaDarListenerPortProvider)->set(0);
  EXPECT_EQ(service->resolveProxyUrl(QUrl(namedUrl())), std::nullopt);
}

TEST_F(LibraryThroughTheCore, AnHttpdnsTreeWithoutLocalhostDoesNotCutTheWayToTheListener) {
  // A resolver that knows one name and refuses every other, "localhost" included.
  auto dns = qirvo::test::PeerServer::dnsmasq("host-record=only.example.test,192.0.2.10");
  const QString config = QString(R"({"enabled":true,"version":1,"root":"d","nodes":[)"
                                 R"({"id":"d","kind":"transport","uri":"udp://127.0.0.1:%1"}]})")
                             .arg(dns->port());
  const auto applied = waitOrThrow(service->applyHttpdnsConfig(config));
  ASSERT_TRUE(applied && applied->ok) << (applied ? applied->error.value_or("").toStdString() : "none");

  const auto response = get();
  EXPECT_EQ(response.statusCode, 200) << response.error.value_or("").toStdString();
  EXPECT_NE(lastVia().find("tinyproxy"), std::string::npos) << lastVia();

  // The listener by name would be looked up in that tree, and fail.
  const size_t before = backend.journal().size();
  const auto byName = get(QString("http://localhost:%1").arg(proxy->port()));
  EXPECT_EQ(byName.statusCode, -1);
  EXPECT_EQ(backend.journal().size(), before);
}

}  // namespace
}  // namespace qirvo::services

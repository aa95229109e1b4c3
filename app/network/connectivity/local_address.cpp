#include "app/network/connectivity/local_address.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <algorithm>

#include "app/state/async/timer_factory.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider.h"

namespace qirvo::network {

namespace {

bool isIpv4(const QString& address) {
  QHostAddress a;
  return a.setAddress(address) && a.protocol() == QAbstractSocket::IPv4Protocol;
}

bool preferredName(const QString& name) {
  const QString lower = name.toLower();
  return lower.contains(QStringLiteral("wlan")) || lower.contains(QStringLiteral("wi-fi")) ||
         lower == QStringLiteral("en0") || lower == QStringLiteral("eth0");
}

}  // namespace

std::vector<LocalInterface> SystemLocalInterfaces::interfaces() {
  std::vector<LocalInterface> out;
  for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
    LocalInterface entry{iface.name(), {}};
    for (const QNetworkAddressEntry& e : iface.addressEntries()) {
      const QHostAddress ip = e.ip();
      if (ip.isLoopback() || ip.isLinkLocal()) continue;
      entry.addresses.append(ip.toString());
    }
    out.push_back(std::move(entry));
  }
  return out;
}

QString preferredLocalAddress(const std::vector<LocalInterface>& interfaces) {
  std::vector<const LocalInterface*> order;
  for (const LocalInterface& i : interfaces) order.push_back(&i);
  auto hasIpv4 = [](const LocalInterface* i) { return std::any_of(i->addresses.begin(), i->addresses.end(), isIpv4); };
  std::stable_sort(order.begin(), order.end(), [&](const LocalInterface* a, const LocalInterface* b) {
    const bool pa = preferredName(a->name), pb = preferredName(b->name);
    if (pa != pb) return pa;
    return hasIpv4(a) && !hasIpv4(b);
  });
  for (const LocalInterface* i : order) {
    if (i->addresses.isEmpty()) continue;
    for (const QString& a : i->addresses)
      if (isIpv4(a)) return a;
    return i->addresses.first();
  }
  return QString();
}

QCoro::Task<QString> preferredLocalAddress(std::shared_ptr<LocalInterfaceSource> source) {
  co_return preferredLocalAddress(source->interfaces());
}

LocalIpRefresher::LocalIpRefresher(state::ProviderContainer& container, async::TimerFactory& timers,
                                   std::shared_ptr<LocalInterfaceSource> source)
    : container_(container), timers_(timers), source_(std::move(source)) {}

QCoro::Task<> LocalIpRefresher::refreshLocalIp() {
  auto runtime = container_.readNotifier(state::runtimeAppStateProvider);
  const std::shared_ptr<LocalInterfaceSource> source = source_;
  runtime->setLocalIp(std::nullopt);
  co_await async::sleepFor(timers_, kBlankInterval);
  const QString address = co_await preferredLocalAddress(source);
  runtime->setLocalIp(address.toStdString());
}

}  // namespace qirvo::network

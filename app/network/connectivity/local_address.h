#pragma once
// The machine's own address as the user interface shows it, and its refresh
// after a network change.
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <vector>

namespace qirvo::async {
class TimerFactory;
}
namespace qirvo::state {
class ProviderContainer;
}

namespace qirvo::network {

struct LocalInterface {
  QString name;
  QStringList addresses;  // in the system's order, loopback and link-local left out
};

class LocalInterfaceSource {
 public:
  virtual ~LocalInterfaceSource() = default;
  virtual std::vector<LocalInterface> interfaces() = 0;
};

// QNetworkInterface's listing.
class SystemLocalInterfaces final : public LocalInterfaceSource {
 public:
  std::vector<LocalInterface> interfaces() override;
};

// Wi-Fi and primary Ethernet names first, then interfaces with an IPv4
// address, then the system's order; the first address of the first interface
// that has one, IPv4 before IPv6; "" when there is none.
QString preferredLocalAddress(const std::vector<LocalInterface>& interfaces);
QCoro::Task<QString> preferredLocalAddress(std::shared_ptr<LocalInterfaceSource> source);

// The refresh that the proxies service holds: AppState.localIp goes to none,
// and 300 ms later to the preferred address, so the interface sees it vanish
// and come back even when it did not change.
class LocalIpRefresher {
 public:
  LocalIpRefresher(state::ProviderContainer& container, async::TimerFactory& timers,
                   std::shared_ptr<LocalInterfaceSource> source);
  QCoro::Task<> refreshLocalIp();

  static constexpr std::chrono::milliseconds kBlankInterval{300};

 private:
  state::ProviderContainer& container_;
  async::TimerFactory& timers_;
  std::shared_ptr<LocalInterfaceSource> source_;
};

}  // namespace qirvo::network

#pragma once
// The system notifications behind the network-change channel. On macOS the
// dynamic store's IPv4 and DNS entries; on Linux the kernel's address and route
// changes (rtnetlink) and the macOS tools emulator's state file, which holds the
// emulated services' DNS and proxy settings.
#include <QObject>
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

class QFileSystemWatcher;
class QSocketNotifier;

namespace qirvo::host {

// One live watch; destroying it ends the watch. onChange runs on the thread that
// created it, once per notification however many entries it reports.
class NetworkChangeWatch {
 public:
  virtual ~NetworkChangeWatch() = default;
};

using NetworkChangeCallback = std::function<void()>;

// Creates a watch, or nothing when the notification source cannot be opened.
using NetworkChangeWatchFactory = std::function<std::unique_ptr<NetworkChangeWatch>(NetworkChangeCallback)>;

class LinuxNetworkChangeWatch final : public QObject, public NetworkChangeWatch {
  Q_OBJECT
 public:
  enum class Kernel { watch, ignore };
  // stateFile empty: no emulator watch. Kernel::ignore leaves netlink out (tests
  // that share a network namespace with others).
  static std::unique_ptr<LinuxNetworkChangeWatch> create(NetworkChangeCallback onChange, const QString& stateFile,
                                                         Kernel kernel = Kernel::watch);
  ~LinuxNetworkChangeWatch() override;

 private:
  LinuxNetworkChangeWatch(NetworkChangeCallback onChange, int netlinkFd, const QString& stateFile);
  void onNetlinkReadable();
  void onStatePathChanged();
  QByteArray stateDigest() const;

  NetworkChangeCallback onChange_;
  int netlinkFd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  QFileSystemWatcher* watcher_ = nullptr;
  QString stateFile_;
  QByteArray lastDigest_;
};

// The factory the host uses: netlink plus "<tool root>/state.json".
NetworkChangeWatchFactory linuxNetworkChangeWatchFactory();

}  // namespace qirvo::host

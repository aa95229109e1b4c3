#include "host/lib/network/network_change_watch.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/shell/settings/shared_settings.h"

namespace qirvo::host {

namespace {

int openRouteNetlink() {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  // IPv4 addresses and routes: the Linux counterparts of the IPv4 state entries.
  addr.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_LINK;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::unique_ptr<LinuxNetworkChangeWatch> LinuxNetworkChangeWatch::create(NetworkChangeCallback onChange,
                                                                         const QString& stateFile, Kernel kernel) {
  int fd = -1;
  if (kernel == Kernel::watch) {
    fd = openRouteNetlink();
    if (fd < 0) return nullptr;
  }
  return std::unique_ptr<LinuxNetworkChangeWatch>(new LinuxNetworkChangeWatch(std::move(onChange), fd, stateFile));
}

LinuxNetworkChangeWatch::LinuxNetworkChangeWatch(NetworkChangeCallback onChange, int netlinkFd, const QString& stateFile)
    : onChange_(std::move(onChange)), netlinkFd_(netlinkFd), stateFile_(stateFile) {
  if (netlinkFd_ >= 0) {
    notifier_ = new QSocketNotifier(netlinkFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &LinuxNetworkChangeWatch::onNetlinkReadable);
  }
  if (!stateFile_.isEmpty()) {
    lastDigest_ = stateDigest();
    watcher_ = new QFileSystemWatcher(this);
    // The emulator replaces the file by rename, which ends a watch on the file
    // itself; the directory watch sees every replacement.
    const QString dir = QFileInfo(stateFile_).absolutePath();
    if (QFileInfo::exists(dir)) watcher_->addPath(dir);
    if (QFileInfo::exists(stateFile_)) watcher_->addPath(stateFile_);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &LinuxNetworkChangeWatch::onStatePathChanged);
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, &LinuxNetworkChangeWatch::onStatePathChanged);
  }
}

LinuxNetworkChangeWatch::~LinuxNetworkChangeWatch() {
  delete notifier_;
  if (netlinkFd_ >= 0) close(netlinkFd_);
}

void LinuxNetworkChangeWatch::onNetlinkReadable() {
  // Drain everything queued: one burst of messages is one notification.
  char buffer[8192];
  bool any = false;
  for (;;) {
    const ssize_t n = recv(netlinkFd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // ENOBUFS: messages were lost, which is still a change.
    if (n < 0 && errno == ENOBUFS) any = true;
    break;
  }
  if (any && onChange_) onChange_();
}

QByteArray LinuxNetworkChangeWatch::stateDigest() const {
  QFile file(stateFile_);
  if (!file.open(QIODevice::ReadOnly)) return QByteArrayLiteral("absent");
  return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

void LinuxNetworkChangeWatch::onStatePathChanged() {
  if (QFileInfo::exists(stateFile_) && !watcher_->files().contains(stateFile_)) watcher_->addPath(stateFile_);
  const QString dir = QFileInfo(stateFile_).absolutePath();
  if (!watcher_->directories().contains(dir) && QFileInfo::exists(dir)) watcher_->addPath(dir);
  // Only a change of the content counts: the several file events of one
  // replacement, or a rewrite with the same content, are not network changes.
  const QByteArray digest = stateDigest();
  if (digest == lastDigest_) return;
  lastDigest_ = digest;
  if (onChange_) onChange_();
}

NetworkChangeWatchFactory linuxNetworkChangeWatchFactory() {
  return [](NetworkChangeCallback onChange) -> std::unique_ptr<NetworkChangeWatch> {
    const QString stateFile = QDir(platform::macosToolRoot()).filePath(QStringLiteral("state.json"));
    return LinuxNetworkChangeWatch::create(std::move(onChange), stateFile);
  };
}

}  // namespace qirvo::host

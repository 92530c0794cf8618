// The kernel's IPv6 address events on Linux, over netlink, reduced to a change of the address to publish.
#include "platform/qt/AddressWatch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include <QSocketNotifier>

#include "support/IPv6Address.h"

namespace platform {

TAddressWatch::TAddressWatch(std::function<void()> OnChange) : OnChange_(std::move(OnChange)) {}

TAddressWatch::~TAddressWatch() { SetWatching(false); }

void TAddressWatch::SetWatching(bool Watch)
{
  if (Watch == (Fd_ >= 0)) return;
  if (!Watch) {
    Notifier_.reset();
    close(Fd_);
    Fd_ = -1;
    return;
  }
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return;
  sockaddr_nl groups{};
  groups.nl_family = AF_NETLINK;
  groups.nl_groups = RTMGRP_IPV6_IFADDR;
  if (bind(fd, reinterpret_cast<sockaddr*>(&groups), sizeof groups) != 0) {
    close(fd);
    return;
  }
  Fd_ = fd;
  // What is published now is no change; only a different one later is.
  Last_ = PublishedIPv6Address();
  Notifier_ = std::make_unique<QSocketNotifier>(Fd_, QSocketNotifier::Read);
  QObject::connect(Notifier_.get(), &QSocketNotifier::activated, [this] { Read(); });
}

void TAddressWatch::Read()
{
  // The events only say that something changed; the address to publish is looked up anew.
  char buffer[8192];
  while (recv(Fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
  std::optional<std::string> now = PublishedIPv6Address();
  if (!now || now == Last_) return;
  Last_ = std::move(now);
  if (OnChange_) OnChange_();
}

}  // namespace platform

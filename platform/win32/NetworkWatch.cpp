// The Win32 watch on resume and network changes: power messages, new IPv4 addresses, and a
// change of the IPv6 address to publish, each handed to the form only while watched.
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <utility>

#include "platform/win32/Win32Host.h"

namespace platform::win32 {

namespace {
// Runs on a thread of the system's pool: only a message to the window leaves it.
void CALLBACK AddressChanged(PVOID Context, PMIB_UNICASTIPADDRESS_ROW Row, MIB_NOTIFICATION_TYPE Type)
{
  // A new address: the machine is (back) on a network, perhaps with a new public address.
  if (Type != MibAddInstance || !Row) return;
  if (Row->Address.si_family != AF_INET || Row->Address.Ipv4.sin_addr.s_net == 127) return;
  PostMessageW(static_cast<HWND>(Context), kNetworkUpMessage, 0, 0);
}

// Runs on a thread of the system's pool: only a message to the window leaves it.
void CALLBACK IPv6AddressEvent(PVOID Context, PMIB_UNICASTIPADDRESS_ROW Row, MIB_NOTIFICATION_TYPE /*Type*/)
{
  // Added, removed or changed state (preferred, deprecated): the address to publish is looked up on the window's thread.
  if (Row && Row->Address.si_family != AF_INET6) return;
  PostMessageW(static_cast<HWND>(Context), kIPv6ChangeMessage, 0, 0);
}

// Asks for the system's address events of one family to reach Window; null when it cannot.
HANDLE NotifyAddresses(ADDRESS_FAMILY Family, PUNICAST_IPADDRESS_CHANGE_CALLBACK Callback, HWND Window)
{
  HANDLE handle = nullptr;
  if (NotifyUnicastIpAddressChange(Family, Callback, Window, FALSE, &handle) != NO_ERROR) return nullptr;
  return handle;
}

void StopNotifying(HANDLE& Notification)
{
  // Waits for a callback in progress, so none runs afterwards.
  if (Notification) CancelMibChangeNotify2(Notification);
  Notification = nullptr;
}
}  // namespace

void TWin32Host::WatchNetworkChanges(bool Watch)
{
  if (Watch == WatchingNetwork_) return;
  WatchingNetwork_ = Watch;
  // Power messages reach the window anyway; address changes are asked for only while watched.
  if (Watch) AddressNotification_ = NotifyAddresses(AF_INET, AddressChanged, AppWindow_);
  else StopNotifying(AddressNotification_);
}

void TWin32Host::WatchIPv6Address(bool Watch)
{
  if (Watch == WatchingIPv6_) return;
  WatchingIPv6_ = Watch;
  if (Watch) {
    // What is published now is no change; only a different one later is.
    LastIPv6_ = PublishedIPv6_();
    IPv6Notification_ = NotifyAddresses(AF_INET6, IPv6AddressEvent, AppWindow_);
  } else {
    StopNotifying(IPv6Notification_);
  }
}

void TWin32Host::NetworkMessage(UINT Message, WPARAM WParam)
{
  switch (Message) {
    case WM_POWERBROADCAST:
      // Both come on a resume the user started; the form makes one update of them.
      if ((WParam == PBT_APMRESUMEAUTOMATIC || WParam == PBT_APMRESUMESUSPEND) && WatchingNetwork_)
        Dispatch_.Raise(&IFormEvents::SystemResumed);
      break;
    case kNetworkUpMessage:
      if (WatchingNetwork_) Dispatch_.Raise(&IFormEvents::NetworkUp);
      break;
    case kIPv6ChangeMessage:
      IPv6MayHaveChanged();
      break;
    default: break;
  }
}

void TWin32Host::IPv6MayHaveChanged()
{
  // A message already on its way when the watch ended finds nothing to do.
  if (!WatchingIPv6_) return;
  std::optional<std::string> now = PublishedIPv6_();
  if (!now || now == LastIPv6_) return;
  LastIPv6_ = std::move(now);
  Dispatch_.Raise(&IFormEvents::IPv6AddressChanged);
}

}  // namespace platform::win32

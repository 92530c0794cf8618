// This machine's IPv6 addresses on Windows, from the adapter list, with the default route's interface.
#include "support/IPv6Address.h"

#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <cstring>
#include <vector>

namespace {
// The interface of the IPv6 default route with the lowest metric; 0 when there is none.
uint32_t DefaultRouteInterface()
{
  PMIB_IPFORWARD_TABLE2 table = nullptr;
  if (GetIpForwardTable2(AF_INET6, &table) != NO_ERROR || !table) return 0;
  uint32_t best = 0;
  ULONG bestMetric = 0;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IPFORWARD_ROW2& row = table->Table[i];
    if (row.DestinationPrefix.PrefixLength != 0 || row.DestinationPrefix.Prefix.si_family != AF_INET6) continue;
    if (best == 0 || row.Metric < bestMetric) {
      best = row.InterfaceIndex;
      bestMetric = row.Metric;
    }
  }
  FreeMibTable(table);
  return best;
}
}  // namespace

TIPv6Addresses ReadIPv6Addresses()
{
  TIPv6Addresses result;
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the call that sizes it and the one that fills it.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    rc = GetAdaptersAddresses(AF_INET6, kFlags, nullptr, reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()),
                              &size);
  }
  if (rc != NO_ERROR) return result;
  for (auto* adapter = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()); adapter; adapter = adapter->Next) {
    for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
      const SOCKADDR* address = unicast->Address.lpSockaddr;
      if (!address || address->sa_family != AF_INET6) continue;
      TIPv6Candidate candidate;
      std::memcpy(candidate.Address.data(), &reinterpret_cast<const SOCKADDR_IN6*>(address)->sin6_addr, 16);
      // Wine leaves Ipv6IfIndex 0; since Vista both indexes name the same interface.
      candidate.InterfaceIndex = adapter->Ipv6IfIndex ? adapter->Ipv6IfIndex : adapter->IfIndex;
      candidate.InterfaceUp = adapter->OperStatus == IfOperStatusUp;
      candidate.InterfaceLoopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
      candidate.Temporary = unicast->SuffixOrigin == IpSuffixOriginRandom;
      candidate.Deprecated = unicast->DadState == IpDadStateDeprecated;
      candidate.Tentative = unicast->DadState == IpDadStateTentative;
      candidate.DadFailed = unicast->DadState == IpDadStateDuplicate || unicast->DadState == IpDadStateInvalid;
      result.Candidates.push_back(candidate);
    }
  }
  result.DefaultRouteInterface = DefaultRouteInterface();
  return result;
}

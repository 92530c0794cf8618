// This machine's IPv6 addresses on Linux, read over netlink with their interfaces and the default route.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

#include "support/IPv6Address.h"

namespace {

// Sends one dump request and hands each answer to Take; false when the dump could not be read whole.
bool Dump(int Fd, uint16_t Type, uint8_t Family, const std::function<void(const nlmsghdr&)>& Take)
{
  struct {
    nlmsghdr Header;
    rtgenmsg Body;
  } request{};
  request.Header.nlmsg_len = sizeof request;
  request.Header.nlmsg_type = Type;
  request.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  // The request type doubles as the sequence number, so the loop below can tell this dump's
  // answers from others on the shared socket.
  request.Header.nlmsg_seq = Type;
  request.Body.rtgen_family = Family;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(Fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return false;
  alignas(nlmsghdr) char buffer[32768];
  for (;;) {
    const ssize_t size = recv(Fd, buffer, sizeof buffer, 0);
    if (size < 0 && errno == EINTR) continue;
    // A receive timeout set on the socket also ends here, as a failed dump.
    if (size <= 0) return false;
    auto length = static_cast<unsigned>(size);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
      if (header->nlmsg_seq != Type) continue;
      // Only this message proves the dump complete. It may span several datagrams, so reaching the
      // end of one buffer just leads to the next recv.
      if (header->nlmsg_type == NLMSG_DONE) return true;
      if (header->nlmsg_type == NLMSG_ERROR) return false;
      Take(*header);
    }
  }
}

// Each attribute of a message whose fixed part is Fixed bytes long.
void ForEachAttribute(const nlmsghdr& Header, size_t Fixed, const std::function<void(const rtattr&)>& Take)
{
  // The length is unsigned: without this test a short message would wrap the subtraction to a huge
  // value and the walk would leave the buffer.
  if (Header.nlmsg_len < NLMSG_LENGTH(Fixed)) return;
  auto length = static_cast<unsigned>(Header.nlmsg_len - NLMSG_LENGTH(Fixed));
  const auto* attribute =
      reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(NLMSG_DATA(&Header)) + NLMSG_ALIGN(Fixed));
  // RTA_NEXT also lowers length by the aligned size of the attribute it passes, which is what ends
  // the loop.
  for (; RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) Take(*attribute);
}

}  // namespace

// Runs three dumps over one socket, each only if the one before succeeded: links, routes,
// addresses. Links must come before addresses, because the address step looks up the interface
// flags gathered there.
TIPv6Addresses ReadIPv6Addresses()
{
  TIPv6Addresses found;
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return found;
  // Two seconds for each recv, not for the whole read; without it a missing answer would block the
  // caller forever.
  timeval wait{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

  std::map<uint32_t, unsigned> interfaceFlags;
  const bool links = Dump(fd, RTM_GETLINK, AF_UNSPEC, [&](const nlmsghdr& Header) {
    if (Header.nlmsg_type != RTM_NEWLINK || Header.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
    const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(&Header));
    interfaceFlags[static_cast<uint32_t>(link->ifi_index)] = link->ifi_flags;
  });
  // Starts at the top so that lower metrics replace it; of equal metrics the first route seen
  // stays.
  uint32_t bestMetric = UINT32_MAX;
  const bool routes = links && Dump(fd, RTM_GETROUTE, AF_INET6, [&](const nlmsghdr& Header) {
    if (Header.nlmsg_type != RTM_NEWROUTE || Header.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&Header));
    // A destination prefix of length 0 is the default route. The type test drops defaults that
    // lead nowhere, such as unreachable ones.
    if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return;
    // rtm_table has only 8 bits, so the 32-bit RTA_TABLE attribute replaces it when present. A
    // route without RTA_PRIORITY keeps metric 0 and so ranks first.
    uint32_t table = route->rtm_table, out = 0, metric = 0;
    ForEachAttribute(Header, sizeof(rtmsg), [&](const rtattr& A) {
      if (A.rta_type == RTA_TABLE && RTA_PAYLOAD(&A) >= 4) std::memcpy(&table, RTA_DATA(&A), 4);
      if (A.rta_type == RTA_OIF && RTA_PAYLOAD(&A) >= 4) std::memcpy(&out, RTA_DATA(&A), 4);
      if (A.rta_type == RTA_PRIORITY && RTA_PAYLOAD(&A) >= 4) std::memcpy(&metric, RTA_DATA(&A), 4);
    });
    // A route that names no single outgoing interface leaves out at 0 and is passed over, since 0
    // stands for "none" in the result.
    if (table == RT_TABLE_MAIN && out != 0 && metric < bestMetric) {
      bestMetric = metric;
      found.DefaultRouteInterface = out;
    }
  });
  const bool addresses = routes && Dump(fd, RTM_GETADDR, AF_INET6, [&](const nlmsghdr& Header) {
    if (Header.nlmsg_type != RTM_NEWADDR || Header.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
    const auto* address = static_cast<const ifaddrmsg*>(NLMSG_DATA(&Header));
    if (address->ifa_family != AF_INET6) return;
    TIPv6Candidate candidate;
    // The header field holds just the low 8 flag bits; IFA_FLAGS, when sent, carries all 32 and
    // takes over.
    uint32_t flags = address->ifa_flags;
    bool hasAddress = false;
    ForEachAttribute(Header, sizeof(ifaddrmsg), [&](const rtattr& A) {
      if (A.rta_type == IFA_FLAGS && RTA_PAYLOAD(&A) >= 4) std::memcpy(&flags, RTA_DATA(&A), 4);
      // The exact size test keeps the copy within the 16-byte array.
      if (A.rta_type == IFA_ADDRESS && RTA_PAYLOAD(&A) == candidate.Address.size()) {
        std::memcpy(candidate.Address.data(), RTA_DATA(&A), candidate.Address.size());
        hasAddress = true;
      }
    });
    if (!hasAddress) return;
    candidate.InterfaceIndex = address->ifa_index;
    const auto link = interfaceFlags.find(address->ifa_index);
    // An interface absent from the link dump, perhaps added since, counts as down, so
    // PickPublishedIPv6 skips its addresses.
    candidate.InterfaceUp = link != interfaceFlags.end() && (link->second & IFF_UP);
    candidate.InterfaceLoopback = link != interfaceFlags.end() && (link->second & IFF_LOOPBACK);
    candidate.Temporary = flags & IFA_F_TEMPORARY;
    candidate.Deprecated = flags & IFA_F_DEPRECATED;
    candidate.Tentative = flags & IFA_F_TENTATIVE;
    candidate.DadFailed = flags & IFA_F_DADFAILED;
    found.Candidates.push_back(candidate);
  });
  // Closed before the result is judged, so the failed and the complete read both release the
  // socket.
  close(fd);
  // A list read only in part could pick the wrong address: none is then as good as any.
  if (!addresses) return {};
  return found;
}

#pragma once
// This machine's IPv6 address to publish beside the IPv4 one the service sees:
// a stable global address, picked by one rule from what the system reports.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using TIPv6Bytes = std::array<uint8_t, 16>;

// One address as the system reports it, with its interface.
struct TIPv6Candidate {
  TIPv6Bytes Address{};
  uint32_t InterfaceIndex = 0;
  bool InterfaceUp = false;
  bool InterfaceLoopback = false;
  bool Temporary = false;  // a privacy address that changes by itself
  bool Deprecated = false;
  bool Tentative = false;  // duplicate address detection not yet done
  bool DadFailed = false;
};

struct TIPv6Addresses {
  std::vector<TIPv6Candidate> Candidates;
  uint32_t DefaultRouteInterface = 0;  // the interface of the IPv6 default route; 0: none
};

// The address to publish: global unicast (no loopback, link-local, unique-local,
// IPv4-mapped or multicast), not temporary, deprecated, tentative or failed, on an
// interface that is up and no loopback; the default route's interface first, then
// the lowest interface index, then the lowest address. nullopt when none qualifies.
std::optional<TIPv6Bytes> PickPublishedIPv6(const TIPv6Addresses& Addresses);

// The address in its RFC 5952 form: lower case, no leading zeros, the longest run
// of two or more zero groups (the first of equal runs) as "::".
std::string FormatIPv6(const TIPv6Bytes& Address);

// What the system reports now (netlink on Linux, the adapter list on Windows);
// nothing when the list cannot be read.
TIPv6Addresses ReadIPv6Addresses();

// PickPublishedIPv6 over ReadIPv6Addresses, formatted.
std::optional<std::string> PublishedIPv6Address();

// The IPv6 address to publish: picked from the system's candidates by one rule, and written in its short form.
#include "support/IPv6Address.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

namespace {

// Chooses one address out of the system's list and turns its 16 bytes into text.
// PublishedIPv6Address runs the whole path: it reads the candidates, has PickPublishedIPv6 filter
// and rank them, and formats the winner. No state is kept between calls, so each call reflects the
// list as read at that moment.
bool IsGlobalUnicast(const TIPv6Bytes& A)
{
  const bool unspecifiedOrLoopback =
      std::all_of(A.begin(), A.begin() + 15, [](uint8_t b) { return b == 0; }) && A[15] <= 1;
  const bool linkLocal = A[0] == 0xfe && (A[1] & 0xc0) == 0x80;
  const bool uniqueLocal = (A[0] & 0xfe) == 0xfc;
  const bool multicast = A[0] == 0xff;
  const bool ipv4Mapped =
      std::all_of(A.begin(), A.begin() + 10, [](uint8_t b) { return b == 0; }) && A[10] == 0xff && A[11] == 0xff;
  return !unspecifiedOrLoopback && !linkLocal && !uniqueLocal && !multicast && !ipv4Mapped;
}

}  // namespace

std::optional<TIPv6Bytes> PickPublishedIPv6(const TIPv6Addresses& Addresses)
{
  const TIPv6Candidate* best = nullptr;
  // Tuples compare from left to right and false sorts before true. With default route interface 3,
  // a candidate on 3 gives (false, 3) and beats (true, 2); with 0, meaning no route, the index
  // decides.
  const auto rank = [&](const TIPv6Candidate& C) {
    return std::make_tuple(C.InterfaceIndex != Addresses.DefaultRouteInterface, C.InterfaceIndex, C.Address);
  };
  for (const TIPv6Candidate& c : Addresses.Candidates) {
    if (!c.InterfaceUp || c.InterfaceLoopback || c.Temporary || c.Deprecated || c.Tentative || c.DadFailed) continue;
    if (!IsGlobalUnicast(c.Address)) continue;
    if (!best || rank(c) < rank(*best)) best = &c;
  }
  if (!best) return std::nullopt;
  return best->Address;
}

std::string FormatIPv6(const TIPv6Bytes& Address)
{
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(Address[2 * i] << 8 | Address[2 * i + 1]);
  int runStart = -1, runLength = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // The strict comparison keeps the first of equally long runs.
    if (j - i > runLength && j - i >= 2) {
      runStart = i;
      runLength = j - i;
    }
    i = j;
  }
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i == runStart) {
      text += "::";
      // The loop's own ++i adds the last step. For 2001:db8::1 the run starts at 2 with length 5,
      // so i goes to 6 here and then to 7, the final "1".
      i += runLength - 1;
      continue;
    }
    // After "::" the separator is already there.
    if (!text.empty() && text.back() != ':') text += ':';
    char group[8];
    std::snprintf(group, sizeof group, "%x", groups[i]);
    text += group;
  }
  return text;
}

std::optional<std::string> PublishedIPv6Address()
{
  const std::optional<TIPv6Bytes> picked = PickPublishedIPv6(ReadIPv6Addresses());
  if (!picked) return std::nullopt;
  return FormatIPv6(*picked);
}

#pragma once
// Name resolution that the caller can abandon at a deadline: the system's
// resolver runs on a helper thread, which finishes on its own if abandoned.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// An IPv4 address in network byte order, as the bytes a.b.c.d.
using TIPv4Address = std::array<uint8_t, 4>;

// The host's IPv4 addresses; an empty list when the name does not resolve. It may throw
// an exception whose text is the reason.
using THostLookup = std::function<std::vector<TIPv4Address>(const std::string& Host)>;

struct THostAddresses {
  std::vector<TIPv4Address> Addresses;
  std::string Failure;  // why there are none, in the system's words where it gave any
};

// Host's IPv4 addresses, or none and the reason when the name does not resolve before
// Deadline (or no helper thread can be had, or an earlier lookup still hangs).
// Never waits past Deadline.
THostAddresses ResolveIPv4(const std::string& Host, std::chrono::steady_clock::time_point Deadline);
// The same without the reason: nullopt where ResolveIPv4 finds none.
std::optional<std::vector<TIPv4Address>> LookupIPv4(const std::string& Host,
                                                     std::chrono::steady_clock::time_point Deadline);

// Lookups abandoned at their deadline that still run (at most one: none starts while one does).
int HungLookups();

// Tests only: resolve with Lookup instead of the system (nullptr: the system again).
void SetHostLookupForTests(THostLookup Lookup);

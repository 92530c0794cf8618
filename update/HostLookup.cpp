// Name resolution the caller can abandon at a deadline, on a helper thread that finishes on its own.
#include "update/HostLookup.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "update/HttpExchange.h"

namespace {
std::mutex HookLock;
THostLookup& Hook()
{
  static THostLookup hook;
  return hook;
}

// The resolver's own words for a failed lookup.
std::string LookupFailure(int Code)
{
#ifdef _WIN32
  return AsReason(gai_strerrorA(Code));
#else
  if (Code == EAI_SYSTEM) return AsReason(std::system_category().message(errno));
  return AsReason(gai_strerror(Code));
#endif
}

std::vector<TIPv4Address> SystemLookup(const std::string& Host)
{
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<TIPv4Address> addresses;
  if (const int code = getaddrinfo(Host.c_str(), nullptr, &hints, &found); code != 0)
    throw std::runtime_error(LookupFailure(code));
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
    TIPv4Address address;
    std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, address.size());
    addresses.push_back(address);
  }
  freeaddrinfo(found);
  return addresses;
}

// Shared by the waiting caller and the helper; whoever leaves last frees it.
struct TPendingLookup {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  bool Abandoned = false;  // the caller stopped waiting
  std::vector<TIPv4Address> Addresses;
  std::string Failure;
};

// Lookups whose caller gave up and that still run: while one hangs, no other starts.
std::atomic<int> Hung{0};
}  // namespace

THostAddresses ResolveIPv4(const std::string& Host, std::chrono::steady_clock::time_point Deadline)
{
  THostLookup lookup;
  {
    std::lock_guard lock(HookLock);
    lookup = Hook();
  }
  if (!lookup) lookup = SystemLookup;
  // A resolver that hangs once would otherwise leave a thread behind for every later update.
  if (Hung.load() > 0) return {{}, "the resolver still hangs on an earlier lookup"};
  auto pending = std::make_shared<TPendingLookup>();
  try {
    std::thread([pending, lookup = std::move(lookup), Host]() noexcept {
      std::vector<TIPv4Address> addresses;
      std::string failure;
      try {
        addresses = lookup(Host);
        if (addresses.empty()) failure = "no IPv4 address for the name";
      } catch (const std::exception& e) {
        addresses.clear();  // a lookup that fails finds nothing
        failure = e.what();
      } catch (...) {
        addresses.clear();
        failure = "the lookup failed";
      }
      std::lock_guard lock(pending->Lock);
      pending->Addresses = std::move(addresses);
      pending->Failure = std::move(failure);
      pending->Finished = true;
      if (pending->Abandoned) Hung.fetch_sub(1);
      pending->Done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return {{}, AsReason(e.code().message())};
  }
  std::unique_lock lock(pending->Lock);
  if (!pending->Done.wait_until(lock, Deadline, [&] { return pending->Finished; })) {
    pending->Abandoned = true;
    Hung.fetch_add(1);
    return {{}, kNoReplyInTime};
  }
  return {std::move(pending->Addresses), std::move(pending->Failure)};
}

std::optional<std::vector<TIPv4Address>> LookupIPv4(const std::string& Host,
                                                     std::chrono::steady_clock::time_point Deadline)
{
  THostAddresses found = ResolveIPv4(Host, Deadline);
  if (found.Addresses.empty()) return std::nullopt;
  return std::move(found.Addresses);
}

int HungLookups() { return Hung.load(); }

void SetHostLookupForTests(THostLookup Lookup)
{
  std::lock_guard lock(HookLock);
  Hook() = std::move(Lookup);
}

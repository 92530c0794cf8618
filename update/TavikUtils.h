#pragma once
// The update call and its outcome: the service's reply, parsed and described for the user.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

enum TBalloonFlags { bfNone = 0, bfInfo = 1, bfWarning = 2, bfError = 3 };

// The service's verbose four-line reply.
struct TTavikResponse {
  bool Successful = false;
  std::string IPv4;
  std::string IPv6;
  bool IPv4Exist = false;
  bool IPv6Exist = false;
  bool DidUpdate = false;
  friend bool operator==(const TTavikResponse&, const TTavikResponse&) = default;
};

// The outcome of one update call.
struct TUpdateResult {
  bool Successful = false;
  std::string Description;
  TBalloonFlags BalloonType = bfNone;
  TTavikResponse Result;
  // No reply from the service (name, connection, TLS, a wait ran out) or a 5xx status: worth a sooner try.
  bool Retryable = false;
  // The domain field holds a name the service cannot take: nothing was sent.
  bool InvalidDomain = false;
  // The IPv6 option is on, but this machine had no global IPv6 address to publish.
  bool NoIPv6Address = false;
  // What went wrong in a user's words, with what to do where there is something to do; empty on success.
  std::string Cause;
  friend bool operator==(const TUpdateResult&, const TUpdateResult&) = default;
};

TTavikResponse ParseResponse(std::string_view Reply);

// One HTTPS GET to the service endpoint (see ServiceEndpoint.h). Every failure
// of the exchange comes back as a result; nothing of it is thrown.
TUpdateResult UpdateDomain(const std::string& Domain, const std::string& Token);

// The same call for a user who also publishes this machine's IPv6 address: IPv6 goes
// along as ipv6= (nullopt: none was found, the IPv4 update goes out alone), and a
// change that names both addresses says both.
TUpdateResult UpdateDomainAndIPv6(const std::string& Domain, const std::string& Token,
                                  const std::optional<std::string>& IPv6);

// The calls an update is made of; an empty one stands for the real one (UpdateDomain,
// PublishedIPv6Address, UpdateDomainAndIPv6), so that tests can swap each.
struct TUpdateCalls {
  std::function<TUpdateResult(const std::string&, const std::string&)> Update;
  std::function<std::optional<std::string>()> IPv6Address;
  std::function<TUpdateResult(const std::string&, const std::string&, const std::optional<std::string>&)>
      UpdateWithIPv6;
};

// The update the settings ask for; with WithIPv6 the address this machine holds as the
// request goes out is sent along.
TUpdateResult UpdateAsSet(const std::string& Domain, const std::string& Token, bool WithIPv6,
                          const TUpdateCalls& Calls = {});

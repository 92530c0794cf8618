#pragma once
// The update call and its outcome: the service's reply, parsed and described for the user.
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

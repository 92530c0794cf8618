#pragma once
// Where the update call goes: the built-in service host, or the settings file's override.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr char kDefaultServiceHost[] = "www.tavikdns.org";
inline constexpr uint16_t kDefaultServicePort = 443;

struct TServiceEndpoint {
  std::string Host = kDefaultServiceHost;
  uint16_t Port = kDefaultServicePort;
  friend bool operator==(const TServiceEndpoint&, const TServiceEndpoint&) = default;
};

// "host" or "host:port"; nullopt for anything that is not a host name
// (letters, digits, '-' and '.' labels) with an optional port 1..65535.
std::optional<TServiceEndpoint> ParseServiceEndpoint(std::string_view Text);

// Set once at start (settings file override, or tests); read by UpdateDomain.
void SetServiceEndpoint(const TServiceEndpoint& Endpoint);
TServiceEndpoint ServiceEndpoint();

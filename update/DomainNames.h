#pragma once
// Host names as the service must receive them: each comma-separated name in its
// ASCII form (IDNA 2008 with the UTS 46 mapping, as browsers convert them).
#include <optional>
#include <string>
#include <string_view>

// One name's ASCII form; nullopt when it cannot be converted, with the reason in Why.
std::optional<std::string> NameToAscii(std::string_view Name, std::string& Why);

struct TAsciiDomains {
  std::string Domains;  // the list to send, when every name converted
  std::string BadName;  // else the first name that did not, and why
  std::string Why;
};

// The list with each name that holds more than ASCII converted; ASCII names stay exactly as typed.
TAsciiDomains DomainsToAscii(std::string_view Domains);

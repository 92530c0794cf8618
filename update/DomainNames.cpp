// Host names as the service must receive them: each comma-separated name in its ASCII form.
#include "update/DomainNames.h"

namespace {
bool IsAscii(std::string_view Text)
{
  for (const char c : Text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}
}  // namespace

TAsciiDomains DomainsToAscii(std::string_view Domains)
{
  TAsciiDomains result;
  size_t start = 0;
  for (;;) {
    const size_t comma = Domains.find(',', start);
    const std::string_view name = Domains.substr(start, comma == std::string_view::npos ? comma : comma - start);
    if (IsAscii(name)) {
      result.Domains += name;
    } else if (const auto ascii = NameToAscii(name, result.Why)) {
      result.Domains += *ascii;
    } else {
      result.Domains.clear();
      result.BadName = name;
      return result;
    }
    if (comma == std::string_view::npos) return result;
    result.Domains += ',';
    start = comma + 1;
  }
}

// Host names as the service must receive them: each comma-separated name in its ASCII form.
#include "update/DomainNames.h"

namespace {
bool IsAscii(std::string_view Text)
{
  for (const char c : Text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

// What a converted name may hold: a conversion must never add a comma, "&" or "_" to the request.
const char* ConvertedNameFault(std::string_view Ascii)
{
  size_t label = 0;
  for (size_t i = 0; i <= Ascii.size(); ++i) {
    if (i == Ascii.size() || Ascii[i] == '.') {
      if (label == 0 || label > 63) return "a label is empty or longer than 63 characters";
      label = 0;
      continue;
    }
    const char c = Ascii[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return "the converted name holds a character other than letters, digits, hyphens and dots";
    ++label;
  }
  return nullptr;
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
    } else {
      // Blanks around a name go out as typed; the name between them is converted.
      size_t first = 0;
      size_t last = name.size();
      while (first < last && IsBlank(name[first])) ++first;
      while (last > first && IsBlank(name[last - 1])) --last;
      std::optional<std::string> ascii = NameToAscii(name.substr(first, last - first), result.Why);
      if (ascii) {
        if (const char* fault = ConvertedNameFault(*ascii)) {
          result.Why = fault;
          ascii.reset();
        }
      }
      if (!ascii) {
        result.Domains.clear();
        result.BadName = name;
        return result;
      }
      result.Domains += name.substr(0, first);
      result.Domains += *ascii;
      result.Domains += name.substr(last);
    }
    if (comma == std::string_view::npos) return result;
    result.Domains += ',';
    start = comma + 1;
  }
}

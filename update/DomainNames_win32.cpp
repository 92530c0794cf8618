#include <windows.h>

#include "support/WinText.h"
#include "update/DomainNames.h"

std::optional<std::string> NameToAscii(std::string_view Name, std::string& Why)
{
  const std::wstring input = Widen(Name);
  wchar_t output[256];
  // The system's IDNA conversion with the STD3 rules browsers apply to host names.
  const int length = IdnToAscii(IDN_USE_STD3_ASCII_RULES, input.c_str(), static_cast<int>(input.size()), output, 256);
  if (length <= 0) {
    Why = "not a valid international domain name (error " + std::to_string(GetLastError()) + ")";
    return std::nullopt;
  }
  return Narrow(std::wstring_view(output, static_cast<size_t>(length)));
}

// One host name in its ASCII form on Linux, through libidn2.
#include <idn2.h>

#include "update/DomainNames.h"

std::optional<std::string> NameToAscii(std::string_view Name, std::string& Why)
{
  const std::string input(Name);
  char* output = nullptr;
  // Non-transitional: "ß" and "ς" stay themselves, as current browsers keep them.
  const int rc = idn2_to_ascii_8z(input.c_str(), &output, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) {
    Why = idn2_strerror(rc);
    return std::nullopt;
  }
  std::string ascii(output);
  idn2_free(output);
  return ascii;
}

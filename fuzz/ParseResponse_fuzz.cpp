/*
 * Passes arbitrary bytes to ParseResponse as one text and traps when an address flag disagrees
 * with whether its field is filled.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/TavikUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
  const TTavikResponse response = ParseResponse(std::string_view(reinterpret_cast<const char*>(Data), Size));
  // The flags must follow the fields they describe.
  if (response.IPv4Exist == response.IPv4.empty() || response.IPv6Exist == response.IPv6.empty()) __builtin_trap();
  return 0;
}

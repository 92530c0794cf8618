#include "support/IPv6Address.h"

// The adapter list is read by the Windows reader of the addresses.
TIPv6Addresses ReadIPv6Addresses() { return {}; }

// Placeholder until the update call lands.
#include "update/TavikUtils.h"

TTavikResponse ParseResponse(std::string_view) { return {}; }
TUpdateResult UpdateDomain(const std::string&, const std::string&) { return {}; }

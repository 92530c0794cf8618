#pragma once
// The match of a server certificate's DNS name against the host a connection is for.
#include <string_view>

// Whether a DNS name from a server certificate names Host: equal, ignoring ASCII
// case, or "*." and a name of two labels or more when Host has exactly one more
// leftmost label. A "*" anywhere else ("w*.example.org") names nothing.
bool CertificateNameMatches(std::string_view Pattern, std::string_view Host);

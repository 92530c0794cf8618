// The match of a server certificate's DNS name against the host a connection is for.
#include "update/CertificateName.h"

#include "support/AsciiText.h"

namespace {
// An empty name matches nothing, not even another empty name.
bool SameName(std::string_view A, std::string_view B) { return !A.empty() && EqualsNoCase(A, B); }
}  // namespace

bool CertificateNameMatches(std::string_view Pattern, std::string_view Host)
{
  if (Host.empty() || Host.find('*') != std::string_view::npos) return false;
  if (Pattern.substr(0, 2) != "*.") return Pattern.find('*') == std::string_view::npos && SameName(Pattern, Host);
  const std::string_view parent = Pattern.substr(2);
  // "*.org" would name a whole top-level domain.
  if (parent.find('*') != std::string_view::npos || parent.find('.') == std::string_view::npos) return false;
  const size_t dot = Host.find('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return SameName(parent, Host.substr(dot + 1));
}

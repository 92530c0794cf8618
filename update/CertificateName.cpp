#include "update/CertificateName.h"

namespace {
char Lower(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

bool SameName(std::string_view A, std::string_view B)
{
  if (A.size() != B.size() || A.empty()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (Lower(A[i]) != Lower(B[i])) return false;
  return true;
}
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

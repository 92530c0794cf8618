// One host name in its ASCII form on Windows, through IdnToAscii, with the host-name rules checked after.
#include <windows.h>

#include "support/Utf16.h"
#include "support/WinText.h"
#include "update/DomainNames.h"

namespace {
bool IsLetterDigitOrHyphen(wchar_t c)
{
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-';
}

// The label of Name that starts at Start, and Start moved past it and its dot.
std::wstring_view NextLabel(std::wstring_view Name, size_t& Start)
{
  const size_t dot = Name.find(L'.', Start);
  const std::wstring_view label = Name.substr(Start, dot == std::wstring_view::npos ? dot : dot - Start);
  Start = dot == std::wstring_view::npos ? Name.size() + 1 : dot + 1;
  return label;
}

std::wstring Convert(decltype(&IdnToAscii) Function, const std::wstring& Input)
{
  wchar_t output[256];
  const int length = Function(0, Input.c_str(), static_cast<int>(Input.size()), output, 256);
  return length > 0 ? std::wstring(output, static_cast<size_t>(length)) : std::wstring();
}

// The host-name rules browsers apply: letters, digits and hyphens, no hyphen at a label's ends.
const char* HostNameFault(std::wstring_view Ascii, std::wstring_view Unicode)
{
  for (size_t start = 0; start <= Ascii.size();)
    for (const wchar_t c : NextLabel(Ascii, start))
      if (!IsLetterDigitOrHyphen(c)) return "a label holds a character other than letters, digits and hyphens";
  for (size_t start = 0; start <= Unicode.size();) {
    const std::wstring_view label = NextLabel(Unicode, start);
    if (!label.empty() && (label.front() == L'-' || label.back() == L'-')) return "a label starts or ends with a hyphen";
  }
  return nullptr;
}
}  // namespace

std::optional<std::string> NameToAscii(std::string_view Name, std::string& Why)
{
  for (size_t pos = 0; pos < Name.size();) {
    char32_t codePoint = 0;
    const size_t length = Utf8SequenceAt(Name, pos, codePoint);
    if (!length) {
      Why = "not UTF-8";
      return std::nullopt;
    }
    pos += length;
  }
  // Without IDN_USE_STD3_ASCII_RULES: Wine refuses every non-ASCII label with it, so the rules are checked below.
  const std::wstring ascii = Convert(&IdnToAscii, Widen(Name));
  if (ascii.empty()) {
    Why = "not a valid international domain name (error " + std::to_string(GetLastError()) + ")";
    return std::nullopt;
  }
  if (const char* fault = HostNameFault(ascii, Convert(&IdnToUnicode, ascii))) {
    Why = fault;
    return std::nullopt;
  }
  return Narrow(ascii);
}

#pragma once
// UTF-8 inside, UTF-16 at the Win32 edge. Only for *_win32.cpp files.
#include <string>
#include <string_view>

#include "support/Utf16.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Win32 wide text is UTF-16");

inline std::wstring Widen(std::string_view Text)
{
  const std::u16string u = Utf8ToUtf16(Text);
  return std::wstring(u.begin(), u.end());
}

inline std::string Narrow(std::wstring_view Text)
{
  return Utf16ToUtf8(std::u16string(Text.begin(), Text.end()));
}

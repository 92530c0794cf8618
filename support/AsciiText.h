#pragma once
// ASCII-only trimming and case folding: bytes from 0x80 up are never changed,
// so UTF-8 text passes through whole.
#include <cstddef>
#include <string_view>

// Space and tab: the blanks around INI names and values and HTTP header parts.
constexpr bool IsAsciiBlank(char C) { return C == ' ' || C == '\t'; }
// NUL through space: every control character, CR and LF included.
constexpr bool IsAsciiControlOrSpace(char C) { return static_cast<unsigned char>(C) <= 0x20; }

template <typename TIsTrimmed>
constexpr std::string_view TrimStart(std::string_view Text, TIsTrimmed IsTrimmed)
{
  while (!Text.empty() && IsTrimmed(Text.front())) Text.remove_prefix(1);
  return Text;
}

template <typename TIsTrimmed>
constexpr std::string_view TrimEnd(std::string_view Text, TIsTrimmed IsTrimmed)
{
  while (!Text.empty() && IsTrimmed(Text.back())) Text.remove_suffix(1);
  return Text;
}

constexpr std::string_view TrimBlanks(std::string_view Text)
{
  return TrimEnd(TrimStart(Text, IsAsciiBlank), IsAsciiBlank);
}

constexpr std::string_view TrimControls(std::string_view Text)
{
  return TrimEnd(TrimStart(Text, IsAsciiControlOrSpace), IsAsciiControlOrSpace);
}

constexpr char AsciiLower(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

// Equal but for the case of ASCII letters.
constexpr bool EqualsNoCase(std::string_view A, std::string_view B)
{
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (AsciiLower(A[i]) != AsciiLower(B[i])) return false;
  return true;
}

#include "support/Utf16.h"

#include <cstdint>

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at Text[Pos]; Length is 0 for an invalid byte.
char32_t DecodeAt(std::string_view Text, size_t Pos, size_t& Length)
{
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(Text[i]); };
  const uint8_t lead = byte(Pos);
  Length = 0;
  if (lead < 0x80) {
    Length = 1;
    return lead;
  }
  size_t need;
  char32_t cp;
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    need = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    need = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    need = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  if (Pos + need > Text.size()) return kReplacement;
  for (size_t i = 1; i < need; ++i) {
    if ((byte(Pos + i) & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (byte(Pos + i) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  Length = need;
  return cp;
}

void AppendUtf8(std::string& Out, char32_t Cp)
{
  if (Cp < 0x80) {
    Out += static_cast<char>(Cp);
  } else if (Cp < 0x800) {
    Out += static_cast<char>(0xC0 | (Cp >> 6));
    Out += static_cast<char>(0x80 | (Cp & 0x3F));
  } else if (Cp < 0x10000) {
    Out += static_cast<char>(0xE0 | (Cp >> 12));
    Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Cp & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (Cp >> 18));
    Out += static_cast<char>(0x80 | ((Cp >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Cp & 0x3F));
  }
}
}  // namespace

std::u16string Utf8ToUtf16(std::string_view Text)
{
  std::u16string out;
  out.reserve(Text.size());
  for (size_t pos = 0; pos < Text.size();) {
    size_t length;
    const char32_t cp = DecodeAt(Text, pos, length);
    pos += length ? length : 1;
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view Text)
{
  std::string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    char32_t cp = Text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (Text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string TruncateToUtf16Units(std::string_view Text, size_t MaxUnits)
{
  size_t units = 0;
  size_t pos = 0;
  while (pos < Text.size()) {
    size_t length;
    const char32_t cp = DecodeAt(Text, pos, length);
    const size_t step = length ? length : 1;
    const size_t cost = cp >= 0x10000 ? 2 : 1;
    if (units + cost > MaxUnits) break;
    units += cost;
    pos += step;
  }
  return std::string(Text.substr(0, pos));
}

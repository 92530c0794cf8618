// UTF-8 checked and converted to and from UTF-16, and text cut to a number of UTF-16 units.
#include "support/Utf16.h"

#include <cstdint>

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Cp has to be a code point outside the surrogate range, which Utf16ToUtf8 sees to before calling;
// nothing is checked here. U+20AC takes three bytes: 0xE0 | 0x02, 0x80 | 0x02 and 0x80 | 0x2C give
// E2 82 AC.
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

// Pos must be below Text.size(), as the lead byte is read unchecked. CodePoint may hold a partial
// value when the result is 0, so callers go by the result first.
size_t Utf8SequenceAt(std::string_view Text, size_t Pos, char32_t& CodePoint)
{
  const auto lead = static_cast<uint8_t>(Text[Pos]);
  if (lead < 0x80) {
    CodePoint = lead;
    return 1;
  }
  size_t length;
  char32_t min;
  // C0 and C1 could only begin overlong forms, F5 and above only values past U+10FFFF, and 80 to
  // BF are continuation bytes, so none of them is a lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, CodePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, CodePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, CodePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (Pos + length > Text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<uint8_t>(Text[Pos + i]);
    if ((next & 0xC0) != 0x80) return 0;
    CodePoint = (CodePoint << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if (CodePoint < min || CodePoint > 0x10FFFF || (CodePoint >= 0xD800 && CodePoint <= 0xDFFF)) return 0;
  return length;
}

std::u16string Utf8ToUtf16(std::string_view Text)
{
  std::u16string out;
  // Enough for any input: no byte yields more than one unit, and a four-byte sequence yields two.
  out.reserve(Text.size());
  ForEachCodePoint(Text, kReplacement, [&out](char32_t cp) {
    if (cp >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give D83D and its lower ten,
      // 0x200, give DE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  });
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
    char32_t cp = 0;
    const size_t length = Utf8SequenceAt(Text, pos, cp);
    const size_t step = length ? length : 1;
    const size_t cost = length && cp >= 0x10000 ? 2 : 1;
    // A pair that would pass the limit is left out whole: an ASCII letter followed by U+1F600 with
    // MaxUnits 2 keeps the letter alone, as 1 + 2 is over 2.
    if (units + cost > MaxUnits) break;
    units += cost;
    pos += step;
  }
  return std::string(Text.substr(0, pos));
}

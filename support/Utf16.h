#pragma once
// Text is UTF-8 inside; some rules count UTF-16 code units, as Windows edit controls do.
#include <cstddef>
#include <string>
#include <string_view>

// Length of the well-formed UTF-8 sequence at Text[Pos], its code point in CodePoint;
// 0 when the byte there starts none: stray, cut short, overlong, surrogate or past U+10FFFF.
size_t Utf8SequenceAt(std::string_view Text, size_t Pos, char32_t& CodePoint);

// Calls Emit with each code point of Text; Invalid stands for each byte that starts none.
template <class TEmit>
void ForEachCodePoint(std::string_view Text, char32_t Invalid, TEmit&& Emit)
{
  for (size_t pos = 0; pos < Text.size();) {
    char32_t codePoint = 0;
    const size_t length = Utf8SequenceAt(Text, pos, codePoint);
    Emit(length ? codePoint : Invalid);
    pos += length ? length : 1;
  }
}

// Invalid UTF-8 bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view Text);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view Text);
// The longest prefix of Text that is at most MaxUnits UTF-16 code units long,
// never splitting a code point; an invalid byte counts as one unit and is kept.
std::string TruncateToUtf16Units(std::string_view Text, size_t MaxUnits);

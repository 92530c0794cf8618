// Control characters written out, so that no text from outside can drive the terminal it is shown on.
#include "support/TerminalText.h"

#include <cstdio>

#include "support/Utf16.h"

namespace {
// C1 counts too: a terminal may take U+009B, or a bare 0x9B byte, for ESC [.
bool IsShown(char32_t CodePoint)
{
  return CodePoint == U'\n' || (CodePoint >= 0x20 && CodePoint != 0x7F && (CodePoint < 0x80 || CodePoint > 0x9F));
}
}  // namespace

std::string TerminalText(std::string_view Text)
{
  std::string text;
  text.reserve(Text.size());
  for (size_t pos = 0; pos < Text.size();) {
    char32_t codePoint = 0;
    const size_t length = Utf8SequenceAt(Text, pos, codePoint);
    const size_t bytes = length ? length : 1;
    if (length && IsShown(codePoint)) {
      text.append(Text.substr(pos, bytes));
    } else {
      for (size_t i = pos; i < pos + bytes; ++i) {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(Text[i]));
        text += escaped;
      }
    }
    pos += bytes;
  }
  return text;
}

#pragma once
// The rule both backends hold their single-line fields to after each edit.
#include <cstddef>
#include <string>

// Text is the field after an edit and Caret the cursor's place in it (UTF-16 units).
// A pasted text keeps its first line and no control character stays; spaces stay as typed.
template <class Char>
void KeepSingleLine(std::basic_string<Char>& Text, size_t& Caret)
{
  // The field held no line break before: the first one before the cursor came with the pasted text.
  size_t cut = 0;
  while (cut < Caret && Text[cut] != Char('\r') && Text[cut] != Char('\n')) ++cut;
  if (cut < Caret) {
    Text.erase(cut, Caret - cut);
    Caret = cut;
  }
  for (size_t i = Text.size(); i-- > 0;) {
    if (static_cast<unsigned>(Text[i]) >= 0x20) continue;
    Text.erase(i, 1);
    if (i < Caret) --Caret;
  }
}

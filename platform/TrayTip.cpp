// The tray tooltip cut to a shell's limit, counted in UTF-16 code units.
#include "platform/TrayTip.h"

#include <algorithm>

#include "support/Utf16.h"

namespace {
constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kEllipsis = "...";

// UTF-16 code units of Text; a byte that starts no UTF-8 sequence counts as one.
size_t Utf16Units(std::string_view Text)
{
  size_t units = 0;
  ForEachCodePoint(Text, U'?', [&units](char32_t CodePoint) { units += CodePoint > 0xFFFF ? 2 : 1; });
  return units;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The longest part of Line before one of its blanks that fits in Room units with the ellipsis; empty if none.
std::string_view CutBetweenWords(std::string_view Line, size_t Room)
{
  if (Room < kEllipsis.size()) return {};
  const size_t fits = TruncateToUtf16Units(Line, Room - kEllipsis.size()).size();
  // A blank just past what fits still ends a whole word.
  for (size_t end = std::min(fits, Line.size() - 1); end > 0; --end) {
    if (!IsBlank(Line[end])) continue;
    size_t keep = end;
    while (keep > 0 && IsBlank(Line[keep - 1])) --keep;
    if (keep > 0) return Line.substr(0, keep);
  }
  return {};
}
}  // namespace

std::string FitTrayTip(std::string_view Hint, size_t MaxUtf16)
{
  std::string tip;
  size_t used = 0;
  for (size_t start = 0;;) {
    const size_t end = Hint.find(kLineBreak, start);
    const std::string_view line = Hint.substr(start, end == std::string_view::npos ? end : end - start);
    // Every line above this one is in the tip: a line break goes first.
    const std::string_view before = start == 0 ? std::string_view() : kLineBreak;
    const size_t units = Utf16Units(line);
    if (used + before.size() + units > MaxUtf16) {
      const size_t room = MaxUtf16 - std::min(MaxUtf16, used + before.size());
      const std::string_view cut = CutBetweenWords(line, room);
      if (!cut.empty()) tip.append(before).append(cut).append(kEllipsis);
      return tip;
    }
    tip.append(before).append(line);
    used += before.size() + units;
    if (end == std::string_view::npos) return tip;
    start = end + kLineBreak.size();
  }
}

// The date and time formats in force, formatting by pictures, and strftime formats turned into pictures.
#include "support/Locale.h"

#include <stdexcept>
#include <string_view>

namespace {
// Built on first use with the defaults of TLocaleFormats, so a read before the first set gets
// those. CurrentLocaleFormats hands out a reference to this one object, so a later set also
// changes what a kept reference shows.
TLocaleFormats& Current()
{
  static TLocaleFormats formats;
  return formats;
}

// Width counts digits only and the sign comes on top: -5 at width 2 gives "-05". A number with
// more digits than Width is not cut.
std::string Padded(long long Value, size_t Width)
{
  const bool negative = Value < 0;
  std::string digits = std::to_string(negative ? -Value : Value);
  if (digits.size() < Width) digits.insert(0, Width - digits.size(), '0');
  return negative ? "-" + digits : digits;
}

// At must lie inside Picture. The result is at least 1, which keeps the callers' loops moving
// forward.
size_t RunLength(std::string_view Picture, size_t At)
{
  size_t n = 1;
  while (At + n < Picture.size() && Picture[At + n] == Picture[At]) ++n;
  return n;
}

// Copies a quoted literal ('' is one quote) and returns the index after it.
size_t CopyQuoted(std::string_view Picture, size_t At, std::string& Out)
{
  size_t i = At + 1;
  while (i < Picture.size()) {
    if (Picture[i] == '\'') {
      // The doubled quote has to be tested before the closing one, since both begin alike:
      // 'o''clock' gives o'clock.
      if (i + 1 < Picture.size() && Picture[i + 1] == '\'') {
        Out += '\'';
        i += 2;
        continue;
      }
      return i + 1;
    }
    Out += Picture[i++];
  }
  throw std::invalid_argument("unterminated quote in picture");
}
}  // namespace

const TLocaleFormats& CurrentLocaleFormats() { return Current(); }

void SetCurrentLocaleFormats(TLocaleFormats Formats) { Current() = std::move(Formats); }

std::string FormatDatePicture(const std::string& Picture, const TLocaleFormats& Names, long long Year, int Month,
                              int Day, int WeekDay)
{
  // Month and WeekDay index the name arrays below, so their ranges must hold before any lookup.
  // Day is checked against 31 whatever the month.
  if (Month < 1 || Month > 12 || Day < 1 || Day > 31 || WeekDay < 0 || WeekDay > 6)
    throw std::invalid_argument("date out of range");
  std::string out;
  for (size_t i = 0; i < Picture.size();) {
    const char c = Picture[i];
    if (c == '\'') {
      i = CopyQuoted(Picture, i, out);
      continue;
    }
    // The length of the run selects the form. With the default names, Sunday the 5th is 5 for d,
    // 05 for dd, Sun for ddd and Sunday for dddd or longer.
    const size_t n = RunLength(Picture, i);
    switch (c) {
      case 'd':
        if (n == 1) out += std::to_string(Day);
        else if (n == 2) out += Padded(Day, 2);
        else if (n == 3) out += Names.ShortDayNames[static_cast<size_t>(WeekDay)];
        else out += Names.DayNames[static_cast<size_t>(WeekDay)];
        break;
      case 'M':
        if (n == 1) out += std::to_string(Month);
        else if (n == 2) out += Padded(Month, 2);
        else if (n == 3) out += Names.ShortMonthNames[static_cast<size_t>(Month - 1)];
        else out += Names.MonthNames[static_cast<size_t>(Month - 1)];
        break;
      case 'y':
        // The run length doubles as the width: 2005 gives 5 for y and 05 for yy, while three or
        // more letters give the full 2005.
        if (n <= 2) out += Padded(Year % 100, n);
        else out += Padded(Year, 4);  // years past 9999 simply get more digits
        break;
      case 'g':  // era: the proleptic calendar has only one we show
        break;
      default:
        // Separators and letters that name no date field are copied as they stand, the whole run
        // at once.
        out.append(n, c);
        break;
    }
    i += n;
  }
  return out;
}

std::string FormatTimePicture(const std::string& Picture, const TLocaleFormats& Names, int Hour, int Minute,
                              int Second)
{
  if (Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59)
    throw std::invalid_argument("time out of range");
  // Midnight and noon both show as 12 on the 12-hour clock, and 13 becomes 1.
  const int hour12 = Hour % 12 == 0 ? 12 : Hour % 12;
  const std::string& designator = Hour < 12 ? Names.AmDesignator : Names.PmDesignator;
  std::string out;
  for (size_t i = 0; i < Picture.size();) {
    const char c = Picture[i];
    if (c == '\'') {
      i = CopyQuoted(Picture, i, out);
      continue;
    }
    const size_t n = RunLength(Picture, i);
    switch (c) {
      // Here and in the cases below, runs longer than two act like two.
      case 'H': out += n == 1 ? std::to_string(Hour) : Padded(Hour, 2); break;
      case 'h': out += n == 1 ? std::to_string(hour12) : Padded(hour12, 2); break;
      case 'm': out += n == 1 ? std::to_string(Minute) : Padded(Minute, 2); break;
      case 's': out += n == 1 ? std::to_string(Second) : Padded(Second, 2); break;
      // substr(0, 1) is also valid on an empty designator and then adds nothing.
      case 't': out += n == 1 ? designator.substr(0, 1) : designator; break;
      default: out.append(n, c); break;
    }
    i += n;
  }
  return out;
}

// One pass over the format: ordinary characters gather in literal, and each field flushes them
// first, so the order is kept. "%d.%m.%Y" becomes "dd.MM.yyyy".
std::string PictureFromStrftime(const std::string& Format)
{
  std::string out;
  std::string literal;
  auto flushLiteral = [&] {
    if (literal.empty()) return;
    // A bare letter would be read as a picture field and a bare quote would open a literal, so
    // text holding either is quoted as a whole: " de " becomes "' de '". Separators such as ":"
    // stay bare, which lets ShortTimeFromLongTime drop them.
    bool plain = true;
    for (char ch : literal)
      if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '\'') plain = false;
    if (plain) {
      out += literal;
    } else {
      out += '\'';
      for (char ch : literal) out += ch == '\'' ? std::string("''") : std::string(1, ch);
      out += '\'';
    }
    literal.clear();
  };
  auto field = [&](const char* Picture) {
    flushLiteral();
    out += Picture;
  };
  for (size_t i = 0; i < Format.size(); ++i) {
    // A % at the very end has no conversion after it and is kept as text.
    if (Format[i] != '%' || i + 1 == Format.size()) {
      literal += Format[i];
      continue;
    }
    char spec = Format[++i];
    // Flags and modifiers that do not change which field is shown.
    while ((spec == 'E' || spec == 'O' || spec == '-' || spec == '_' || spec == '0' || spec == '^' || spec == '#') &&
           i + 1 < Format.size()) {
      // Only a '-' directly before the letter selects the unpadded picture: "%-d" gives "d", "%Ed"
      // gives "dd". Setting spec to 0 marks the field as written, so the switch below adds nothing
      // more.
      const bool unpadded = spec == '-';
      spec = Format[++i];
      if (unpadded && spec == 'd') { field("d"); spec = 0; break; }
      if (unpadded && spec == 'm') { field("M"); spec = 0; break; }
      if (unpadded && spec == 'H') { field("H"); spec = 0; break; }
      if (unpadded && spec == 'I') { field("h"); spec = 0; break; }
    }
    switch (spec) {
      case 0: break;
      case 'd': field("dd"); break;
      case 'e': field("d"); break;
      case 'm': field("MM"); break;
      case 'b': case 'h': field("MMM"); break;
      case 'B': field("MMMM"); break;
      case 'a': field("ddd"); break;
      case 'A': field("dddd"); break;
      case 'y': field("yy"); break;
      case 'Y': case 'C': field("yyyy"); break;
      case 'H': field("HH"); break;
      case 'k': field("H"); break;
      case 'I': field("hh"); break;
      case 'l': field("h"); break;
      case 'M': field("mm"); break;
      case 'S': field("ss"); break;
      case 'p': case 'P': field("tt"); break;
      case 'D': field("MM/dd/yy"); break;
      case 'F': field("yyyy-MM-dd"); break;
      case 'T': field("HH:mm:ss"); break;
      case 'R': field("HH:mm"); break;
      case 'r': field("hh:mm:ss tt"); break;
      case 'Z': case 'z': break;  // stamps carry no zone
      case '%': literal += '%'; break;
      case 'n': case 't': literal += ' '; break;
      // Other conversions are dropped without a flush, so the text on both sides of them joins
      // into one literal.
      default: break;
    }
  }
  // Text after the last field is still waiting in literal. It must reach out before the trimming:
  // "%H:%M:%S %Z" leaves "HH:mm:ss " here, which then loses its blank.
  flushLiteral();
  // Drop blanks left behind by a dropped zone field.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// In "HH:mm:ss tt" keep is 5 after "HH:mm" and the second colon makes out 6 long. The first s cuts
// it back to 5, the other s is skipped and " tt" follows, giving "HH:mm tt".
std::string ShortTimeFromLongTime(const std::string& Picture)
{
  std::string out;
  size_t keep = 0;  // out's length after the last piece that is not a separator
  bool quoted = false;
  for (size_t i = 0; i < Picture.size(); ++i) {
    const char c = Picture[i];
    // A doubled quote toggles twice and leaves the state as it was. An s inside quotes is text and
    // stays.
    if (c == '\'') quoted = !quoted;
    if (!quoted && (c == 's' || c == 'S')) {
      // The seconds and the separator that led to them go; what follows stays.
      out.resize(keep);
      while (i + 1 < Picture.size() && (Picture[i + 1] == 's' || Picture[i + 1] == 'S')) ++i;
      continue;
    }
    out += c;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // The closing quote has already cleared quoted, so it is tested on its own; without that, a
    // cut at the seconds could remove it and leave the literal open.
    if (quoted || c == '\'' || letter) keep = out.size();
  }
  return out;
}

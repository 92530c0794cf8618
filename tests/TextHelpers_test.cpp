#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "app/MainUnit.h"
#include "support/AsciiText.h"
#include "support/IffHelpers.h"
#include "support/Locale.h"
#include "support/LogUtil.h"
#include "support/TerminalText.h"
#include "support/TempDir.h"

namespace {

// Gives time stamps a known look whatever the machine's locale is. A test body may replace the
// formats without cleaning up, since TearDown puts default ones back.
class FixedLocale : public ::testing::Test {
 protected:
  void SetUp() override
  {
    TLocaleFormats f;
    f.ShortDate = "dd.MM.yyyy";
    f.LongTime = "HH:mm:ss";
    SetCurrentLocaleFormats(f);
  }
  void TearDown() override { SetCurrentLocaleFormats(TLocaleFormats{}); }
};

TEST(DayNumbers, KnownDatesMapBothWays)
{
  // Day 1 is 1 January of year 1, so 31 December of that year, which has 365 days, is day 365.
  // Each row is checked in both directions.
  struct Case {
    int64_t Year;
    int Month, Day;
    int64_t DayNumber;
  } cases[] = {
      {.Year = 1, .Month = 1, .Day = 1, .DayNumber = 1},
      {.Year = 1899, .Month = 12, .Day = 30, .DayNumber = 693'594},
      {.Year = 2024, .Month = 12, .Day = 14, .DayNumber = 739'234},
      {.Year = 2000, .Month = 2, .Day = 29, .DayNumber = 730'179},
      {.Year = 9999, .Month = 12, .Day = 31, .DayNumber = 3'652'059},
      {.Year = 1, .Month = 12, .Day = 31, .DayNumber = 365},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Year << "-" << c.Month << "-" << c.Day);
    EXPECT_EQ(DayNumberFromCivil(c.Year, c.Month, c.Day), c.DayNumber);
    const TCivilDate d = CivilFromDayNumber(c.DayNumber);
    EXPECT_EQ(d.Year, c.Year);
    EXPECT_EQ(d.Month, c.Month);
    EXPECT_EQ(d.Day, c.Day);
  }
}

TEST(DayNumbers, EveryDayOfFourCenturiesRoundTrips)
{
  // 400 Gregorian years have 400 * 365 + 97 = 146'097 days, so the loop runs through nearly two
  // full leap-year cycles. ASSERT stops at the first mismatch instead of reporting one for each
  // later day.
  for (int64_t n = 1; n < 146'097 * 2; ++n) {
    const TCivilDate d = CivilFromDayNumber(n);
    ASSERT_EQ(DayNumberFromCivil(d.Year, d.Month, d.Day), n);
  }
}

TEST_F(FixedLocale, TimeStampToTextFollowsTheStampRules)
{
  struct Case {
    const char* Name;
    // Milliseconds since midnight, then the day number: 49'500'000 ms are 13 h 45 min. A time
    // outside 0 to 86'399'999 or a date below 1 makes the whole text empty, and milliseconds are
    // cut off, not rounded.
    TTimeStamp Stamp;
    const char* Text;
  } cases[] = {
      {"zero stamp", {0, 0}, ""},
      {"afternoon", {49'500'000, 739'234}, "14.12.2024 13:45:00"},
      {"midnight shows the date alone", {0, 739'234}, "14.12.2024"},
      {"one millisecond after midnight", {1, 739'234}, "14.12.2024 00:00:00"},
      {"last millisecond of the day", {86'399'999, 739'234}, "14.12.2024 23:59:59"},
      {"time of a whole day is not carried over", {86'400'000, 739'234}, ""},
      {"negative time", {-1, 739'234}, ""},
      {"date zero", {1000, 0}, ""},
      {"negative date", {1000, -5}, ""},
      {"first day of year 1", {0, 1}, "01.01.0001"},
      {"last day of 9999", {0, 3'652'059}, "31.12.9999"},
      {"past 9999", {0, 3'652'060}, "01.01.10000"},
      {"largest day number", {0, std::numeric_limits<int32_t>::max()}, "11.07.5879611"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TimeStampToText(c.Stamp), c.Text);
    // The two functions must agree: a stamp counts as unset exactly when it has no text to show.
    EXPECT_EQ(IsTimeStampUnset(c.Stamp), std::string(c.Text).empty());
  }
}

TEST_F(FixedLocale, UnformattablePictureGivesEmptyText)
{
  TLocaleFormats f;
  f.ShortDate = "dd.MM.'yyyy";  // unterminated quote
  // The same stamp shows as 14.12.2024 13:45:00 under the fixture's formats, so the empty text
  // here comes from the picture alone, and the stamp then counts as unset too.
  SetCurrentLocaleFormats(f);
  EXPECT_EQ(TimeStampToText({49'500'000, 739'234}), "");
  EXPECT_TRUE(IsTimeStampUnset({49'500'000, 739'234}));
}

TEST(Pictures, FormatsOfCommonLocales)
{
  TLocaleFormats names;
  struct Case {
    const char* Date;
    const char* Time;
    const char* Text;  // for 14 December 2024 (a Saturday), 13:05:09
  } cases[] = {
      {"M/d/yyyy", "h:mm:ss tt", "12/14/2024 1:05:09 PM"},
      {"yyyy-MM-dd", "HH:mm:ss", "2024-12-14 13:05:09"},
      {"dddd, d MMMM yy", "H'h'mm", "Saturday, 14 December 24 13h05"},
      {"ddd d MMM", "hh t", "Sat 14 Dec 01 P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Date);
    // The weekday is handed in, as 6 for Saturday. Hour 13 gives 1 for h, 01 for hh and 13 for H,
    // and quoted text such as 'h' is copied.
    EXPECT_EQ(FormatDatePicture(c.Date, names, 2024, 12, 14, 6) + " " + FormatTimePicture(c.Time, names, 13, 5, 9),
              c.Text);
  }
}

TEST(Pictures, FromStrftimeFormats)
{
  struct Case {
    const char* Strftime;
    // A literal letter is quoted in the picture, or the h of %Hh%M would read as an hour. %Z has
    // no counterpart and goes together with the blank before it.
    const char* Picture;
  } cases[] = {
      {"%m/%d/%y", "MM/dd/yy"},       {"%d.%m.%Y", "dd.MM.yyyy"}, {"%Y-%m-%d", "yyyy-MM-dd"},
      {"%H:%M:%S", "HH:mm:ss"},       {"%I:%M:%S %p", "hh:mm:ss tt"}, {"%T", "HH:mm:ss"},
      {"%H:%M:%S %Z", "HH:mm:ss"},    {"%e/%m/%Y", "d/MM/yyyy"},  {"%Hh%M", "HH'h'mm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Strftime);
    EXPECT_EQ(PictureFromStrftime(c.Strftime), c.Picture);
  }
}

TEST(Pictures, ShortTimeDropsTheSecondsAndTheirSeparator)
{
  struct Case {
    const char* LongTime;
    // The separator before the seconds goes with them, whichever character it is; a picture
    // without seconds stays as it is.
    const char* ShortTime;
  } cases[] = {
      {"HH:mm:ss", "HH:mm"},     {"hh:mm:ss tt", "hh:mm tt"}, {"H.mm.ss", "H.mm"},
      {"tt h:mm:ss", "tt h:mm"}, {"H'h'mm", "H'h'mm"},        {"HH:mm:s 'Uhr'", "HH:mm 'Uhr'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.LongTime);
    EXPECT_EQ(ShortTimeFromLongTime(c.LongTime), c.ShortTime);
  }
}

TEST(TextHelpers, IfEmptyAndIff)
{
  EXPECT_EQ(IfEmpty("", "Unknown"), "Unknown");
  EXPECT_EQ(IfEmpty(" ", "Unknown"), " ");
  EXPECT_EQ(IfEmpty("", ""), "");
  EXPECT_EQ(IfEmpty("x", "Unknown"), "x");
  EXPECT_EQ(IfEmpty(TimeStampToText({}), "Unknown"), "Unknown");
  EXPECT_EQ(Iff(true, "Enabled", "Disabled"), "Enabled");
  EXPECT_EQ(Iff(false, "Enabled", "Disabled"), "Disabled");
}

TEST(TextHelpers, LogAcceptsAnything)
{
  TTempDir dir;
  const std::filesystem::path log = dir.Path() / "TavikDNSUpdater.log";
  SetLogFile(log);
  Log("");
  // The explicit length keeps the NUL, at which a plain literal would end.
  Log(std::string("a\0b", 3));
  Log(std::string(1 << 20, 'x'));  // last: past the bound the next line would start a new file
  SetLogFile({});
  std::ifstream in(log, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // Windows ends lines with CR LF
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 3u) << "every line, however empty or long, and no more";
  EXPECT_EQ(lines[0].size(), 20u) << "an empty line is its time stamp alone";
  EXPECT_EQ(lines[1].substr(20), "a\\x00b") << "a NUL neither ends nor hides the line";
  EXPECT_EQ(lines[2].size(), 20u + (1u << 20)) << "a long line is written whole";
}

TEST(TextHelpers, IndexOfByte)
{
  EXPECT_EQ(IndexOfByte(Intervals, 5), 0);
  EXPECT_EQ(IndexOfByte(Intervals, 240), 6);
  EXPECT_EQ(IndexOfByte(Intervals, 45), -1);
  EXPECT_EQ(IndexOfByte(Intervals, -1), -1);
  EXPECT_EQ(IndexOfByte(Intervals, 5 + 256), -1);  // compared whole, not as a byte
  EXPECT_EQ(IndexOfByte({}, 5), -1);
}

TEST(TextHelpers, BlanksAndControlsAreTrimmedAsDifferentSets)
{
  struct Case {
    const char* Name;
    // Literals are split after a hex escape because a and b are hex digits and would be read as
    // part of it. Blanks are space and tab; controls are the characters from NUL up to and
    // including space, so DEL and the bytes of a no-break space stay.
    std::string Text;
    std::string Blanks;
    std::string Controls;
  } cases[] = {
      {"space and tab", " \ta b\t ", "a b", "a b"},
      {"CR and LF", "\r\nab\r\n", "\r\nab\r\n", "ab"},
      {"vertical tab and form feed", "\v\fab\f\v", "\v\fab\f\v", "ab"},
      {"NUL and other controls", std::string("\0\x01" "ab\x1F\0", 6), std::string("\0\x01" "ab\x1F\0", 6), "ab"},
      {"DEL stays", "\x7F" "ab\x7F", "\x7F" "ab\x7F", "\x7F" "ab\x7F"},
      {"no-break space stays", "\xC2\xA0" "ab\xC2\xA0", "\xC2\xA0" "ab\xC2\xA0", "\xC2\xA0" "ab\xC2\xA0"},
      {"blank inside a control run", "\r \rab", "\r \rab", "ab"},
      {"nothing but blanks", " \t ", "", ""},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TrimBlanks(c.Text), c.Blanks);
    EXPECT_EQ(TrimControls(c.Text), c.Controls);
  }
}

TEST(TextHelpers, EqualsNoCaseFoldsAsciiLettersOnly)
{
  struct Case {
    const char* Name;
    std::string A;
    std::string B;
    // The case bit is 0x20: the at sign is 0x40 and the backquote 0x60, so code that merely
    // ignored that bit would call them equal.
    bool Equal;
  } cases[] = {
      {"letters of either case", "Content-Length", "content-LENGTH", true},
      {"same text", "utf-8", "utf-8", true},
      {"empty", "", "", true},
      {"prefix", "chunked", "chunk", false},
      {"symbols a case bit apart", "@[\\]^", "`{|}~", false},
      {"bytes a case bit apart beyond ASCII", "\xC4", "\xE4", false},
      {"non-ASCII letters not folded", "\xC3\x84", "\xC3\xA4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(EqualsNoCase(c.A, c.B), c.Equal);
    EXPECT_EQ(EqualsNoCase(c.B, c.A), c.Equal);
  }
}

TEST(TextHelpers, TerminalTextWritesOutEveryControlCharacterButTheLineFeed)
{
  struct Case {
    const char* Name;
    std::string Text;
    std::string Shown;
  } cases[] = {
      {"plain text and line feeds", "New IPv4: 203.0.113.7\nNo update\n", "New IPv4: 203.0.113.7\nNo update\n"},
      {"UTF-8 beyond C1", "b\xC3\xBC" "cher \xC2\xA0\xF0\x9F\x98\x80", "b\xC3\xBC" "cher \xC2\xA0\xF0\x9F\x98\x80"},
      {"an OSC and a CSI sequence", "1.2.3.4\x1B]0;PWNED\x07\x1B[31mRED", "1.2.3.4\\x1B]0;PWNED\\x07\\x1B[31mRED"},
      {"NUL, tab, CR and DEL", std::string("a\0\t\r\x7F", 5), "a\\x00\\x09\\x0D\\x7F"},
      {"C1 as UTF-8", "\xC2\x9B" "2J\xC2\x80", "\\xC2\\x9B" "2J\\xC2\\x80"},
      {"a bare C1 byte", "\x9B" "2J", "\\x9B" "2J"},
      {"bytes that start no UTF-8", "\xC0\xAF\xFF\xE2\x82", "\\xC0\\xAF\\xFF\\xE2\\x82"},
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalText(c.Text), c.Shown) << c.Name;
}

TEST(TimeStamps, NowIsAValidStamp)
{
  const TTimeStamp now = NowAsTimeStamp();
  // 739'234 is 14 December 2024, so the test needs a clock set later than that day.
  EXPECT_GT(now.Date, 739'234);
  EXPECT_GE(now.Time, 0);
  EXPECT_LT(now.Time, kMSecsPerDay);
}

}  // namespace

/*
 * Compares the program's own date and time formatting with that of Windows, under the formats the
 * current user has set. The pictures are read once; then each moment is formatted both ways, and
 * Narrow turns the Windows text into a form that can be compared. No expected text is written out,
 * because it depends on the user's settings.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "support/Locale.h"
#include "support/WinText.h"

namespace {

// The user's formats read as pictures give the same text Windows itself formats.
TEST(LocaleWin32, PicturesFormatAsWindowsDoes)
{
  // DayOfWeek counts from Sunday as 0, so Saturday 14 December 2024 is 6.
  struct Case {
    const char* Name;
    WORD Year, Month, Day, DayOfWeek, Hour, Minute, Second;
  } cases[] = {
      {.Name = "afternoon",
       .Year = 2024, .Month = 12, .Day = 14, .DayOfWeek = 6,
       .Hour = 13, .Minute = 45, .Second = 0},
      {.Name = "morning, one-digit fields",
       .Year = 2001, .Month = 2, .Day = 3, .DayOfWeek = 6,
       .Hour = 4, .Minute = 5, .Second = 6},
      {.Name = "last second of the year",
       .Year = 1999, .Month = 12, .Day = 31, .DayOfWeek = 5,
       .Hour = 23, .Minute = 59, .Second = 59},
      {.Name = "first day of year 1601",
       .Year = 1601, .Month = 1, .Day = 1, .DayOfWeek = 1,
       .Hour = 0, .Minute = 0, .Second = 1},
  };
  const TLocaleFormats formats = ReadUserLocaleFormats();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // SYSTEMTIME holds the weekday between month and day, so the order here differs from Case.
    SYSTEMTIME t{c.Year, c.Month, c.DayOfWeek, c.Day, c.Hour, c.Minute, c.Second, 0};
    wchar_t date[128], time[128];
    ASSERT_GT(GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, date, 128, nullptr), 0);
    // Without a picture and flags this gives the long time, hence the comparison with LongTime.
    ASSERT_GT(GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &t, nullptr, time, 128), 0);
    EXPECT_EQ(FormatDatePicture(formats.ShortDate, formats, c.Year, c.Month, c.Day, c.DayOfWeek), Narrow(date));
    EXPECT_EQ(FormatTimePicture(formats.LongTime, formats, c.Hour, c.Minute, c.Second), Narrow(time));
    // The short time has no flag of its own: Windows formats it from its picture.
    wchar_t shortPicture[80], shortTime[128];
    ASSERT_GT(GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SSHORTTIME, shortPicture, 80), 0);
    ASSERT_GT(GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &t, shortPicture, shortTime, 128), 0);
    EXPECT_EQ(FormatTimePicture(formats.ShortTime, formats, c.Hour, c.Minute, c.Second), Narrow(shortTime));
  }
}

}  // namespace

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "support/Locale.h"
#include "support/WinText.h"

namespace {

// The user's formats read as pictures give the same text Windows itself formats.
TEST(LocaleWin32, PicturesFormatAsWindowsDoes)
{
  struct Case {
    const char* Name;
    WORD Year, Month, Day, DayOfWeek, Hour, Minute, Second;
  } cases[] = {
      {"afternoon", 2024, 12, 14, 6, 13, 45, 0},
      {"morning, one-digit fields", 2001, 2, 3, 6, 4, 5, 6},
      {"last second of the year", 1999, 12, 31, 5, 23, 59, 59},
      {"first day of year 1601", 1601, 1, 1, 1, 0, 0, 1},
  };
  const TLocaleFormats formats = ReadUserLocaleFormats();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SYSTEMTIME t{c.Year, c.Month, c.DayOfWeek, c.Day, c.Hour, c.Minute, c.Second, 0};
    wchar_t date[128], time[128];
    ASSERT_GT(GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, date, 128, nullptr), 0);
    ASSERT_GT(GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &t, nullptr, time, 128), 0);
    EXPECT_EQ(FormatDatePicture(formats.ShortDate, formats, c.Year, c.Month, c.Day, c.DayOfWeek), Narrow(date));
    EXPECT_EQ(FormatTimePicture(formats.LongTime, formats, c.Hour, c.Minute, c.Second), Narrow(time));
  }
}

}  // namespace

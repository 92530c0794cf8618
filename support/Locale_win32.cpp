// The user's date and time formats on Windows, from the regional settings.
#include "support/Locale.h"

#include <windows.h>

#include "support/WinText.h"

namespace {
// One value of the user's regional settings; empty when Windows gives none.
std::string Info(LCTYPE Type)
{
  // The size passed below counts wide characters including the terminating null. A value that does
  // not fit makes the call return 0 and so reads as empty.
  wchar_t buffer[128];
  const int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, Type, buffer, 128);
  // The length includes the terminating null: 0 is a failure and 1 an empty value. Otherwise
  // length - 1 keeps the null out of the text.
  if (length <= 1) return {};
  return Narrow(std::wstring_view(buffer, static_cast<size_t>(length - 1)));
}

// Overwrites Field only when Windows gives a value, so each setting falls back by itself to its
// default in TLocaleFormats.
void Take(std::string& Field, LCTYPE Type)
{
  std::string value = Info(Type);
  if (!value.empty()) Field = std::move(value);
}
}  // namespace

TLocaleFormats ReadUserLocaleFormats()
{
  TLocaleFormats f;
  // Windows already stores these formats as pictures, and has a short time of its own, so neither
  // PictureFromStrftime nor ShortTimeFromLongTime is needed here.
  Take(f.ShortDate, LOCALE_SSHORTDATE);
  Take(f.LongTime, LOCALE_STIMEFORMAT);
  Take(f.ShortTime, LOCALE_SSHORTTIME);
  const LCTYPE months[12] = {LOCALE_SMONTHNAME1, LOCALE_SMONTHNAME2,  LOCALE_SMONTHNAME3,  LOCALE_SMONTHNAME4,
                             LOCALE_SMONTHNAME5, LOCALE_SMONTHNAME6,  LOCALE_SMONTHNAME7,  LOCALE_SMONTHNAME8,
                             LOCALE_SMONTHNAME9, LOCALE_SMONTHNAME10, LOCALE_SMONTHNAME11, LOCALE_SMONTHNAME12};
  const LCTYPE abMonths[12] = {
      LOCALE_SABBREVMONTHNAME1, LOCALE_SABBREVMONTHNAME2,  LOCALE_SABBREVMONTHNAME3,  LOCALE_SABBREVMONTHNAME4,
      LOCALE_SABBREVMONTHNAME5, LOCALE_SABBREVMONTHNAME6,  LOCALE_SABBREVMONTHNAME7,  LOCALE_SABBREVMONTHNAME8,
      LOCALE_SABBREVMONTHNAME9, LOCALE_SABBREVMONTHNAME10, LOCALE_SABBREVMONTHNAME11, LOCALE_SABBREVMONTHNAME12};
  // Windows counts the week from Monday (DAYNAME1); the pictures count from Sunday.
  const LCTYPE days[7] = {LOCALE_SDAYNAME7, LOCALE_SDAYNAME1, LOCALE_SDAYNAME2, LOCALE_SDAYNAME3,
                          LOCALE_SDAYNAME4, LOCALE_SDAYNAME5, LOCALE_SDAYNAME6};
  // Shifted like days, with Sunday first: one loop fills both sets of names by the same index, so
  // the two arrays must keep the same order.
  const LCTYPE abDays[7] = {LOCALE_SABBREVDAYNAME7, LOCALE_SABBREVDAYNAME1, LOCALE_SABBREVDAYNAME2,
                            LOCALE_SABBREVDAYNAME3, LOCALE_SABBREVDAYNAME4, LOCALE_SABBREVDAYNAME5,
                            LOCALE_SABBREVDAYNAME6};
  for (size_t i = 0; i < 12; ++i) {
    // Index 0 is January, matching the Month - 1 lookup in FormatDatePicture.
    Take(f.MonthNames[i], months[i]);
    Take(f.ShortMonthNames[i], abMonths[i]);
  }
  for (size_t i = 0; i < 7; ++i) {
    Take(f.DayNames[i], days[i]);
    Take(f.ShortDayNames[i], abDays[i]);
  }
  // S1159 is the designator before noon and S2359 the one after it. Where the user's settings
  // leave them empty, AM and PM stay.
  Take(f.AmDesignator, LOCALE_S1159);
  Take(f.PmDesignator, LOCALE_S2359);
  return f;
}

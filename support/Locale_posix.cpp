// The user's date and time formats on Linux, from LC_TIME through nl_langinfo.
#include "support/Locale.h"

#include <langinfo.h>

namespace {
// The copy is made at once because a later nl_langinfo or setlocale call may overwrite the
// returned text.
std::string Info(nl_item Item) { return nl_langinfo(Item); }
}  // namespace

TLocaleFormats ReadUserLocaleFormats()
{
  TLocaleFormats f;
  const std::string date = Info(D_FMT);
  const std::string time = Info(T_FMT);
  // An empty answer leaves the default from TLocaleFormats in place.
  if (!date.empty()) f.ShortDate = PictureFromStrftime(date);
  if (!time.empty()) f.LongTime = PictureFromStrftime(time);
  // POSIX names no short time format: the long one without its seconds.
  f.ShortTime = ShortTimeFromLongTime(f.LongTime);
  const nl_item months[12] = {MON_1, MON_2, MON_3, MON_4, MON_5, MON_6, MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
  const nl_item abmonths[12] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4,  ABMON_5,  ABMON_6,
                                ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
  // DAY_1 is Sunday in POSIX, which matches WeekDay 0 in FormatDatePicture, so the order needs no
  // shift.
  const nl_item days[7] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
  const nl_item abdays[7] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7};
  for (size_t i = 0; i < 12; ++i) {
    f.MonthNames[i] = Info(months[i]);
    f.ShortMonthNames[i] = Info(abmonths[i]);
  }
  for (size_t i = 0; i < 7; ++i) {
    f.DayNames[i] = Info(days[i]);
    f.ShortDayNames[i] = Info(abdays[i]);
  }
  const std::string am = Info(AM_STR), pm = Info(PM_STR);
  // Locales with a 24-hour clock may have no designators; AM and PM then stay.
  if (!am.empty()) f.AmDesignator = am;
  if (!pm.empty()) f.PmDesignator = pm;
  return f;
}

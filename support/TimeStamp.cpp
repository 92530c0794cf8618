// Calendar arithmetic for the stamps: day numbers, dates, times of day, and now as a stamp.
#include "support/TimeStamp.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace {
// Days from 0000-03-01 based era arithmetic (Howard Hinnant's civil algorithms).
int64_t DaysFromCivilEpoch(int64_t y, unsigned m, unsigned d)
{
  // January and February count as the end of the year before, so a leap day always falls on the
  // last day of the counted year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March: 1 March gives 0 and 1 January gives (153 * 10 + 2) / 5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe);
}
// DaysFromCivilEpoch(1, 1, 1) is 306; day 1 is that date.
constexpr int64_t kEpochShift = 305;
}  // namespace

int64_t DayNumberFromCivil(int64_t Year, int Month, int Day)
{
  return DaysFromCivilEpoch(Year, static_cast<unsigned>(Month), static_cast<unsigned>(Day)) - kEpochShift;
}

TCivilDate CivilFromDayNumber(int64_t DayNumber)
{
  const int64_t z = DayNumber + kEpochShift;
  // Division truncates toward zero, so a negative z is lowered first to land in the era below.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365; the era's last day, 146096, gives 145999 / 365
  // = 399, not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // Undoes the March start of the year: day 1 has z = 306, so mp is 10, m is 1 and year 0 becomes
  // year 1.
  return TCivilDate{y + (m <= 2), static_cast<int>(m), static_cast<int>(d)};
}

TTimeOfDay TimeOfDayFromMSecs(int32_t MSecs)
{
  TTimeOfDay t;
  // The hour is not reduced modulo 24, so MSecs has to lie within one day.
  t.Hour = MSecs / 3'600'000;
  t.Minute = MSecs / 60'000 % 60;
  t.Second = MSecs / 1'000 % 60;
  t.MSec = MSecs % 1'000;
  return t;
}

TTimeStamp NowAsTimeStamp()
{
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &secs);
#else
  localtime_r(&secs, &local);
#endif
  TTimeStamp s;
  s.Date = static_cast<int32_t>(DayNumberFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
  // A leap second, reported as 60, is held at 59 so that Time stays below kMSecsPerDay.
  s.Time = static_cast<int32_t>(local.tm_hour * 3'600'000 + local.tm_min * 60'000 + std::min(local.tm_sec, 59) * 1'000 + ms % 1000);
  return s;
}

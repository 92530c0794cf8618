#pragma once
// Local date-and-time stamps and the calendar arithmetic behind them.
#include <cstdint>

// A local wall-clock date and time; no time zone. The zero stamp means never.
struct TTimeStamp {
  int32_t Time = 0;  // milliseconds since local midnight
  int32_t Date = 0;  // proleptic Gregorian day number, 1 January of year 1 is day 1
  friend bool operator==(const TTimeStamp&, const TTimeStamp&) = default;
};

inline constexpr int32_t kMSecsPerDay = 86'400'000;

struct TCivilDate {
  int64_t Year = 1;
  int Month = 1;  // 1..12
  int Day = 1;    // 1..31
};

// Day number of a proleptic Gregorian date (1 January of year 1 is day 1).
int64_t DayNumberFromCivil(int64_t Year, int Month, int Day);
// The date of a day number; valid for every int32 day number.
TCivilDate CivilFromDayNumber(int64_t DayNumber);

struct TTimeOfDay {
  int Hour = 0, Minute = 0, Second = 0, MSec = 0;
};
TTimeOfDay TimeOfDayFromMSecs(int32_t MSecs);

// The current local time as a stamp.
TTimeStamp NowAsTimeStamp();

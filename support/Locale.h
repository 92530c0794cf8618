#pragma once
// The user's date and time formats: read from the system, the ones in force, and formatting by their pictures.
#include <array>
#include <string>

// The user's short date and long time formats, as Windows-style pictures
// (d, dd, ddd, dddd, M, MM, MMM, MMMM, y, yy, yyyy, h, hh, H, HH, m, mm, s, ss,
// t, tt and 'quoted text'), with the locale's month and day names.
struct TLocaleFormats {
  std::string ShortDate = "dd.MM.yyyy";
  std::string LongTime = "HH:mm:ss";
  std::string ShortTime = "HH:mm";
  std::array<std::string, 12> MonthNames{"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
  std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 7> DayNames{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::string AmDesignator = "AM";
  std::string PmDesignator = "PM";
};

// Reads the current user's formats (on Linux from LC_TIME; call setlocale first).
TLocaleFormats ReadUserLocaleFormats();

// The formats in force; set at start and whenever the user's settings change.
const TLocaleFormats& CurrentLocaleFormats();
void SetCurrentLocaleFormats(TLocaleFormats Formats);

// Formats a date or a time of day by a picture; throws std::invalid_argument
// on a picture it cannot apply.
std::string FormatDatePicture(const std::string& Picture, const TLocaleFormats& Names, long long Year, int Month,
                              int Day, int WeekDay /* 0 = Sunday */);
std::string FormatTimePicture(const std::string& Picture, const TLocaleFormats& Names, int Hour, int Minute,
                              int Second);

// The time picture without its seconds and the separator before them ("hh:mm:ss tt" -> "hh:mm tt").
std::string ShortTimeFromLongTime(const std::string& Picture);

// Converts a POSIX strftime date or time format (as nl_langinfo gives it) to a picture.
std::string PictureFromStrftime(const std::string& Format);

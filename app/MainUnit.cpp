// The settings variables and the text helpers the form uses.
#include "app/MainUnit.h"

#include "support/Locale.h"

std::string Domain;
std::string Token;
// Stands for no choice: it is not in Intervals, so LoadControls selects no list item, and
// ResetTimer leaves the timer off.
int32_t UpdateInterval = -1;
bool UpdateNotificationsEnabled = false;
TTimeStamp LastUpdate;
bool UpdateOnNetworkChange = false;
bool RetryFailedUpdates = false;
uint64_t FirstRetryWaitMSecs = TUpdateSchedule::kFirstRetryMSecs;
bool UpdateIPv6 = false;
bool SessionEnding = false;

// Value is compared at full width, so 300 does not match the byte 44. In Intervals, 15 gives 2;
// LoadControls adds one for the "No update" item.
int IndexOfByte(std::span<const uint8_t> List, int64_t Value)
{
  for (size_t i = 0; i < List.size(); ++i)
    if (List[i] == Value) return static_cast<int>(i);
  return -1;
}

std::string IfEmpty(std::string_view Text, std::string_view Default)
{
  return std::string(Text.empty() ? Default : Text);
}

std::string TimeStampToText(const TTimeStamp& Stamp)
{
  // A stamp outside these ranges counts as unset and gives empty text.
  if (Stamp.Date < 1 || Stamp.Time < 0 || Stamp.Time >= kMSecsPerDay) return {};
  try {
    const TLocaleFormats& formats = CurrentLocaleFormats();
    const TCivilDate date = CivilFromDayNumber(Stamp.Date);
    // Day 7 gives 0, so Sunday is 0 and Saturday 6.
    const int weekDay = static_cast<int>(Stamp.Date % 7);  // day 1 (1 January 1) was a Monday
    std::string text = FormatDatePicture(formats.ShortDate, formats, date.Year, date.Month, date.Day, weekDay);
    // A stamp of exactly midnight shows the date alone.
    if (Stamp.Time != 0) {
      const TTimeOfDay t = TimeOfDayFromMSecs(Stamp.Time);
      text += ' ';
      text += FormatTimePicture(formats.LongTime, formats, t.Hour, t.Minute, t.Second);
    }
    return text;
  } catch (...) {
    return {};
  }
}

std::string ShortTimeText(const TTimeStamp& Stamp)
{
  try {
    const TLocaleFormats& formats = CurrentLocaleFormats();
    const TTimeOfDay t = TimeOfDayFromMSecs(Stamp.Time);
    return FormatTimePicture(formats.ShortTime, formats, t.Hour, t.Minute, t.Second);
  } catch (...) {
    return {};
  }
}

// Rests on the text, so a stamp whose formatting throws also counts as unset.
bool IsTimeStampUnset(const TTimeStamp& Stamp) { return TimeStampToText(Stamp).empty(); }

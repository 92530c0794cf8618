#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/TimeStamp.h"

// ---- Settings variables: main thread only --------------------------------
extern std::string Domain;
extern std::string Token;  // plain only in memory
extern int32_t UpdateInterval;  // minutes; 0 or less: no timed updates
extern bool UpdateNotificationsEnabled;
extern TTimeStamp LastUpdate;
// True while the desktop session is ending: closing needs no confirmation.
extern bool SessionEnding;

inline constexpr std::array<uint8_t, 7> Intervals{5, 10, 15, 30, 60, 120, 240};
inline constexpr char kApplicationTitle[] = "Tavik DNS Updater";

// Position of the first entry equal to Value, or -1.
int IndexOfByte(std::span<const uint8_t> List, int64_t Value);

// ---- Text helpers ----------------------------------------------------------
std::string IfEmpty(std::string_view Text, std::string_view Default);
// The stamp in the user's short date and long time formats; empty when unset.
std::string TimeStampToText(const TTimeStamp& Stamp);
bool IsTimeStampUnset(const TTimeStamp& Stamp);

#pragma once
// The program's log: the lines it takes, the file they go to, and that file's size limit.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "support/TimeStamp.h"

// Every step of interest passes one line here; it goes to the log file when one
// is set (SetLogFile), else nowhere. Safe on any thread; never fails.
void Log(std::string_view Line) noexcept;

// The log stays below this size: past it the file becomes ".1" (the ".1" before it ".2") and a new one starts.
inline constexpr unsigned long long kLogFileLimit = 256 * 1024;
// How often one line's text is written to the file within a minute; a line
// repeated right after itself within a minute is written once with its count.
inline constexpr unsigned kLogLinesPerMinute = 20;

// Where the log is kept: on Linux $XDG_STATE_HOME/TavikDNSUpdater/TavikDNSUpdater.log,
// on Windows TavikDNSUpdater.log beside the settings file.
std::filesystem::path LogFilePath(const std::filesystem::path& SettingsFile);

// From now on every line passed to Log is appended to Path too; an empty path stops that.
void SetLogFile(const std::filesystem::path& Path);
// The file set by SetLogFile; empty when there is none.
std::filesystem::path LogFile();

// The line as the file holds it: "YYYY-MM-DD HH:MM:SS Line", control characters
// written as \xNN so that no text can start a line of its own.
std::string LogFileLine(const TTimeStamp& Stamp, std::string_view Line);

// Appends Text to the log at Path: makes its folder (0700) and the file (0600) when
// missing, never writes through a link or into anything but the user's own file,
// and renames a file that reached kLogFileLimit to Path + ".1" first (the ".1" before it to ".2").
// False when nothing was written.
bool AppendToLogFile(const std::filesystem::path& Path, std::string_view Text) noexcept;

// Tests only: receive every line passed to Log; an empty function restores discarding.
void SetLogSinkForTests(std::function<void(std::string_view)> Sink);
// Tests only: the clock the file's lines are stamped and bounded by; an empty function restores the local clock.
void SetLogClockForTests(std::function<TTimeStamp()> Clock);

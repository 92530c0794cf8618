// The log: each line to the file set for it and to a test sink, and the line as the file holds it.
#include "support/LogUtil.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {
std::atomic<bool> SinkSet{false};
std::mutex SinkLock;
std::function<void(std::string_view)>& Sink()
{
  static std::function<void(std::string_view)> sink;
  return sink;
}

std::atomic<bool> FileSet{false};
// Also keeps two threads' lines whole and in order in the file.
std::mutex FileLock;
std::filesystem::path& FilePath()
{
  static std::filesystem::path path;
  return path;
}

}  // namespace

void Log(std::string_view Line) noexcept
{
  if (FileSet.load(std::memory_order_acquire)) {
    std::lock_guard lock(FileLock);
    try {
      if (!FilePath().empty()) AppendToLogFile(FilePath(), LogFileLine(NowAsTimeStamp(), Line));
    } catch (...) {
      // A log that cannot be written never disturbs the program.
    }
  }
  if (!SinkSet.load(std::memory_order_acquire)) return;
  std::lock_guard lock(SinkLock);
  try {
    if (Sink()) Sink()(Line);
  } catch (...) {
    // A test sink that throws must not break the caller.
  }
}

void SetLogFile(const std::filesystem::path& Path)
{
  std::lock_guard lock(FileLock);
  FilePath() = Path;
  FileSet.store(!Path.empty(), std::memory_order_release);
}

std::filesystem::path LogFile()
{
  std::lock_guard lock(FileLock);
  return FilePath();
}

std::string LogFileLine(const TTimeStamp& Stamp, std::string_view Line)
{
  const TCivilDate date = CivilFromDayNumber(Stamp.Date);
  const TTimeOfDay time = TimeOfDayFromMSecs(Stamp.Time);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(date.Year), date.Month,
                date.Day, time.Hour, time.Minute, time.Second);
  std::string text = stamp;
  text.reserve(Line.size() + 21);
  text += ' ';
  for (const char c : Line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    } else {
      text += c;
    }
  }
#ifdef _WIN32
  text += "\r\n";
#else
  text += '\n';
#endif
  return text;
}

void SetLogSinkForTests(std::function<void(std::string_view)> NewSink)
{
  std::lock_guard lock(SinkLock);
  SinkSet.store(static_cast<bool>(NewSink), std::memory_order_release);
  Sink() = std::move(NewSink);
}

// The log: each line to the file set for it and to a test sink, and the line as the file holds it.
#include "support/LogUtil.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <unordered_map>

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

std::function<TTimeStamp()>& Clock()
{
  static std::function<TTimeStamp()> clock;
  return clock;
}

constexpr int64_t kWindowMSecs = 60'000;
// Kinds remembered before the expired ones are forgotten.
constexpr size_t kMaxKinds = 512;

int64_t MSecsOf(const TTimeStamp& Stamp) { return int64_t{Stamp.Date} * kMSecsPerDay + Stamp.Time; }

// A noisy minute must not push the hours before it out of the bounded file: a
// line repeated within a minute is folded into one count, and each line's text
// is written at most kLogLinesPerMinute times a minute.
class TLogThrottle {
 public:
  // The text to append for Line at Stamp; empty when it is held back.
  std::string Take(const TTimeStamp& Stamp, std::string_view Line)
  {
    const int64_t now = MSecsOf(Stamp);
    if (Line == Last_ && Within(LastAt_, now)) {
      ++Repeats_;
      return {};
    }
    std::string out = FlushRepeats(Stamp);
    if (Kinds_.size() >= kMaxKinds) Forget(now);
    TKind& kind = Kinds_[std::string(Line)];
    if (!Within(kind.WindowStart, now)) {
      if (kind.LeftOut > 0)
        out += LogFileLine(Stamp, "(the next line was left out " + std::to_string(kind.LeftOut) + " times)");
      kind = TKind{.WindowStart = now};
    }
    if (kind.Written >= kLogLinesPerMinute) {
      ++kind.LeftOut;
      return out;
    }
    ++kind.Written;
    Last_ = Line;
    LastAt_ = now;
    return out + LogFileLine(Stamp, Line);
  }

 private:
  struct TKind {
    int64_t WindowStart = 0;
    unsigned Written = 0;
    uint64_t LeftOut = 0;
  };

  // A clock set back starts a new window rather than hold lines back.
  static bool Within(int64_t Start, int64_t Now) { return Now >= Start && Now - Start < kWindowMSecs; }

  std::string FlushRepeats(const TTimeStamp& Stamp)
  {
    if (Repeats_ == 0) return {};
    const uint64_t repeats = Repeats_;
    Repeats_ = 0;
    Last_.clear();
    return LogFileLine(Stamp, "(repeated " + std::to_string(repeats) + " times)");
  }

  void Forget(int64_t Now)
  {
    std::erase_if(Kinds_, [Now](const auto& entry) { return !Within(entry.second.WindowStart, Now); });
    if (Kinds_.size() >= kMaxKinds) Kinds_.clear();
  }

  std::string Last_;
  int64_t LastAt_ = 0;
  uint64_t Repeats_ = 0;
  std::unordered_map<std::string, TKind> Kinds_;
};

TLogThrottle& Throttle()
{
  static TLogThrottle throttle;
  return throttle;
}

}  // namespace

void Log(std::string_view Line) noexcept
{
  if (FileSet.load(std::memory_order_acquire)) {
    std::lock_guard lock(FileLock);
    try {
      if (!FilePath().empty()) {
        const std::string text = Throttle().Take(Clock() ? Clock()() : NowAsTimeStamp(), Line);
        if (!text.empty()) AppendToLogFile(FilePath(), text);
      }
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
  Throttle() = TLogThrottle{};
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

void SetLogClockForTests(std::function<TTimeStamp()> NewClock)
{
  std::lock_guard lock(FileLock);
  Clock() = std::move(NewClock);
}

// The log file on Linux: where it goes, its lines, its bound, and the places it must not write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/LogUtil.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Exercises the log from the choice of its path down to the bytes on disk. SetLogFile names the
// file Log writes to, and an empty path closes it. AppendToLogFile takes a path and a finished
// line and reports success, so the rotation tests get by without time stamps. The log file and the
// clock set by SetLogClockForTests are shared by the whole process, so a test that sets them
// clears them before it ends.
std::string Contents(const fs::path& Path)
{
  std::ifstream in(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the text is in the file on return.
// Earlier content is replaced.
void WriteFile(const fs::path& Path, const std::string& Text)
{
  std::ofstream(Path, std::ios::binary) << Text;
}

unsigned ModeOf(const fs::path& Path)
{
  struct stat st {};
  EXPECT_EQ(stat(Path.c_str(), &st), 0) << Path;
  return st.st_mode & 07777;
}

TEST(LogFile, KeptUnderTheUsersStateFolder)
{
  TTempDir dir;
  const char* old = std::getenv("XDG_STATE_HOME");
  // Copied before setenv can invalidate the pointer. Afterwards old only tells whether the
  // variable was set.
  const std::string saved = old ? old : "";
  setenv("XDG_STATE_HOME", dir.Path().c_str(), 1);
  // The INI path plays no part in the result while the state folder is given.
  EXPECT_EQ(LogFilePath("/opt/tavik/TavikDNSUpdater.ini"), dir.Path() / "TavikDNSUpdater/TavikDNSUpdater.log");
  setenv("XDG_STATE_HOME", "relative/state", 1);
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(LogFilePath({}), fs::path(home) / ".local/state/TavikDNSUpdater/TavikDNSUpdater.log")
      << "a relative folder is ignored, as the base directory rules say";
  if (old) setenv("XDG_STATE_HOME", saved.c_str(), 1);
  else unsetenv("XDG_STATE_HOME");
}

TEST(LogFile, LinesCarryTheLocalTimeAndNoControlCharacters)
{
  // 14:05:03 is 50,703 seconds, so this is 50,703,999 ms. The 999 is cut off and not rounded up to
  // second 04.
  const TTimeStamp stamp{(14 * 3600 + 5 * 60 + 3) * 1000 + 999, 739'235};  // 15 December 2024
  EXPECT_EQ(LogFileLine(stamp, "Performing timed update."), "2024-12-15 14:05:03 Performing timed update.\n");
  // The line break becomes the four characters \x0A, so text inside a message cannot start a log
  // line of its own.
  EXPECT_EQ(LogFileLine(stamp, "- Domain  : a.example\nforged line\r\x7f"),
            "2024-12-15 14:05:03 - Domain  : a.example\\x0Aforged line\\x0D\\x7F\n");
  // The literal is split because the c after \xBC would otherwise be read as another hex digit.
  EXPECT_EQ(LogFileLine(stamp, "b\xC3\xBC" "cher"), "2024-12-15 14:05:03 b\xC3\xBC" "cher\n") << "UTF-8 stays";
  // The length is given because the text starts with a NUL. 0x1F is escaped and 0x7E stays, while
  // 0x7F in the line above is escaped.
  EXPECT_EQ(LogFileLine(stamp, std::string("\x00\x1F \x7E", 4)), "2024-12-15 14:05:03 \\x00\\x1F ~\n")
      << "the last control character is escaped, the blank after it is not";
}

TEST(LogFile, LogWritesAPrivateFileInAPrivateFolder)
{
  TTempDir dir;
  // Neither parent folder exists yet, so the log has to make both, and both are checked for mode
  // 0700.
  const fs::path log = dir.Path() / "state" / "TavikDNSUpdater" / "TavikDNSUpdater.log";
  SetLogFile(log);
  EXPECT_EQ(LogFile(), log);
  Log("Reading settings from INI-file...");
  Log("- Interval: 15");
  SetLogFile({});
  Log("after the log was closed");
  const std::string text = Contents(log);
  // Each line starts with 20 characters, 19 for date and time and a blank. The first message takes
  // 34 with its line end, so the second line starts at 54 and its text at 74.
  ASSERT_EQ(text.size(), 2 * 20 + std::string("Reading settings from INI-file...\n- Interval: 15\n").size()) << text;
  EXPECT_EQ(text.substr(20, 34), "Reading settings from INI-file...\n");
  EXPECT_EQ(text.substr(74), "- Interval: 15\n");
  EXPECT_EQ(ModeOf(log), 0600u);
  EXPECT_EQ(ModeOf(log.parent_path()), 0700u);
  EXPECT_EQ(ModeOf(log.parent_path().parent_path()), 0700u);
}

TEST(LogFile, PastTheBoundTheFileBecomesTheOldOne)
{
  TTempDir dir;
  const fs::path log = dir.Path() / "TavikDNSUpdater.log";
  const fs::path old = dir.Path() / "TavikDNSUpdater.log.1";
  WriteFile(old, "the log before last\n");
  // One byte below the bound. The size is judged before the write, so the five bytes of "fits" and
  // its line end still go in and leave the file four bytes over.
  WriteFile(log, std::string(kLogFileLimit - 1, 'a'));
  ASSERT_TRUE(AppendToLogFile(log, "fits\n"));
  EXPECT_EQ(fs::file_size(log), kLogFileLimit + 4) << "below the bound a line is appended";
  EXPECT_EQ(Contents(old), "the log before last\n");

  ASSERT_TRUE(AppendToLogFile(log, "next\n"));
  EXPECT_EQ(Contents(log), "next\n") << "a new file starts";
  EXPECT_EQ(fs::file_size(old), kLogFileLimit + 4) << "the full one replaced the old one";

  // The next rotation keeps that one as the second old part, and drops the one before.
  WriteFile(dir.Path() / "TavikDNSUpdater.log.2", "dropped\n");
  // Exactly at the bound already counts as full, so the next line starts a new file.
  WriteFile(log, std::string(kLogFileLimit, 'c'));
  ASSERT_TRUE(AppendToLogFile(log, "third\n"));
  EXPECT_EQ(Contents(log), "third\n");
  EXPECT_EQ(Contents(old), std::string(kLogFileLimit, 'c'));
  // This size belongs to the part that was .log.1 until now, so it moved up one place.
  EXPECT_EQ(fs::file_size(dir.Path() / "TavikDNSUpdater.log.2"), kLogFileLimit + 4);

  // With no room for an old file the log starts again rather than grow.
  fs::remove(old);
  // A file cannot be renamed over a folder, so the full log has nowhere to go.
  fs::create_directory(old);
  WriteFile(log, std::string(kLogFileLimit, 'b'));
  ASSERT_TRUE(AppendToLogFile(log, "again\n"));
  EXPECT_EQ(Contents(log), "again\n");
}

TEST(LogFile, PlacesItMustNotWriteAreLeftAloneWithoutFailing)
{
  TTempDir dir;
  const fs::path target = dir.Path() / "someone-elses.txt";
  WriteFile(target, "untouched");
  WriteFile(dir.Path() / "a-file", "x");
  // Prepare is a plain function pointer, so its lambdas cannot capture and get the link's target
  // as an argument.
  struct Case {
    const char* Name;
    fs::path Log;
    void (*Prepare)(const fs::path& Log, const fs::path& Target);
  } cases[] = {
      {"folder cannot be made: a file stands in its way", dir.Path() / "a-file" / "sub" / "TavikDNSUpdater.log",
       [](const fs::path&, const fs::path&) {}},
      {"a folder in the file's place", dir.Path() / "dir" / "TavikDNSUpdater.log",
       [](const fs::path& Log, const fs::path&) { fs::create_directories(Log); }},
      {"a link in the file's place", dir.Path() / "link" / "TavikDNSUpdater.log",
       [](const fs::path& Log, const fs::path& Target) {
         fs::create_directories(Log.parent_path());
         fs::create_symlink(Target, Log);
       }},
      {"a dangling link in the file's place", dir.Path() / "dangling" / "TavikDNSUpdater.log",
       [](const fs::path& Log, const fs::path&) {
         fs::create_directories(Log.parent_path());
         fs::create_symlink(Log.parent_path() / "made-through-the-link", Log);
       }},
      {"a FIFO in the file's place, nobody reading", dir.Path() / "fifo" / "TavikDNSUpdater.log",
       [](const fs::path& Log, const fs::path&) {
         fs::create_directories(Log.parent_path());
         // Opening a FIFO for writing normally waits for a reader, so a blocking open would hang
         // the test here.
         ASSERT_EQ(mkfifo(Log.c_str(), 0600), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Prepare(c.Log, target);
    // Tried directly for the result, then through Log, which has none to give and must simply
    // carry on.
    EXPECT_FALSE(AppendToLogFile(c.Log, "line\n"));
    SetLogFile(c.Log);
    Log("through Log: no throw, no hang");
    SetLogFile({});
  }
  EXPECT_EQ(Contents(target), "untouched");
  // Opening a dangling link with creation allowed would make its target, so the target's absence
  // shows that the link was not followed.
  EXPECT_FALSE(fs::exists(dir.Path() / "dangling" / "made-through-the-link"));
  EXPECT_TRUE(fs::is_directory(dir.Path() / "dir" / "TavikDNSUpdater.log"));
}

TEST(LogFile, ReadOnlyFolderIsNoFailure)
{
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  TTempDir dir;
  fs::create_directory(dir.Path() / "ro");
  // Read and search without write: the folder can be entered, but no file can be created in it.
  fs::permissions(dir.Path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(AppendToLogFile(dir.Path() / "ro" / "TavikDNSUpdater.log", "line\n"));
  fs::permissions(dir.Path() / "ro", fs::perms::owner_all);
}

TEST(LogFile, ANoisyHourLeavesTheHoursBeforeIt)
{
  TTempDir dir;
  const fs::path log = dir.Path() / "TavikDNSUpdater.log";
  TTimeStamp now{0, 739'235};
  // The log reads now by reference, so advance moves its clock. The clock has to be cleared before
  // now goes out of scope.
  SetLogClockForTests([&now] { return now; });
  SetLogFile(log);
  const auto advance = [&now](int MSecs) {
    now.Time += MSecs;
    // Carries whole days into the date before the time is cut back to the rest of the day.
    now.Date += now.Time / kMSecsPerDay;
    now.Time %= kMSecsPerDay;
  };
  // A quiet first hour.
  Log("Program started.");
  // Twelve rounds of five minutes, which is the count of 12 expected below.
  for (int minute = 0; minute < 60; minute += 5) {
    Log("Performing timed update.");
    Log("- No update needed.");
    advance(5 * 60'000);
  }
  // Then an hour of an address flipping: 10,000 events a minute, interleaved.
  for (int minute = 0; minute < 60; ++minute) {
    for (int i = 0; i < 5'000; ++i) {
      Log("IPv6 address changed.");
      Log("Network connected.");
      advance(6);
    }
    // The 5,000 rounds of 6 ms took 30 seconds. The other 30 are added here, so each burst starts
    // on a full minute.
    advance(60'000 - 5'000 * 6);
  }
  // And one stretch of one line alone.
  for (int i = 0; i < 10'000; ++i) Log("IPv6 address changed.");
  // A different line after the run of equal ones, so the run has a definite end before the log is
  // closed.
  Log("Application terminating...");
  SetLogFile({});
  SetLogClockForTests({});

  std::string all;
  // Oldest part first, so the joined text runs in order of time and a search can match across a
  // rotation.
  for (const char* part : {".log.2", ".log.1", ".log"}) {
    const fs::path path = dir.Path() / (std::string("TavikDNSUpdater") + part);
    if (fs::exists(path)) all += Contents(path);
  }
  EXPECT_NE(all.find("Program started."), std::string::npos) << "the start survived the noise";
  EXPECT_NE(all.find("2024-12-15 00:00:00 Performing timed update."), std::string::npos);
  const auto count = [&all](const std::string& Text) {
    size_t n = 0;
    for (size_t at = all.find(Text); at != std::string::npos; at = all.find(Text, at + 1)) ++n;
    return n;
  };
  // The leading blank and the line end tie the match to a message's whole text.
  EXPECT_EQ(count(" Performing timed update.\n"), 12u);
  EXPECT_LE(count(" Network connected.\n"), 60u * kLogLinesPerMinute + 1) << "bounded each minute";
  EXPECT_GE(count(" Network connected.\n"), 60u * kLogLinesPerMinute);
  // 20 of the 5,000 lines in a minute are written, and 5,000 - 20 = 4,980 are only counted.
  EXPECT_NE(all.find("(the next line was left out 4980 times)"), std::string::npos);
  // The first of the 10,000 is written and 9,999 are counted. The clock stands at 02:00:00, after
  // the two hours, because nothing advances it during this run.
  EXPECT_NE(all.find("IPv6 address changed.\n2024-12-15 02:00:00 (repeated 9999 times)\n"), std::string::npos)
      << "a line repeated at once is one line and its count";
  EXPECT_NE(all.find("Application terminating..."), std::string::npos);
  EXPECT_LT(all.size(), 3 * kLogFileLimit);
}

}  // namespace

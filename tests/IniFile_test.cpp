/*
 * Checks how INI files are read and changed, along with the integer parser and the UTF-8 and
 * UTF-16 helpers. The reading cases write a file, look up one key and use the default passed in to
 * tell a missing key from an empty value. The writing cases, built outside Windows only, compare
 * the file's full contents afterwards and go on to modes, links, failed writes and competing
 * processes. Writers to one folder take turns through a folder lock, which one test holds itself
 * to force a failure. Tests that touch files each work in a temporary folder of their own.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/FileUtil.h"
#endif

#include "support/IniFile.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"
#include "support/Utf16.h"

namespace {

#ifndef _WIN32
// Keeps the permission, set-id and sticky bits and drops the file type, so the result compares
// directly with 0600. A failed stat is reported and yields 0, since st starts zeroed.
unsigned ModeOf(const std::filesystem::path& Path)
{
  struct stat st {};
  EXPECT_EQ(stat(Path.c_str(), &st), 0);
  return st.st_mode & 07777;
}
#endif

// Blanks may stand in front only, followed by at most one sign and then decimal digits, or hex
// digits after 0x, x or $ in either case. The sign comes before the prefix, so "-$10" is -16, and
// a leading zero does not mean octal: "012" is 12. Nothing may follow the number, which is why "12
// " is refused while "  12" passes.
TEST(ParseIniInteger, AcceptsWholeSigned32BitNumbersOnly)
{
  struct Case {
    const char* Text;
    // nullopt marks refused text and keeps it apart from a real 0. The range depends on the sign:
    // 0x80000000 is 2147483648 and too large, but -0x80000000 is just INT32_MIN.
    std::optional<int32_t> Value;
  } cases[] = {
      {"0", 0},
      {"12", 12},
      {"  12", 12},
      {"\t-7", -7},
      {"+5", 5},
      {"012", 12},
      {"0x1E", 30},
      {"0X1e", 30},
      {"$1e", 30},
      {"x1E", 30},
      {"X1e", 30},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"0x7FFFFFFF", 2147483647},
      {"-0x80000000", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"0x80000000", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-", std::nullopt},
      {"0x", std::nullopt},
      {"$", std::nullopt},
      {"12abc", std::nullopt},
      {"12 ", std::nullopt},
      {"1 2", std::nullopt},
      {"True", std::nullopt},
      {"1e3", std::nullopt},
      {"0x1G", std::nullopt},
      {"--1", std::nullopt},
      {"- 1", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.Text + "\"");
    EXPECT_EQ(ParseIniInteger(c.Text), c.Value);
  }
}

// With a limit of 3, "a" and the clef need 1 + 2 units and fit; "ab" and the clef would need 4, so
// the clef goes whole and one unit stays unused. An invalid byte costs one unit and is kept as it
// is, where Utf8ToUtf16 would replace it.
TEST(TruncateToUtf16Units, CountsUtf16UnitsAndKeepsCodePointsWhole)
{
  const std::string euro = "\xE2\x82\xAC";         // U+20AC, one unit, three bytes
  const std::string clef = "\xF0\x9D\x84\x9E";     // U+1D11E, two units
  struct Case {
    const char* Name;
    std::string Text;
    size_t Max;
    std::string Expected;
  } cases[] = {
      {.Name = "short ASCII kept", .Text = "abc", .Max = 5, .Expected = "abc"},
      {.Name = "ASCII cut", .Text = "abcdef", .Max = 4, .Expected = "abcd"},
      {.Name = "exactly the limit", .Text = "abcd", .Max = 4, .Expected = "abcd"},
      {.Name = "three-byte code points count once", .Text = euro + euro + euro, .Max = 2, .Expected = euro + euro},
      {.Name = "pair fits", .Text = "a" + clef, .Max = 3, .Expected = "a" + clef},
      {.Name = "pair would straddle the limit: dropped whole", .Text = "ab" + clef, .Max = 3, .Expected = "ab"},
      {.Name = "invalid byte counts as one unit and stays",
       .Text = std::string("a\xFF" "b"),
       .Max = 2,
       .Expected = std::string("a\xFF")},
      {.Name = "truncated sequence kept as bytes",
       .Text = std::string("a\xE2\x82"),
       .Max = 3,
       .Expected = std::string("a\xE2\x82")},
      {.Name = "a lead byte past U+10FFFF is one invalid unit, not a pair",
       .Text = std::string("\xF4\x90\x80\x80"),
       .Max = 1,
       .Expected = std::string("\xF4")},
      {.Name = "zero", .Text = "abc", .Max = 0, .Expected = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TruncateToUtf16Units(c.Text, c.Max), c.Expected);
  }
}

// The last character is U+1D11E. Less 0x10000 that leaves 0xD11E, whose upper ten bits 0x34 give
// D834 and whose lower ten bits 0x11E give DD1E.
TEST(Utf16, ConvertsBothWays)
{
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";
  const std::u16string units = Utf8ToUtf16(text);
  EXPECT_EQ(units, (std::u16string{u'a', 0xE9, 0x20AC, 0xD834, 0xDD1E}));
  EXPECT_EQ(Utf16ToUtf8(units), text);
  // Half a pair has no UTF-8 form and becomes U+FFFD, so the way there and back is exact for valid
  // text only.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD834}), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), (std::u16string{0xFFFD, 0xFFFD}));  // overlong "/"
}

// A lookup stops at the first section of the given name: K in a second [S] is not found, even
// though the first [S] lacks it. The value starts after the first equals sign, so "K=a=b" gives
// "a=b".
TEST(IniFile, ReadsValuesByTheProfileRules)
{
  struct Case {
    const char* Name;
    std::string File;
    const char* Section;
    const char* Key;
    // "<default>" is the fallback handed to ReadString, so a row expecting it says the key was not
    // found. "K=" expects an empty string instead: the key is there and its value counts.
    std::string Expected;
  } cases[] = {
      {"plain", "[S]\nK=v\n", "S", "K", "v"},
      {"names match in any case", "[sEcTiOn]\nkEy=v\n", "Section", "KEY", "v"},
      {"blanks around names and value trimmed", "  [ S ]  \n  K  =  a b  \n", "S", "K", "a b"},
      {"empty value is a value", "[S]\nK=\n", "S", "K", ""},
      {"first of duplicate keys", "[S]\nK=1\nK=2\n", "S", "K", "1"},
      {"first of duplicate sections", "[S]\nA=1\n[S]\nK=2\n", "S", "K", "<default>"},
      {"key of another section not seen", "[T]\nK=v\n[S]\nX=1\n", "S", "K", "<default>"},
      {"missing section", "[T]\nK=v\n", "S", "K", "<default>"},
      {"commented key not seen", "[S]\n;K=v\n", "S", "K", "<default>"},
      {"equals sign inside value", "[S]\nK=a=b\n", "S", "K", "a=b"},
#ifdef _WIN32
      {"quotes around the value dropped", "[S]\nK=\"q\"\n", "S", "K", "q"},  // the profile API's own rule
#else
      {"quotes kept", "[S]\nK=\"q\"\n", "S", "K", "\"q\""},
#endif
      {"last line without line end", "[S]\nK=v", "S", "K", "v"},
      {"CR LF and byte-order mark", "\xEF\xBB\xBF[S]\r\nK=v\r\n", "S", "K", "v"},
      {"key before any section not seen", "K=v\n[S]\n", "S", "K", "<default>"},
      {"a value beyond 2047 units read whole", "[S]\nK=" + std::string(9000, 'd') + "\n", "S", "K",
       std::string(9000, 'd')},
  };
  TTempDir dir;
  const auto path = dir.Path() / "t.ini";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(path, c.File);
    // A new object for each row, so no row depends on what an earlier object may have kept of the
    // file.
    EXPECT_EQ(TIniFile(path).ReadString(c.Section, c.Key, "<default>"), c.Expected);
  }
}

// Text that is no whole 32-bit number, such as "12abc" or 2147483648, gives the default of 77 and
// not a part of the number. As the boolean default is true, "0" is the row where the stored value
// has to win over it.
TEST(IniFile, IntegersAndBooleansFallBackToTheirDefaults)
{
  struct Case {
    const char* Value;
    int32_t Integer;  // default 77
    bool Boolean;     // default true
  } cases[] = {
      {.Value = "30", .Integer = 30, .Boolean = true},
      {.Value = "0", .Integer = 0, .Boolean = false},
      {.Value = "-1", .Integer = -1, .Boolean = true},
      {.Value = "2", .Integer = 2, .Boolean = true},
      {.Value = "True", .Integer = 77, .Boolean = true},
      {.Value = "0x1E", .Integer = 30, .Boolean = true},
      {.Value = "12abc", .Integer = 77, .Boolean = true},
      {.Value = "", .Integer = 77, .Boolean = true},
      {.Value = "2147483648", .Integer = 77, .Boolean = true},
  };
  TTempDir dir;
  const auto path = dir.Path() / "t.ini";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    WriteFile(path, std::string("[S]\nK=") + c.Value + "\n");
    const TIniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("S", "K", 77), c.Integer);
    EXPECT_EQ(ini.ReadBool("S", "K", true), c.Boolean);
  }
  // The file of the last row is still in place, so the section exists and only the key is missing.
  const TIniFile ini(path);
  EXPECT_EQ(ini.ReadInteger("S", "Missing", 77), 77);
  EXPECT_FALSE(ini.ReadBool("S", "Missing", false));
}

TEST(IniFile, ReadingNeverCreatesTheFile)
{
  TTempDir dir;
  const auto path = dir.Path() / "sub" / "t.ini";
  EXPECT_EQ(TIniFile(path).ReadString("S", "K", "d"), "d");
  // Looks at the folder and not just the file: a read must not create even the missing "sub".
  EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

// Windows writes through the profile API itself: its own line ends, modes and locking.
#ifndef _WIN32
TEST(IniFile, WritesCreateSectionsAndKeysWhereTheProfileApiDoes)
{
  struct Case {
    const char* Name;
    // Empty means that there is no file at all before the write, not an empty one.
    std::string Before;
    const char* Section;
    const char* Key;
    const char* Value;
    // Compared byte for byte, so everything outside the written line must survive. In "  k = old "
    // the indent and the key's spelling stay, while the blanks around the equals sign and after
    // the value go: "  k=new". A new key goes before the blank lines that end its section, and
    // takes CR LF where the file uses it. Each CR or LF within a value becomes one blank, so
    // "\r\n" turns into two.
    std::string After;
  } cases[] = {
      {"new file", "", "S", "K", "v", "[S]\nK=v\n"},
      {"new section at the end", "[A]\nx=1\n", "S", "K", "v", "[A]\nx=1\n[S]\nK=v\n"},
      {"new key at the end of its section", "[S]\na=1\n\n[T]\nb=2\n", "S", "K", "v", "[S]\na=1\nK=v\n\n[T]\nb=2\n"},
      {"new key after a trailing comment of the section", "[S]\na=1\n; note\n[T]\n", "S", "K", "v",
       "[S]\na=1\n; note\nK=v\n[T]\n"},
      {"existing value replaced in place, key spelling kept", "; c\n[s]\n  k = old \nz=9\n", "S", "K", "new",
       "; c\n[s]\n  k=new\nz=9\n"},
      {"only the first duplicate replaced", "[S]\nK=1\nK=2\n", "S", "K", "3", "[S]\nK=3\nK=2\n"},
      {"last line without a line end", "[S]\na=1", "S", "K", "v", "[S]\na=1\nK=v\n"},
      {"new section after a last line without a line end", "[A]\na=1", "S", "K", "v", "[A]\na=1\n[S]\nK=v\n"},
      {"CR LF and byte-order mark kept", "\xEF\xBB\xBF[S]\r\na=1\r\n", "S", "K", "v",
       "\xEF\xBB\xBF[S]\r\na=1\r\nK=v\r\n"},
      {"line breaks in a value cannot start new lines", "", "S", "K", "a\n[X]\r\nb=c",
       "[S]\nK=a [X]  b=c\n"},
  };
  TTempDir dir;
  const auto path = dir.Path() / "t.ini";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Without this a row with an empty Before would meet the previous row's file. Removing a file
    // that is not there is no error.
    std::filesystem::remove(path);
    if (!c.Before.empty()) WriteFile(path, c.Before);
    TIniFile(path).WriteString(c.Section, c.Key, c.Value);
    EXPECT_EQ(ReadFile(path), c.After);
  }
}

TEST(IniFile, NewFileIsPrivateAndAnExistingFileKeepsItsMode)
{
  TTempDir dir;
  const auto path = dir.Path() / "new" / "deeper" / "t.ini";
  TIniFile ini(path);
  // Neither the two folders nor the file exist yet, so this one call has to create them all.
  ini.WriteInteger("S", "K", 1);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(path.parent_path()), 0700u);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  // The mode set by hand must outlast the second write; 0600 is meant for new files only. The same
  // object writes and reads throughout, so the last check also shows that it sees its own change.
  ini.WriteInteger("S", "K", 2);
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_EQ(ini.ReadInteger("S", "K", 0), 2);
}

TEST(IniFile, WritingThroughALinkChangesTheLinkedFile)
{
  TTempDir dir;
  const auto real = dir.Path() / "real.ini";
  const auto link = dir.Path() / "link.ini";
  WriteFile(real, "[S]\nK=1\n");
  std::filesystem::create_symlink(real, link);
  // Putting a new file in place of the link's path would turn the link into a plain file and leave
  // real.ini at 1, so both are checked below.
  TIniFile(link).WriteInteger("S", "K", 2);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFile(real), "[S]\nK=2\n");
}

TEST(IniFile, AFailedWriteNamesTheFileAndLeavesNoTrace)
{
  TTempDir dir;
  const auto blocker = dir.Path() / "file";
  WriteFile(blocker, "x");
  // A regular file stands where the folder should be, so nothing can be created beneath it, not
  // even by root.
  const auto path = blocker / "t.ini";
  try {
    TIniFile(path).WriteString("S", "K", "v");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + path.string());
  }
  EXPECT_EQ(ReadFile(blocker), "x");

  // Here the parent folder is fine, but the target's own name is taken by a directory.
  const auto folderAsFile = dir.Path() / "folder.ini";
  std::filesystem::create_directory(folderAsFile);
  EXPECT_THROW(TIniFile(folderAsFile).WriteString("S", "K", "v"), std::runtime_error);
  // The two are "file" and "folder.ini"; a third would be something the failed writes left behind.
  EXPECT_EQ(FilesBesideTheLock(dir.Path()), 2);
}

// A write puts a changed version of the whole file in place. If reading, changing and storing were
// not one locked step, one process could store text it had read before the other's key arrived,
// and that key would be gone.
TEST(IniFile, TwoWritersDoNotUndoEachOthersKeys)
{
  TTempDir dir;
  const auto path = dir.Path() / "t.ini";
  constexpr int kWrites = 100;
  pid_t children[2];
  for (int w = 0; w < 2; ++w) {
    // Separate processes share no memory, so only a lock that works between processes can keep
    // them apart.
    children[w] = fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0) {
      TIniFile ini(path);
      try {
        // Each key is written once, so a lost update stays lost.
        for (int i = 0; i < kWrites; ++i) ini.WriteInteger(w == 0 ? "A" : "B", "K" + std::to_string(i), i);
      } catch (...) {
        // _exit skips the exit handlers and does not unwind the child's copy of dir, both of which
        // belong to the parent. Catching everything keeps an exception from reaching the test
        // framework in the child.
        _exit(1);
      }
      _exit(0);
    }
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first; a child
    // killed by a signal fails here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const TIniFile ini(path);
  for (int i = 0; i < kWrites; ++i) {
    // The values written are 0 to 99, so the default of -1 cannot pass for one of them.
    EXPECT_EQ(ini.ReadInteger("A", "K" + std::to_string(i), -1), i);
    EXPECT_EQ(ini.ReadInteger("B", "K" + std::to_string(i), -1), i);
  }
  EXPECT_EQ(FilesBesideTheLock(dir.Path()), 1);
}

TEST(IniFile, AReadOnlyFileIsNeverReplaced)
{
  TTempDir dir;
  const auto path = dir.Path() / "t.ini";
  WriteFile(path, "[S]\r\nK=1\r\n");
  // Mode 0444 does not stop root, and replacing a file by renaming needs rights on the folder
  // only. The refusal therefore has to come from a deliberate check of the file.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  try {
    TIniFile(path).WriteString("S", "K", "2");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + path.string());
  }
  EXPECT_EQ(ReadFile(path), "[S]\r\nK=1\r\n") << "also root leaves it as it is";
  EXPECT_EQ(ModeOf(path), 0444u);
}

TEST(IniFile, AnotherUsersLockOnTheFolderHoldsNothing)
{
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TTempDir dir;
  // Gives other users read and search rights on the folder, enough to open and lock it but not to
  // create files in it.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  // The child sends one byte once it holds its lock, and the parent waits for that byte, so the
  // write below cannot run ahead of the lock.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The group is changed before the user, because after root is given up it could no longer be
  // changed.
  if (child == 0) {
    // What any user who can read the folder could do: lock it and keep it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const int fd = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(3);
    // Tries for the lock file as well, but goes on if it cannot be opened: the lock on the folder
    // is held by then.
    const int lockFile = open(FolderLockPath(dir.Path()).c_str(), O_RDWR | O_CREAT, 0644);
    if (lockFile >= 0) flock(lockFile, LOCK_EX);
    (void)!write(ready[1], "x", 1);
    // An flock lock lasts as long as its descriptor is open, so the child stays alive, holding it,
    // until the parent kills it.
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  const auto path = dir.Path() / "t.ini";
  EXPECT_NO_THROW(TIniFile(path).WriteString("S", "K", "v"));
  EXPECT_EQ(ReadFile(path), "[S]\nK=v\n");
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

TEST(IniFile, ALockHeldTooLongIsAWriteFailure)
{
  TTempDir dir;
  const auto path = dir.Path() / "t.ini";
  WriteFile(path, "[S]\nK=1\n");
  // Another writer of this user that never lets go.
  const TFolderLock holder(dir.Path());
  ASSERT_TRUE(holder.Locked());
  // The second lock is refused although the same process holds the first, so a lock belongs to its
  // object and not to the process. The 50 ms wait keeps this try short.
  EXPECT_FALSE(TFolderLock(dir.Path(), std::chrono::milliseconds(50)).Locked());
  try {
    TIniFile(path).WriteString("S", "K", "2");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    // A lock that cannot be had is reported with the same message as a read-only file or a blocked
    // path, so callers have one kind of failure to handle.
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + path.string());
  }
  // Without the lock nothing may be written, so the old value has to be there in full.
  EXPECT_EQ(ReadFile(path), "[S]\nK=1\n");
  EXPECT_EQ(ModeOf(FolderLockPath(dir.Path())), 0600u) << "the lock file is the user's alone";
}

#endif  // _WIN32

}  // namespace

/*
 * Windows tests that put a settings ini file or a log file into a temporary folder, run the
 * program's read, write and append functions on it, and check both the bytes on disk and the
 * values that come back. Settings travel through global variables such as Domain and Token, so the
 * ini fixture resets them before a test, and tests that save and load reset them again in between.
 * The state filled by ReadSettingsFile is handed on to WriteSettingsFile, which is how a failed
 * read can stop a later write. Later tests add real threads, file locks and access lists to check
 * replacement of the file under contention. The log tests cover rotation by size and the form of a
 * line.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/MainUnit.h"
#include "app/SettingsFile.h"
#include "support/Base64.h"
#include "support/HeldIniFile.h"
#include "support/IniFile.h"
#include "support/Locale.h"
#include "support/LogUtil.h"
#include "support/SettingsVariables.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"
#include "support/TokenProtection.h"
#include "update/ServiceEndpoint.h"

namespace {

// The file's lines without their line ends.
std::vector<std::string> Lines(const std::string& Contents)
{
  // A line end at the very end of the text adds no empty entry, since getline stops there:
  // "a\r\nb\r\n" gives two lines, just as "a\r\nb" does. The line counts in the tests rely on
  // this.
  std::vector<std::string> lines;
  std::istringstream in(Contents);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// gtest builds a new fixture for each test, so the folder and LastRead_ start fresh, but the
// settings variables are globals that outlive it and have to be reset in SetUp.
class ProfileFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSettingsVariables(); }
  TTempDir Dir_;
  TSettingsFileState LastRead_;  // as the form keeps it between its reads and writes
  // Gives the path only. A test that needs an existing file writes it first, and some rely on its
  // absence.
  std::filesystem::path Ini() const { return Dir_.Path() / "TavikDNSUpdater.ini"; }
};

TEST_F(ProfileFileTest, NewFileHoldsTheEightKeysInTheirOrder)
{
  Domain = "home.example.org";
  Token = "secret-token";
  UpdateInterval = 30;
  UpdateNotificationsEnabled = true;
  // Time counts milliseconds since midnight: 49,500,000 is 13 h 45 min, that is 49,500 s times
  // 1000.
  LastUpdate = {49'500'000, 739'234};
  TTestPlacement window;
  WriteSettingsFile(Ini(), window, LastRead_);
  const std::vector<std::string> lines = Lines(ReadFile(Ini()));
  // Four section headers and eight keys make 12 lines. The check is an ASSERT because the code
  // below indexes up to lines[11]. Top=100 and Left=200 come from the defaults of TTestPlacement.
  ASSERT_EQ(lines.size(), 12u) << ReadFile(Ini());
  const std::vector<std::string> expected = {
      "[Window]",   "Top=100",         "Left=200", "[Settings]", "UpdateInterval=30", "UpdateNotificationsEnabled=1",
      "[User]",     "Domain=home.example.org"};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i;
  // The protected text cannot be compared with a fixed string, because DPAPI gives a different
  // blob on each call. So the test checks that the plain token is absent and that the value after
  // the six characters of "Token=" unprotects to it.
  EXPECT_EQ(lines[8].rfind("Token=", 0), 0u);
  EXPECT_EQ(lines[8].find("secret-token"), std::string::npos);
  EXPECT_EQ(UnprotectToken(lines[8].substr(6)), "secret-token");
  EXPECT_EQ(lines[9], "[LastUpdate]");
  EXPECT_EQ(lines[10], "Time=49500000");
  EXPECT_EQ(lines[11], "Date=739234");
}

TEST_F(ProfileFileTest, TheEightKeysRoundTrip)
{
  // Values with a risk of their own: empty texts, negative numbers, UTF-8 bytes beyond ASCII, the
  // last millisecond of a day (86,399,999) and both limits of a 32-bit integer, which break any
  // parser that negates or multiplies carelessly.
  struct Case {
    const char* Name;
    std::string Domain, Token;
    int32_t Interval;
    bool Notify;
    TTimeStamp Stamp;
    int Top, Left;
  } cases[] = {
      {.Name = "typical",
       .Domain = "a.example.org,b.example.org",
       .Token = "tok",
       .Interval = 60,
       .Notify = true,
       .Stamp = {1, 739'234},
       .Top = 10,
       .Left = 20},
      {.Name = "empty texts and never updated",
       .Domain = "",
       .Token = "",
       .Interval = -1,
       .Notify = false,
       .Stamp = {0, 0},
       .Top = -5,
       .Left = -7},
      {.Name = "beyond ASCII",
       .Domain = "d\xC3\xB6main",
       .Token = "t\xE2\x82\xAC" "ken",
       .Interval = 240,
       .Notify = false,
       .Stamp = {86'399'999, 1},
       .Top = 0,
       .Left = 0},
      {.Name = "extremes",
       .Domain = "x",
       .Token = "y",
       .Interval = INT32_MIN,
       .Notify = true,
       .Stamp = {INT32_MAX, INT32_MIN},
       .Top = INT32_MAX,
       .Left = INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Without this, a key the write failed to store could still be found in the file of the case
    // before.
    std::filesystem::remove(Ini());
    ResetSettingsVariables();
    // Each case is a program that has read nothing yet.
    LastRead_ = {};
    Domain = c.Domain;
    Token = c.Token;
    UpdateInterval = c.Interval;
    UpdateNotificationsEnabled = c.Notify;
    LastUpdate = c.Stamp;
    TTestPlacement written;
    written.TopEdge = c.Top;
    written.LeftEdge = c.Left;
    WriteSettingsFile(Ini(), written, LastRead_);
    // Wipes the globals between save and load, so that the values compared below can only have
    // come from the file. The second placement object serves the same end for the window position.
    ResetSettingsVariables();
    TTestPlacement read;
    ReadSettingsFile(Ini(), read, LastRead_);
    EXPECT_EQ(Domain, c.Domain);
    EXPECT_EQ(Token, c.Token);
    EXPECT_EQ(UpdateInterval, c.Interval);
    EXPECT_EQ(UpdateNotificationsEnabled, c.Notify);
    EXPECT_EQ(LastUpdate, c.Stamp);
    EXPECT_EQ(read.TopEdge, c.Top);
    EXPECT_EQ(read.LeftEdge, c.Left);
  }
}

TEST_F(ProfileFileTest, ValueSyntaxOfHandEditedFiles)
{
  // Numbers may be decimal or hexadecimal with the prefix 0x, $ or x in either case: 1E is 1 * 16
  // + 14 = 30. Text that is not wholly a number, or a number too large for 32 bits such as
  // 2147483648 (one above INT32_MAX), gives the default, -1 for the interval and false for the
  // flag. For the flag any nonzero number counts as true, so 2 and -1 do, while the word "True" is
  // no number and does not.
  struct Case {
    const char* Name;
    const char* Interval;
    const char* Notify;
    int32_t ExpectedInterval;
    bool ExpectedNotify;
  } cases[] = {
      {.Name = "decimal", .Interval = "30", .Notify = "1", .ExpectedInterval = 30, .ExpectedNotify = true},
      {.Name = "hexadecimal 0x", .Interval = "0x1E", .Notify = "0", .ExpectedInterval = 30, .ExpectedNotify = false},
      {.Name = "hexadecimal $", .Interval = "$1e", .Notify = "2", .ExpectedInterval = 30, .ExpectedNotify = true},
      {.Name = "hexadecimal x", .Interval = "X1E", .Notify = "-1", .ExpectedInterval = 30, .ExpectedNotify = true},
      {.Name = "negative", .Interval = "-15", .Notify = "0", .ExpectedInterval = -15, .ExpectedNotify = false},
      {.Name = "trailing letters",
       .Interval = "12abc",
       .Notify = "True",
       .ExpectedInterval = -1,
       .ExpectedNotify = false},
      {.Name = "empty", .Interval = "", .Notify = "", .ExpectedInterval = -1, .ExpectedNotify = false},
      {.Name = "beyond 32 bits",
       .Interval = "2147483648",
       .Notify = "4294967296",
       .ExpectedInterval = -1,
       .ExpectedNotify = false},
      {.Name = "blanks before", .Interval = "   45", .Notify = " 1", .ExpectedInterval = 45, .ExpectedNotify = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A value left over from the case before could otherwise pass for the default expected here.
    ResetSettingsVariables();
    WriteFile(Ini(), std::string("[Settings]\r\nUpdateInterval=") + c.Interval + "\r\nUpdateNotificationsEnabled=" +
                         c.Notify + "\r\n");
    TTestPlacement window;
    ReadSettingsFile(Ini(), window, LastRead_);
    EXPECT_EQ(UpdateInterval, c.ExpectedInterval);
    EXPECT_EQ(UpdateNotificationsEnabled, c.ExpectedNotify);
  }
}

TEST_F(ProfileFileTest, MissingFileGivesTheDefaultsAndIsNotCreated)
{
  // Reading a file that does not exist is no error: the variables hold their defaults, with -1 as
  // the interval, and the window keeps the position it had.
  TTestPlacement window;
  ReadSettingsFile(Ini(), window, LastRead_);
  EXPECT_EQ(Domain, "");
  EXPECT_EQ(Token, "");
  EXPECT_EQ(UpdateInterval, -1);
  EXPECT_FALSE(UpdateNotificationsEnabled);
  EXPECT_EQ(LastUpdate, TTimeStamp{});
  EXPECT_EQ(window.TopEdge, TTestPlacement{}.TopEdge);
  EXPECT_EQ(window.LeftEdge, TTestPlacement{}.LeftEdge);
  EXPECT_FALSE(std::filesystem::exists(Ini()));
}

TEST_F(ProfileFileTest, PlainTokenIsReadAndWrittenProtected)
{
  // A value that is not in protected form is taken as the token itself, so a user can type one
  // into the file. The next write replaces it with the protected form.
  WriteFile(Ini(), "[User]\r\nToken=typed-by-hand\r\n");
  TTestPlacement window;
  ReadSettingsFile(Ini(), window, LastRead_);
  EXPECT_EQ(Token, "typed-by-hand");
  WriteSettingsFile(Ini(), window, LastRead_);
  const std::string contents = ReadFile(Ini());
  EXPECT_EQ(contents.find("typed-by-hand"), std::string::npos);
  // The plain text would also be gone if the write had dropped the key, so this makes sure that a
  // value is still there.
  EXPECT_EQ(TIniFile(Ini()).ReadString("User", "Token", "").empty(), false);
}

TEST_F(ProfileFileTest, LongTextIsReadWhole)
{
  // Around each size at which the profile API's buffer is full, and far beyond it.
  for (const size_t length : {2046u, 2047u, 2048u, 4094u, 4095u, 4096u, 9000u}) {
    SCOPED_TRACE(length);
    // The profile API reports a cut value only by returning the buffer size less one. With a
    // buffer of 2048 characters, a whole value of 2047 therefore looks the same as a cut one,
    // which is why lengths on both sides of the limit are tried.
    const std::string longDomain(length, 'd');
    WriteFile(Ini(), "[User]\r\nDomain=" + longDomain + "\r\n");
    TTestPlacement window;
    ReadSettingsFile(Ini(), window, LastRead_);
    EXPECT_EQ(Domain, longDomain);
  }
}

TEST_F(ProfileFileTest, UnknownLinesAndSectionsStayWhereTheyAre)
{
  WriteFile(Ini(), "; kept comment\r\n[Extra]\r\nMine=1\r\n[User]\r\nOther=2\r\nDomain=old\r\n");
  Domain = "new.example.org";
  TTestPlacement window;
  WriteSettingsFile(Ini(), window, LastRead_);
  const std::vector<std::string> lines = Lines(ReadFile(Ini()));
  // At least six, not exactly: the write also adds the keys and sections the file lacked. Domain
  // is replaced on its own line, after the foreign key Other, instead of being appended again.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "; kept comment");
  EXPECT_EQ(lines[1], "[Extra]");
  EXPECT_EQ(lines[2], "Mine=1");
  EXPECT_EQ(lines[3], "[User]");
  EXPECT_EQ(lines[4], "Other=2");
  EXPECT_EQ(lines[5], "Domain=new.example.org");
}

TEST_F(ProfileFileTest, WriteErrorNamesTheFile)
{
  // The parent folder does not exist, so the file cannot be created. The error has to carry the
  // full path, since that is what tells the user which file failed.
  const std::filesystem::path missing = Dir_.Path() / "no such folder" / "TavikDNSUpdater.ini";
  TTestPlacement window;
  try {
    WriteSettingsFile(missing, window, LastRead_);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + missing.string());
  }
}

TEST_F(ProfileFileTest, LineBreaksAndNulInAValueBecomeBlanks)
{
  // Each line break character turns into one blank, so CR LF leaves two. Stored as they are, the
  // breaks in the first value would start a section [X] and a key b in the middle of the user's
  // settings.
  struct Case {
    const char* Name;
    std::string Value;
    const char* Stored;
  } cases[] = {
      {"CR and LF", "a\r\n[X]\rb=c\nd", "a  [X] b=c d"},
      {"NUL inside", std::string("front\0back", 10), "front back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(Ini());
    TIniFile(Ini()).WriteString("User", "Domain", c.Value);
    // Comparing all lines shows that the value added no section or key of its own.
    EXPECT_EQ(Lines(ReadFile(Ini())), (std::vector<std::string>{"[User]", std::string("Domain=") + c.Stored}));
    EXPECT_EQ(TIniFile(Ini()).ReadString("User", "Domain", ""), c.Stored);
  }
}

TEST_F(ProfileFileTest, ProtectedTokenThatDoesNotUnprotectHereIsWrittenBackAsStored)
{
  // Another account's value: DPAPI's form, but nothing this user can unprotect.
  std::string blob = *Base64Decode(ProtectToken("the-real-token"));
  // Changing one byte near the end leaves the length and the leading bytes as they were, so the
  // blob still looks like DPAPI's, but its integrity check fails. The ASSERT below confirms this
  // before the test relies on it.
  blob[blob.size() - 5] ^= 0x55;
  const std::string stored = Base64Encode(blob);
  ASSERT_FALSE(UnprotectToken(stored));
  WriteFile(Ini(), "[User]\r\nToken=" + stored + "\r\n");
  TTestPlacement window;
  ReadSettingsFile(Ini(), window, LastRead_);
  EXPECT_EQ(Token, stored) << "used as it stands";
  // Another setting changes while the token does not. Protecting the stored text again would wrap
  // it in a second layer, and the account that can unprotect it would then get the inner blob
  // instead of the token.
  Domain = "b.example.org";
  WriteSettingsFile(Ini(), window, LastRead_);
  EXPECT_EQ(TIniFile(Ini()).ReadString("User", "Token", ""), stored) << "not protected again";
  // A token typed by the user is protected as always.
  Token = "typed-token";
  WriteSettingsFile(Ini(), window, LastRead_);
  EXPECT_EQ(UnprotectToken(TIniFile(Ini()).ReadString("User", "Token", "")), "typed-token");
}

TEST_F(ProfileFileTest, FileThatCouldNotBeReadIsNeverReplacedByDefaults)
{
  const std::string original = "[User]\r\nDomain=kept.example.org\r\n; the user's own notes\r\n";
  WriteFile(Ini(), original);
  // Another program holds the file open without sharing it: a passing read error.
  const HANDLE locked = CreateFileW(Ini().wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  TTestPlacement window;
  ReadSettingsFile(Ini(), window, LastRead_);
  CloseHandle(locked);
  EXPECT_EQ(Domain, "");
  try {
    WriteSettingsFile(Ini(), window, LastRead_);
    ADD_FAILURE() << "written over";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + Ini().string());
  }
  EXPECT_EQ(ReadFile(Ini()), original);
}

TEST_F(ProfileFileTest, AReadErrorOnAnyKeyIsRemembered)
{
  WriteFile(Ini(), "[User]\r\nDomain=kept.example.org\r\nToken=stored\r\n");
  // One object serves the whole test, because the read error is remembered in it, even though it
  // is const.
  const TIniFile ini(Ini());
  ASSERT_FALSE(ini.ExistsButUnreadable());
  ASSERT_EQ(ini.ReadString("User", "Domain", ""), "kept.example.org");
  // Locked for one read in the middle of a load, free again before and after.
  const HANDLE locked = CreateFileW(Ini().wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ini.ReadString("User", "Token", ""), "");
  CloseHandle(locked);
  // The later read succeeds, yet the flag below stays set: one good read does not make up for the
  // default that an earlier key received.
  EXPECT_EQ(ini.ReadString("User", "Token", ""), "stored");
  EXPECT_TRUE(ini.ExistsButUnreadable()) << "a default from a locked file would be written back as the token";
}

// Gives the file an access list of exactly these entries, not inherited from its folder.
void SetAccess(const std::filesystem::path& Path, const std::vector<std::pair<WELL_KNOWN_SID_TYPE, DWORD>>& Grants,
               bool CurrentUserToo)
{
  // The entries hold raw pointers into the buffers of sids, so both vectors must live until
  // SetEntriesInAclW has built the list. The function returns void because gtest's ASSERT macros
  // need that.
  std::vector<EXPLICIT_ACCESSW> entries;
  std::vector<std::vector<BYTE>> sids;
  for (const auto& [type, rights] : Grants) {
    DWORD size = SECURITY_MAX_SID_SIZE;
    sids.emplace_back(size);
    ASSERT_TRUE(CreateWellKnownSid(type, nullptr, sids.back().data(), &size));
  }
  for (size_t i = 0; i < Grants.size(); ++i) {
    EXPLICIT_ACCESSW entry{};
    entry.grfAccessPermissions = Grants[i].second;
    entry.grfAccessMode = SET_ACCESS;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sids[i].data());
    entries.push_back(entry);
  }
  // SetEntriesInAclW takes this name to mean the account that runs the test. It is a writable
  // array because the trustee's name field is a non-const pointer.
  wchar_t user[] = L"CURRENT_USER";
  if (CurrentUserToo) {
    EXPLICIT_ACCESSW entry{};
    entry.grfAccessPermissions = GENERIC_ALL;
    entry.grfAccessMode = SET_ACCESS;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    entry.Trustee.ptstrName = user;
    entries.push_back(entry);
  }
  // Passing no old list as the third argument makes the new one consist of these entries alone.
  PACL acl = nullptr;
  ASSERT_EQ(SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), nullptr, &acl), ERROR_SUCCESS);
  std::wstring path = Path.wstring();
  // The PROTECTED flag cuts off inheritance. Without it, the entries of the temporary folder would
  // be merged in and each case would test a different list from the one it names.
  const DWORD result = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, acl, nullptr);
  // Freed before the result is checked, since a failing ASSERT returns at once.
  LocalFree(acl);
  ASSERT_EQ(result, ERROR_SUCCESS);
}

TEST_F(ProfileFileTest, ServiceHostOnlyFromAFileNobodyElseCanWrite)
{
  // Differs from the host in the file, so the comparison shows whether the Host line was taken or
  // ignored.
  const TServiceEndpoint builtIn{"builtin.invalid", 443};
  // Wine keeps a file's access list as Unix mode bits: entries for groups other than everyone are lost.
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  // Grants come on top of full control for the current user. A Host line is honoured when only the
  // user, SYSTEM and the administrators can write the file. Read access for everyone does no harm,
  // but the right to write data is enough to have the line ignored.
  struct Case {
    const char* Name;
    std::vector<std::pair<WELL_KNOWN_SID_TYPE, DWORD>> Grants;
    bool Honoured;
    bool WineCanExpress = true;
  } cases[] = {
      {.Name = "the user alone", .Grants = {}, .Honoured = true},
      {.Name = "the user, SYSTEM and the administrators",
       .Grants = {{WinLocalSystemSid, GENERIC_ALL}, {WinBuiltinAdministratorsSid, GENERIC_ALL}},
       .Honoured = true},
      {.Name = "everyone may read", .Grants = {{WinWorldSid, GENERIC_READ}}, .Honoured = true},
      {.Name = "everyone may write", .Grants = {{WinWorldSid, GENERIC_READ | GENERIC_WRITE}}, .Honoured = false},
      {.Name = "the users may change it",
       .Grants = {{WinBuiltinUsersSid, FILE_WRITE_DATA}},
       .Honoured = false,
       .WineCanExpress = false},
      {.Name = "authenticated users have full control",
       .Grants = {{WinAuthenticatedUserSid, GENERIC_ALL}},
       .Honoured = false,
       .WineCanExpress = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (wine && !c.WineCanExpress) {
      std::cout << "skipped under Wine: " << c.Name << "\n";
      continue;
    }
    // The endpoint is global: without this, a host honoured in one case would still be set in the
    // next, where it should be refused.
    SetServiceEndpoint(builtIn);
    WriteFile(Ini(), "[Service]\r\nHost=localhost:8443\r\n");
    // Comes after WriteFile because the list is set on an existing file, and before the read that
    // judges it.
    SetAccess(Ini(), c.Grants, true);
    TTestPlacement window;
    ReadSettingsFile(Ini(), window, LastRead_);
    const TServiceEndpoint overriding{"localhost", 8443};
    EXPECT_EQ(ServiceEndpoint(), c.Honoured ? overriding : builtIn);
  }
  // The endpoint outlives the fixture, so it is put back for the tests that follow.
  SetServiceEndpoint(TServiceEndpoint{});
}

TEST_F(ProfileFileTest, AWriteKeepsTheFilesAccessList)
{
  const TServiceEndpoint builtIn{"builtin.invalid", 443};
  SetServiceEndpoint(builtIn);
  WriteFile(Ini(), "[Service]\r\nHost=localhost:8443\r\n");
  SetAccess(Ini(), {{WinWorldSid, GENERIC_READ | GENERIC_WRITE}}, true);
  // The write replaces the file with a copy: the copy takes the file's access list, not its folder's.
  TIniFile(Ini()).WriteString("User", "Domain", "a.example.org");
  TTestPlacement window;
  // The access list is checked through its effect: as long as the entry for everyone survived the
  // write, the Host line is ignored and the built-in endpoint stays.
  ReadSettingsFile(Ini(), window, LastRead_);
  EXPECT_EQ(Domain, "a.example.org");
  EXPECT_EQ(ServiceEndpoint(), builtIn) << "everyone may still write the file";
  SetServiceEndpoint(TServiceEndpoint{});
}

// The whole file as a reader outside the program sees it, opened with Sharing.
std::optional<std::string> ReadAsAnotherProgram(const std::filesystem::path& Path, DWORD Sharing)
{
  const HANDLE file = CreateFileW(Path.wstring().c_str(), GENERIC_READ, Sharing, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  // A file that cannot be opened at this moment gives nullopt, which callers must keep apart from
  // an empty string: that one means the file was opened and held nothing.
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string contents;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) contents.append(buffer, n);
  CloseHandle(file);
  return contents;
}

TEST_F(ProfileFileTest, AReaderRacingMenuTicksNeverSeesAnEmptyOrPartialFile)
{
  // Sharing decides what a write meets. With FILE_SHARE_DELETE the file can be replaced while the
  // reader has it open; without it, Windows refuses the replacement until the reader closes its
  // handle.
  struct Case {
    const char* Name;
    DWORD Sharing;
  } cases[] = {
      {"a reader that lets the file be replaced, as the profile API is",
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
      {"a reader that does not, as the C runtime's", FILE_SHARE_READ | FILE_SHARE_WRITE},
  };
  constexpr int kTicks = 150, kReads = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(Ini());
    Domain = "home.example.org";
    TTestPlacement window;
    WriteSettingsFile(Ini(), window, LastRead_);
    // The user's notes after the keys: a write takes longer, and a complete file ends in the last of them.
    std::string notes = "[Notes]\r\n";
    for (int i = 0; i < 200; ++i) notes += "; a line of the user's own notes, kept as it is\r\n";
    notes += "End=1\r\n";
    WriteFile(Ini(), ReadFile(Ini()) + notes);
    ReadSettingsFile(Ini(), window, LastRead_);

    // Shared between the reader thread and the ticks below, hence atomic.
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, empty{0}, partial{0};
    // A program that polls the file: it reads, lets go for a moment, reads again. (One that never lets go would
    // keep any copy from replacing the file under Wine, which refuses to replace a file that is open at all.)
    std::thread reader([&] {
      while (!done) {
        const std::optional<std::string> text = ReadAsAnotherProgram(Ini(), c.Sharing);
        Sleep(1);
        // A failed open is not counted, as it shows neither an empty nor a partial file.
        if (!text) continue;
        ++reads;
        if (text->empty()) ++empty;
        else if (text->rfind("[Window]", 0) != 0 || !text->ends_with("End=1\r\n")) ++partial;
      }
    });
    // Menu ticks, each written at once; at least kReads reads of the reader fall among them.
    int failures = 0;
    std::string failure;
    // Goes on until both goals are met: 150 writes and 2000 successful reads. A fixed number of
    // writes could be over before the reader had met enough of them.
    for (int tick = 0; tick < kTicks || reads < kReads; ++tick) {
      // Flips a setting so that each write has a changed value to store.
      UpdateIPv6 = !UpdateIPv6;
      try {
        WriteSettingsFile(Ini(), window, LastRead_);
      } catch (const std::exception& e) {
        // Keeps the first message only; the count tells how many followed.
        if (failures++ == 0) failure = e.what();
      }
    }
    // Must come before join, since the reader loops until it sees the flag.
    done = true;
    reader.join();
    // Holds for the reader without FILE_SHARE_DELETE too, so a write has to get past a replacement
    // that is refused for a moment instead of giving up.
    EXPECT_EQ(failures, 0) << failure;
    EXPECT_EQ(empty, 0) << "of " << reads << " reads";
    EXPECT_EQ(partial, 0) << "of " << reads << " reads";
    EXPECT_TRUE(ReadFile(Ini()).ends_with(notes));
    EXPECT_FALSE(std::filesystem::exists(Ini().wstring() + L".new")) << "the copy stayed";
  }
}

TEST_F(ProfileFileTest, TwoWritersOfOneFileDoNotUndoEachOthersKeys)
{
  WriteFile(Ini(), "[User]\r\nDomain=a.example.org\r\n");
  constexpr int kWrites = 60;
  // The tray program's writes and the console program's held file, each a key of its own: a lost write stays lost.
  std::atomic<int> failures{0};
  std::thread tray([&] {
    TIniFile ini(Ini());
    for (int i = 0; i < kWrites; ++i) {
      // Caught inside the thread because an exception that leaves a thread function ends the whole
      // process. The same holds for the other writer.
      try {
        ini.WriteInteger("Tray", "K" + std::to_string(i), i);
      } catch (const std::exception&) {
        ++failures;
      }
    }
  });
  std::thread console([&] {
    for (int i = 0; i < kWrites; ++i) {
      try {
        // Made anew in each round and released at its end, which lets the tray writer in between
        // two writes.
        const THeldIniFile held(Ini(), std::chrono::seconds(5));
        held.WriteString("Console", "K" + std::to_string(i), std::to_string(i));
      } catch (const std::exception&) {
        ++failures;
      }
    }
  });
  tray.join();
  console.join();
  EXPECT_EQ(failures, 0);
  const TIniFile ini(Ini());
  for (int i = 0; i < kWrites; ++i) {
    // The default -1 equals none of the values 0 to 59, so a key lost to the other writer's older
    // copy of the file shows up here by its number.
    EXPECT_EQ(ini.ReadInteger("Tray", "K" + std::to_string(i), -1), i);
    EXPECT_EQ(ini.ReadInteger("Console", "K" + std::to_string(i), -1), i);
  }
  EXPECT_EQ(ini.ReadString("User", "Domain", ""), "a.example.org");
}

TEST_F(ProfileFileTest, ACopyLeftByAWriteCutShortGoesAtTheNextStart)
{
  const std::string original = "[User]\r\nDomain=kept.example.org\r\n";
  const std::filesystem::path copy = Ini().wstring() + L".new";
  // The lock tells the two cases apart: a copy found while nobody holds it is a leftover and is
  // deleted by the read, while a copy found under a held lock belongs to a write in progress and
  // must stay.
  struct Case {
    const char* Name;
    bool WriterAtWork;  // another writer holds the file's lock, its copy not yet in place
  } cases[] = {{"left by a program that ended midway", false}, {"of a writer still at work", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(Ini(), original);
    WriteFile(copy, "[User]\r\nDomain=half");
    // The first promise says that the writer has the lock, the second tells it to let go. The read
    // thus falls surely within the time the lock is held, without any sleeping.
    std::promise<void> locked, release;
    std::thread writer;
    if (c.WriterAtWork) {
      writer = std::thread([&] {
        const TIniFileLock lock(Ini(), std::chrono::seconds(5));
        locked.set_value();
        release.get_future().wait();
      });
      locked.get_future().wait();
    }
    TTestPlacement window;
    ReadSettingsFile(Ini(), window, LastRead_);
    if (c.WriterAtWork) {
      // The writer has to be joined before the loop body ends, as destroying a running std::thread
      // terminates the process.
      release.set_value();
      writer.join();
    }
    EXPECT_EQ(Domain, "kept.example.org");
    // In both cases Domain comes from the settings file and not from the half-written copy.
    EXPECT_EQ(std::filesystem::exists(copy), c.WriterAtWork);
    EXPECT_EQ(ReadFile(Ini()), original);
  }
}

// ---- The log beside the settings file -----------------------------------------

class LogFileTest : public ::testing::Test {
 protected:
  // The log's path is global. It is unset here, before the fixture's destructor removes the folder
  // it points into.
  void TearDown() override { SetLogFile({}); }
  TTempDir Dir_;
};

TEST_F(LogFileTest, LivesBesideTheSettingsFile)
{
  EXPECT_EQ(LogFilePath(Dir_.Path() / "TavikDNSUpdater.ini"), Dir_.Path() / "TavikDNSUpdater.log");
}

TEST_F(LogFileTest, AppendingKeepsTheFileBelowItsBoundAndWritesOnlyIntoAFile)
{
  // The size is checked before the append, not after. At one byte below the bound the 47 bytes of
  // the line still go in, so the file ends 46 bytes above it; at the bound itself the file is
  // moved aside first.
  const std::string full(kLogFileLimit, 'a');
  const std::string almost(kLogFileLimit - 1, 'b');
  const std::string line = "2024-12-14 13:45:07 Performing forced update.\r\n";
  // At the bound the log becomes ".1" and an existing ".1" becomes ".2". If neither can be made,
  // the old contents are given up so that the new line still gets written. Written is the expected
  // result of AppendToLogFile.
  struct Case {
    const char* Name;
    std::filesystem::path Log;  // below the case's own folder
    std::optional<std::string> Before = std::nullopt;  // the log; nullopt: none
    std::optional<std::string> OldBefore = std::nullopt;  // its ".1"
    bool LogIsFolder = false;
    bool OldCannotBeMade = false;  // folders stand at ".1" and ".2"
    bool Written = false;
    std::optional<std::string> After = std::nullopt;
    std::optional<std::string> OldAfter = std::nullopt;
    std::optional<std::string> OlderAfter = std::nullopt;  // its ".2"
  } cases[] = {
      {.Name = "no file yet", .Log = "TavikDNSUpdater.log", .Written = true, .After = line},
      {.Name = "one byte below the bound",
       .Log = "TavikDNSUpdater.log",
       .Before = almost,
       .Written = true,
       .After = almost + line},
      {.Name = "at the bound",
       .Log = "TavikDNSUpdater.log",
       .Before = full,
       .Written = true,
       .After = line,
       .OldAfter = full},
      {.Name = "at the bound, an older part there",
       .Log = "TavikDNSUpdater.log",
       .Before = full,
       .OldBefore = "older part\r\n",
       .Written = true,
       .After = line,
       .OldAfter = full,
       .OlderAfter = "older part\r\n"},
      {.Name = "at the bound, no room for an old part: the log starts again",
       .Log = "TavikDNSUpdater.log",
       .Before = full,
       .OldCannotBeMade = true,
       .Written = true,
       .After = line},
      {.Name = "folder missing", .Log = "not yet\\there\\TavikDNSUpdater.log", .Written = true, .After = line},
      {.Name = "a folder at the log's place", .Log = "TavikDNSUpdater.log", .LogIsFolder = true, .Written = false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A folder for each case keeps the old parts of one from turning up in the next. Folders below
    // it are left to AppendToLogFile to create.
    const std::filesystem::path folder = Dir_.Path() / std::to_string(index++);
    std::filesystem::create_directory(folder);
    const std::filesystem::path log = folder / c.Log;
    std::filesystem::path old = log;
    // The += operator adds to the file name, giving "TavikDNSUpdater.log.1", where / would make a
    // path below the log.
    old += ".1";
    if (c.Before) WriteFile(log, *c.Before);
    std::filesystem::path older = log;
    older += ".2";
    if (c.OldBefore) WriteFile(old, *c.OldBefore);
    if (c.LogIsFolder) std::filesystem::create_directory(log);
    if (c.OldCannotBeMade) {
      // The inner folder makes these folders non-empty, so they can be neither replaced by a file
      // nor removed by a plain delete.
      std::filesystem::create_directories(old / "kept");
      std::filesystem::create_directories(older / "kept");
    }
    EXPECT_EQ(AppendToLogFile(log, line), c.Written);
    if (c.LogIsFolder) {
      EXPECT_TRUE(std::filesystem::is_directory(log));
      EXPECT_TRUE(std::filesystem::is_empty(log));
    } else {
      EXPECT_EQ(ReadFile(log), c.After.value_or(""));
    }
    // Folders stand at both names here, so the checks for old parts below would not apply.
    if (c.OldCannotBeMade) continue;
    EXPECT_EQ(std::filesystem::exists(old), c.OldAfter.has_value());
    if (c.OldAfter) {
      EXPECT_EQ(ReadFile(old), *c.OldAfter);
    }
    EXPECT_EQ(std::filesystem::exists(older), c.OlderAfter.has_value());
    if (c.OlderAfter) {
      EXPECT_EQ(ReadFile(older), *c.OlderAfter);
    }
  }
}

TEST_F(LogFileTest, EachLineCarriesItsDateAndTimeAndEndsInCrLf)
{
  // Works out to 49,507,000 ms: 13 * 60 + 45 = 825 minutes, 49,507 seconds with the 7 added. The
  // one-digit day 4 shows that fields are padded to two digits.
  const TTimeStamp stamp{.Time = ((13 * 60 + 45) * 60 + 7) * 1000,
                         .Date = static_cast<int32_t>(DayNumberFromCivil(2024, 12, 4))};
  EXPECT_EQ(LogFileLine(stamp, "Setting TrayIcon hint."), "2024-12-04 13:45:07 Setting TrayIcon hint.\r\n");

  // Through Log, with the clock's own stamp.
  const std::filesystem::path log = Dir_.Path() / "TavikDNSUpdater.log";
  SetLogFile(log);
  Log("Performing forced update.");
  Log("- Connection failed!");
  // With no path set, Log must leave the file alone. A third line would make the match below fail,
  // because regex_match has to cover the whole contents.
  SetLogFile({});
  Log("after the file was unset");
  const std::regex lines(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} Performing forced update\.\r\n)"
                         R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} - Connection failed!\r\n)");
  EXPECT_TRUE(std::regex_match(ReadFile(log), lines)) << ReadFile(log);
}

}  // namespace

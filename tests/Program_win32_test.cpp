// The real program, started as its own process from a copy in a temporary folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/Win32Host.h"
#include "support/IPv6Address.h"
#include "support/IniFile.h"
#include "support/InstanceChannel.h"
#include "support/ForgedMessages_win32.h"
#include "support/LoopbackServers_win32.h"
#include "support/ProgramCopy_win32.h"
#include "support/Screenshot_win32.h"
#include "support/TestFiles.h"
#include "support/TimeStamp.h"
#include "support/TrayPicture_win32.h"
#include "support/WinText.h"

namespace {

using namespace std::chrono_literals;
namespace w32 = platform::win32;

// Generous: only a hung program takes this long.
constexpr auto kPatience = 60s;

// Waits until the program's window has served every message posted to it before:
// a tray description asked for by a posted message comes back after them.
class TQueueFence {
 public:
  // False when the answer does not come in time.
  bool Pass(HWND App) { return Reader_.ReadPosted(App, kPatience).has_value(); }

 private:
  TTrayPictureReader Reader_;
};

// Owns one started program with its process and thread handles, which is why it cannot be copied.
// Window searches are tied to its process id, so a window of another copy is not mistaken for its
// own.
class TProcess {
 public:
  explicit TProcess(const std::filesystem::path& Exe, const std::wstring& Options = {})
  {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The quotes keep a path with spaces together as one argument. CreateProcessW may write into
    // the command line, so it gets a modifiable buffer and not a literal.
    std::wstring commandLine = L"\"" + Exe.wstring() + L"\"";
    if (!Options.empty()) commandLine += L" " + Options;
    // The program starts with its own folder as the working directory. A failure is not reported
    // here but kept in Started_, which the tests check before they go on.
    Started_ = CreateProcessW(Exe.wstring().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              Exe.parent_path().wstring().c_str(), &startup, &Info_) != FALSE;
  }
  ~TProcess()
  {
    if (!Started_) return;
    // A test that stops at a failed assertion leaves its program running. That copy would still
    // hold the single-instance guard, and the starts of later tests would end at once. The code 99
    // differs from the 0 and 1 the tests expect.
    if (WaitForSingleObject(Info_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(Info_.hProcess, 99);
    CloseHandle(Info_.hThread);
    CloseHandle(Info_.hProcess);
  }
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  bool Started() const { return Started_; }
  // Until its message loop waits for input: earlier, commands could reach a window still being built.
  void WaitUntilIdle() const
  {
    // The API takes milliseconds, so 60 s becomes 60'000. The result is not looked at, because
    // WaitForWindows follows it with a stronger check.
    WaitForInputIdle(Info_.hProcess, static_cast<DWORD>(std::chrono::milliseconds(kPatience).count()));
  }
  DWORD Id() const { return Info_.dwProcessId; }
  // A process handle is signalled once the process has ended, so a wait of zero that times out
  // means it still runs.
  bool Running() const { return WaitForSingleObject(Info_.hProcess, 0) == WAIT_TIMEOUT; }
  // The exit code, or nullopt when it does not end in time.
  std::optional<DWORD> WaitForExit() const
  {
    if (WaitForSingleObject(Info_.hProcess, static_cast<DWORD>(std::chrono::milliseconds(kPatience).count())) !=
        WAIT_OBJECT_0)
      return std::nullopt;
    // Asked for after the wait has succeeded, since a running process would report STILL_ACTIVE in
    // place of its own code.
    DWORD code = 0;
    GetExitCodeProcess(Info_.hProcess, &code);
    return code;
  }

  // Either handle is null when its window was not found in time, so callers check both before they
  // use them.
  struct TWindows {
    HWND App = nullptr;   // the hidden application window
    HWND Form = nullptr;  // the settings window
  };
  // The program's two windows, once its message loop runs.
  TWindows WaitForWindows() const
  {
    WaitUntilIdle();
    // The searches come before the fence because the fence needs the application window to post
    // to.
    const TWindows windows{FindWindowOf(w32::kAppWindowClass), FindWindowOf(w32::kFormWindowClass)};
    // Under Wine the wait for input can end while the start-up waits on another process; only a loop serves a posted message.
    TQueueFence fence;
    // Handing back two nulls makes the caller's check of both windows fail, so a program without a
    // running message loop is never driven further.
    if (windows.App && !fence.Pass(windows.App)) return {};
    return windows;
  }

  // A top-level window of this process with that class (and title, when given); waits for it.
  HWND FindWindowOf(const wchar_t* Class, const wchar_t* Title = nullptr) const
  {
    // The search polls, because a message box appears some time after the message that brings it
    // up. It also stops when the process ends, so a crashed program fails the test without using
    // up the full minute.
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until && Running()) {
      // Walks the top-level windows of this class, each call going on behind the window found
      // before. The owner has to be compared, since a class such as #32770 is shared by the
      // dialogs of many programs.
      for (HWND w = FindWindowExW(nullptr, nullptr, Class, Title); w; w = FindWindowExW(nullptr, w, Class, Title)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == Id()) return w;
      }
      std::this_thread::sleep_for(50ms);
    }
    return nullptr;
  }

 private:
  PROCESS_INFORMATION Info_{};
  bool Started_ = false;
};

std::string TextOf(HWND Window)
{
  // Room for 511 characters and the terminator; longer text is cut. WM_GETTEXT returns the length
  // without the terminator, which is the length the view needs. Sent as a message it also reads a
  // control of another process, which GetWindowText does not.
  wchar_t text[512];
  const LRESULT n = SendMessageW(Window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
  return Narrow(std::wstring_view(text, static_cast<size_t>(n)));
}

// The text of a message box's static control.
std::string MessageBoxText(HWND Box)
{
  // A box with an icon has a second static control for it, without text. Skipping empty texts
  // leaves the message itself.
  std::string found;
  // The API takes a plain function pointer, so the lambda captures nothing and gets the address of
  // the result through its LPARAM.
  EnumChildWindows(
      Box,
      [](HWND Child, LPARAM Out) -> BOOL {
        wchar_t cls[32];
        GetClassNameW(Child, cls, 32);
        if (std::wstring(cls) == L"Static") {
          std::string text = TextOf(Child);
          if (!text.empty()) *reinterpret_cast<std::string*>(Out) = text;
        }
        // TRUE asks for the next child; the walk goes through them all and the last text found
        // stays.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Ends the program the way Windows ends the session: query, then the end to each window.
void EndSession(HWND App, HWND Form)
{
  // The timeouts keep a hung program from hanging the test. A failed ASSERT leaves just this
  // helper, not the test that called it, so callers still check the exit code afterwards.
  DWORD_PTR reply = 0;
  ASSERT_TRUE(SendMessageTimeoutW(Form, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10'000, &reply));
  EXPECT_EQ(reply, 1u);
  // Both windows have to agree, with a reply of 1, before either is told that the session ends.
  ASSERT_TRUE(SendMessageTimeoutW(App, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10'000, &reply));
  EXPECT_EQ(reply, 1u);
  // The settings window is told first, because the message to the application window ends the
  // process and nothing could be delivered afterwards. The results of these two calls are not
  // checked, as the process may vanish before it replies.
  SendMessageTimeoutW(Form, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10'000, &reply);
  // The program ends from inside this message.
  SendMessageTimeoutW(App, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10'000, &reply);
}

RECT ClientRectOfChild(HWND Form, int Id)
{
  RECT r{};
  const HWND child = GetDlgItem(Form, Id);
  GetWindowRect(child, &r);
  // Turns screen coordinates into the form's client coordinates. The rectangle is passed as two
  // points, its top left and bottom right corner, hence the 2.
  MapWindowPoints(nullptr, Form, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Presses a key in the control that has the focus, through the program's message loop.
void PressKey(HWND Control, WPARAM Key)
{
  // Posted and not sent: a sent message goes straight to the control and bypasses the message
  // loop, where Esc and Enter are given their meaning for the window.
  PostMessageW(Control, WM_KEYDOWN, Key, 1);
  // The key-up value carries a repeat count of 1 and the two top bits, which say that the key was
  // down and is now being released.
  PostMessageW(Control, WM_KEYUP, Key, static_cast<LPARAM>(0xC0000001));
}

// Waits until Check holds; false when it does not in time.
template <class F>
bool Within(std::chrono::milliseconds Bound, F Check)
{
  // Check is called again about every 50 ms, so whatever it does besides looking is repeated too.
  // The call after the loop catches a condition that came true during the last sleep, and makes
  // sure it is tried at least once even with a bound of zero.
  const auto until = std::chrono::steady_clock::now() + Bound;
  while (std::chrono::steady_clock::now() < until) {
    if (Check()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return Check();
}

// Within a patience only a hung program exceeds.
template <class F>
bool Eventually(F Check)
{
  return Within(kPatience, Check);
}

// How often Line occurs in Text.
int Occurrences(const std::string& Text, const std::string& Line)
{
  int count = 0;
  // The search goes on behind each match, so overlapping ones are not counted. Line must not be
  // empty: the position would never move on and the loop would not end.
  for (size_t at = Text.find(Line); at != std::string::npos; at = Text.find(Line, at + Line.size())) ++count;
  return count;
}

// Matched from the space before the text up to the line's end, so a longer line with the same
// words is not counted.
constexpr char kForcedUpdateLine[] = " Performing forced update.\r\n";

// The line of the tray menu's item with this caption, "[x] caption" or "[ ] caption"; empty when it has none.
std::string MenuLine(const std::string& Menu, const std::string& Caption)
{
  // Each line starts with a four-character mark, so "[x] &Quit" is compared from "&Quit" on. Lines
  // of four characters or fewer have no caption and are passed over, which also keeps substr
  // within the line.
  std::istringstream lines(Menu);
  for (std::string line; std::getline(lines, line);)
    if (line.size() > 4 && line.substr(4) == Caption) return line;
  return {};
}

// The tooltip's last line: the latest check, or that one runs.
std::string LastTipLine(const std::string& Tip) { return Tip.substr(Tip.rfind('\n') + 1); }

using ProgramTest = TProgramCopyTest;

// The group entry of one icon image, as stored in an RT_GROUP_ICON resource.
#pragma pack(push, 2)
struct TGroupIconEntry {
  // Packed to two bytes an entry takes 4 + 4 + 4 + 2 = 14 bytes, as in the resource. With normal
  // alignment it would take 16, and each entry after the first would be read from the wrong place.
  BYTE Width, Height, Colors, Reserved;
  WORD Planes, BitCount;
  DWORD BytesInRes;
  WORD Id;
};
// Six bytes long, with the entries directly behind it; header + 1 is therefore the first entry.
struct TGroupIconHeader {
  WORD Reserved, Type, Count;
};
#pragma pack(pop)

TEST(ProgramResources, IconManifestAndVersion)
{
  // Mapped as data: the resources can be read, but none of the program's code runs.
  const HMODULE program = LoadLibraryExW(BuiltProgram().wstring().c_str(), nullptr,
                                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_TRUE(program);
  const HRSRC group = FindResourceW(program, L"MAINICON", MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
  ASSERT_TRUE(group);
  const auto* header = static_cast<const TGroupIconHeader*>(LockResource(LoadResource(program, group)));
  // An ASSERT, because the loop below reads six entries behind the header whatever the count says.
  ASSERT_EQ(header->Count, 6);
  const auto* entries = reinterpret_cast<const TGroupIconEntry*>(header + 1);
  const int sizes[] = {256, 128, 64, 48, 32, 16};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(entries[i].Width == 0 ? 256 : entries[i].Width, sizes[i]);  // 0 stands for 256
    EXPECT_EQ(entries[i].BitCount, 32);
  }

  // The tray's other icons: the same sizes with the warning badge and with the set-up badge, each its own picture.
  for (const wchar_t* badged : {L"WARNICON", L"SETUPICON"}) {
    SCOPED_TRACE(Narrow(badged));
    const HRSRC badge = FindResourceW(program, badged, MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
    ASSERT_TRUE(badge);
    EXPECT_EQ(static_cast<const TGroupIconHeader*>(LockResource(LoadResource(program, badge)))->Count, 6);
    // Compares the pictures themselves: two names for the same image would pass the count above
    // but fail here.
    EXPECT_NE(SmallIconPixels(program, badged), SmallIconPixels(program, L"MAINICON"));
  }
  EXPECT_NE(SmallIconPixels(program, L"SETUPICON"), SmallIconPixels(program, L"WARNICON"));

  const HRSRC manifest = FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
  ASSERT_TRUE(manifest);
  // The manifest is stored without a terminating null, so its length comes from the resource's
  // size.
  const std::string text(static_cast<const char*>(LockResource(LoadResource(program, manifest))),
                         SizeofResource(program, manifest));
  for (const char* part : {"True/PM", "PerMonitorV2", "Microsoft.Windows.Common-Controls", "version=\"6.0.0.0\"",
                           "level=\"asInvoker\""}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  // The header and entry pointers lead into the mapped file and must not be used after this. The
  // manifest text is a copy.
  FreeLibrary(program);

  const std::wstring path = BuiltProgram().wstring();
  // The size is 0 for a program without version data, which leaves the buffer empty and fails the
  // next check.
  std::vector<BYTE> info(GetFileVersionInfoSizeW(path.c_str(), nullptr));
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  struct Case {
    const wchar_t* Key;
    const char* Value;
  } cases[] = {
      {L"\\StringFileInfo\\040904E4\\ProductName", "Tavik DNS Updater"},
      {L"\\StringFileInfo\\040904E4\\FileVersion", "1.2.0.0"},
      {L"\\StringFileInfo\\040904E4\\ProductVersion", "1.2.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    wchar_t* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), c.Key, reinterpret_cast<void**>(&value), &length));
    // The length may count the terminating null. wcsnlen cuts there and still stays within the
    // length if there is none.
    EXPECT_EQ(Narrow(std::wstring_view(value, wcsnlen(value, length))), c.Value);
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
}

TEST_F(ProgramTest, SecondInstanceEndsAtOnceAndTheSessionEndWritesTheSettings)
{
  TProcess first(Exe());
  ASSERT_TRUE(first.Started());
  const auto [app, form] = first.WaitForWindows();
  ASSERT_TRUE(app && form);
  EXPECT_FALSE(IsWindowVisible(form));
  EXPECT_FALSE(IsWindowVisible(app));

  TProcess second(Exe());
  ASSERT_TRUE(second.Started());
  EXPECT_EQ(second.WaitForExit(), 0u);
  EXPECT_TRUE(first.Running());
  // Neither start has written a file by now, so what is read below was written by the first copy
  // when the session ended.
  EXPECT_FALSE(std::filesystem::exists(Ini()));

  EndSession(app, form);
  EXPECT_EQ(first.WaitForExit(), 0u);
  ASSERT_TRUE(std::filesystem::exists(Ini()));
  const TIniFile ini(Ini());
  // The fallback "missing" tells a key that is absent from one stored empty. Domain and Token, for
  // example, must be present with nothing in them.
  EXPECT_EQ(ini.ReadString("Settings", "UpdateInterval", "missing"), "-1");
  EXPECT_EQ(ini.ReadString("Settings", "UpdateNotificationsEnabled", "missing"), "0");
  EXPECT_EQ(ini.ReadString("User", "Domain", "missing"), "");
  EXPECT_EQ(ini.ReadString("User", "Token", "missing"), "");
  EXPECT_EQ(ini.ReadString("LastUpdate", "Time", "missing"), "0");
  EXPECT_EQ(ini.ReadString("LastUpdate", "Date", "missing"), "0");
  EXPECT_NE(ini.ReadString("Window", "Top", "missing"), "missing");
  EXPECT_NE(ini.ReadString("Window", "Left", "missing"), "missing");
}

TEST_F(ProgramTest, WineEndingTheSessionEndsTheProgramWithItsSettingsWritten)
{
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  const std::filesystem::path wineboot = std::filesystem::path(system) / "wineboot.exe";
  // Wine's ntdll exports wine_get_version and that of Windows does not, so looking for the export
  // tells the two apart.
  if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") || !std::filesystem::exists(wineboot))
    GTEST_SKIP() << "the session end through wineboot exists only under Wine";
  TProcess program(Exe());
  ASSERT_TRUE(program.Started());
  program.WaitUntilIdle();
  ASSERT_TRUE(program.FindWindowOf(w32::kAppWindowClass));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION ender{};
  std::wstring commandLine = L"\"" + wineboot.wstring() + L"\" --end-session";
  ASSERT_TRUE(CreateProcessW(wineboot.wstring().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &ender));
  // Nothing else asks the program to end, so this exit shows that Wine's own session end reached
  // it and that it agreed.
  EXPECT_EQ(program.WaitForExit(), 0u);
  WaitForSingleObject(ender.hProcess, 10'000);
  CloseHandle(ender.hThread);
  CloseHandle(ender.hProcess);
  EXPECT_EQ(TIniFile(Ini()).ReadString("Settings", "UpdateInterval", "missing"), "-1");
}

TEST_F(ProgramTest, SettingsFileBesideAnExecutableInAFolderNamedBeyondAscii)
{
  // Spaces, Chinese characters, an umlaut and the euro sign in one name. A path narrowed to a
  // Western code page on its way would lose the Chinese characters, and the Run value or the
  // settings file would miss this folder.
  const std::filesystem::path folder = Dir_.Path() / std::filesystem::path(L"Tavik \u6D4B\u8BD5 J\u00FCrgen \u20AC");
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(Exe(), folder / "TavikDNSUpdater.exe");
  TProcess program(folder / "TavikDNSUpdater.exe");
  ASSERT_TRUE(program.Started());
  const auto [app, form] = program.WaitForWindows();
  ASSERT_TRUE(app && form);
  // Sent, so the command has been carried out when the call returns and the registry can be read
  // straight away.
  SendMessageW(app, WM_COMMAND, w32::kIdMenuEnabled, 0);
  // Holds a path of MAX_PATH characters, the two quotes around it and the terminating null.
  wchar_t data[MAX_PATH + 3] = {};
  DWORD size = sizeof data;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                         L"Tavik DNS Updater", RRF_RT_REG_SZ, nullptr, data, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(data), L"\"" + (folder / "TavikDNSUpdater.exe").wstring() + L"\"");
  // Takes the Run value out again. Otherwise the user's sign-in would go on trying to start a copy
  // from a temporary folder.
  SendMessageW(app, WM_COMMAND, w32::kIdMenuDisabled, 0);
  EndSession(app, form);
  EXPECT_EQ(program.WaitForExit(), 0u);
  EXPECT_TRUE(std::filesystem::exists(folder / "TavikDNSUpdater.ini"));
}

TEST_F(ProgramTest, ASettingsFileThatCannotBeWrittenShowsTheErrorBoxAndKeepsTheWindowOpen)
{
  // A folder where the file should be: reading gives the defaults, every write fails.
  std::filesystem::create_directory(Ini());
  TProcess program(Exe());
  ASSERT_TRUE(program.Started());
  const auto [app, form] = program.WaitForWindows();
  ASSERT_TRUE(app && form);
  SendMessageW(app, WM_COMMAND, w32::kIdMenuSettings, 0);
  // Chooses an interval so that Save goes straight to writing, without the question that "No
  // update" brings.
  SendMessageW(GetDlgItem(form, w32::kIdInterval), CB_SETCURSEL, 4, 0);
  // Posted, because the error box keeps the handler busy until it is answered. A sent message
  // would not return before that, and the test could never reach the line that answers it.
  PostMessageW(form, WM_COMMAND, MAKEWPARAM(w32::kIdSave, BN_CLICKED), 0);
  // #32770 is the system's dialog class, which message boxes use too; the title narrows the search
  // to this box.
  const HWND box = program.FindWindowOf(L"#32770", L"Tavik DNS Updater");
  ASSERT_TRUE(box);
  EXPECT_EQ(MessageBoxText(box), "Unable to write to " + Narrow(Ini().wstring()) + ".");
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(Eventually([&] { return !IsWindow(box); }));
  EXPECT_TRUE(IsWindowVisible(form));
  EXPECT_TRUE(program.Running());
  SendMessageW(form, WM_COMMAND, MAKEWPARAM(w32::kIdCancel, BN_CLICKED), 0);
  EXPECT_FALSE(IsWindowVisible(form));
  // Ending it would only show the same box again; the process is stopped when the test ends.
}

TEST_F(ProgramTest, AnEventOfTheGuardsNameMakesStartUpFail)
{
  // Named events and mutexes share one name space. While this event exists, creating a mutex of
  // the same name fails with ERROR_INVALID_HANDLE, the 6 in the message below. The handle
  // therefore stays open until the program has ended.
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, L"TavikDNSUpdaterMutex");
  ASSERT_TRUE(event);
  TProcess program(Exe());
  ASSERT_TRUE(program.Started());
  const HWND box = program.FindWindowOf(L"#32770", L"Application Error");
  ASSERT_TRUE(box);
  EXPECT_EQ(MessageBoxText(box), "CreateMutex error: 6");
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(program.WaitForExit(), 1u);
  EXPECT_FALSE(std::filesystem::exists(Ini()));
  CloseHandle(event);
}

TEST_F(ProgramTest, SettingsWindowSavesWhatTheUserEntered)
{
  TProcess program(Exe());
  ASSERT_TRUE(program.Started());
  const auto [app, form] = program.WaitForWindows();
  ASSERT_TRUE(app && form);

  SendMessageW(app, WM_COMMAND, w32::kIdMenuSettings, 0);
  ASSERT_TRUE(IsWindowVisible(form));
  EXPECT_TRUE(IsWindowVisible(app)) << "the hidden window carries the taskbar button";
  EXPECT_EQ(TextOf(form), "Tavik DNS Updater");
  EXPECT_TRUE(GetWindowLongW(form, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  EXPECT_FALSE(GetWindowLongW(form, GWL_STYLE) & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
  RECT client{};
  GetClientRect(form, &client);
  const UINT dpi = GetDpiForWindow(form);
  // The expected sizes are those at 96 dpi, scaled with rounding to the nearest pixel: at 144 dpi
  // the width of 238 becomes 357.
  EXPECT_EQ(client.right, MulDiv(238, static_cast<int>(dpi), 96));
  EXPECT_EQ(client.bottom, MulDiv(134, static_cast<int>(dpi), 96));
  struct Case {
    const char* Name;
    int Id;
    int Left, Top, Width, Height;
  } cases[] = {
      {.Name = "Save", .Id = w32::kIdSave, .Left = 155, .Top = 101, .Width = 75, .Height = 25},
      {.Name = "Domain", .Id = w32::kIdDomain, .Left = 8, .Top = 8, .Width = 222, .Height = 21},
      {.Name = "Token", .Id = w32::kIdToken, .Left = 8, .Top = 35, .Width = 222, .Height = 21},
      {.Name = "Notification", .Id = w32::kIdNotification, .Left = 117, .Top = 64, .Width = 113, .Height = 17},
      {.Name = "Cancel", .Id = w32::kIdCancel, .Left = 74, .Top = 101, .Width = 75, .Height = 25},
      {.Name = "Interval", .Id = w32::kIdInterval, .Left = 8, .Top = 62, .Width = 103, .Height = 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const RECT r = ClientRectOfChild(form, c.Id);
    EXPECT_EQ(r.left, MulDiv(c.Left, static_cast<int>(dpi), 96));
    EXPECT_EQ(r.top, MulDiv(c.Top, static_cast<int>(dpi), 96));
    // Width and height are scaled on their own and not derived from a scaled right edge, because
    // the rounding can differ. At 120 dpi the Notification box has left 146 and width 141, ending
    // at 287, while its edge of 230 scaled directly gives 288.
    EXPECT_EQ(r.right - r.left, MulDiv(c.Width, static_cast<int>(dpi), 96));
    EXPECT_EQ(r.bottom - r.top, MulDiv(c.Height, static_cast<int>(dpi), 96));
  }
  const HWND interval = GetDlgItem(form, w32::kIdInterval);
  EXPECT_EQ(SendMessageW(interval, CB_GETCOUNT, 0, 0), 8);
  // CB_ERR means that nothing is selected: with no settings file the box starts without a choice.
  EXPECT_EQ(SendMessageW(interval, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_TRUE(GetWindowLongW(GetDlgItem(form, w32::kIdToken), GWL_STYLE) & ES_PASSWORD);
  EXPECT_TRUE(GetWindowLongW(GetDlgItem(form, w32::kIdNotification), GWL_STYLE) & BS_LEFTTEXT);

  // Pictures are taken just when the environment names a folder for them; the checks do not depend
  // on it.
  if (const char* artifacts = std::getenv("TAVIK_ARTIFACTS")) {
    std::this_thread::sleep_for(500ms);  // let the window paint before the picture
    SaveScreenshot(form, std::filesystem::path(artifacts) / "settings-window-empty.bmp");
  }
  SendMessageW(GetDlgItem(form, w32::kIdDomain), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"home.example.org"));
  SendMessageW(GetDlgItem(form, w32::kIdToken), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"secret-token"));
  // Neither BM_SETCHECK nor CB_SETCURSEL notifies the window as a user's click would, so Save has
  // to read the controls themselves for the values to reach the file.
  SendMessageW(GetDlgItem(form, w32::kIdNotification), BM_SETCHECK, BST_CHECKED, 0);
  SendMessageW(interval, CB_SETCURSEL, 4, 0);  // 30 minutes
  if (const char* artifacts = std::getenv("TAVIK_ARTIFACTS")) {
    UpdateWindow(form);
    std::this_thread::sleep_for(500ms);  // let the window paint before the picture
    SaveScreenshot(form, std::filesystem::path(artifacts) / "settings-window.bmp");
  }
  // Sent, so saving is finished when the call returns and both the windows and the file can be
  // checked without waiting.
  SendMessageW(form, WM_COMMAND, MAKEWPARAM(w32::kIdSave, BN_CLICKED), 0);
  EXPECT_FALSE(IsWindowVisible(form));
  EXPECT_FALSE(IsWindowVisible(app));
  {
    const TIniFile ini(Ini());
    EXPECT_EQ(ini.ReadString("User", "Domain", ""), "home.example.org");
    EXPECT_EQ(ini.ReadString("Settings", "UpdateInterval", ""), "30");
    EXPECT_EQ(ini.ReadString("Settings", "UpdateNotificationsEnabled", ""), "1");
    // Two checks belong together here: something is stored for the token, and the text typed in is
    // found nowhere in the file.
    const std::string token = ini.ReadString("User", "Token", "");
    EXPECT_FALSE(token.empty());
    EXPECT_EQ(ReadFile(Ini()).find("secret-token"), std::string::npos);
  }

  // Start with Windows from the menu writes the Run value with this executable's path.
  SendMessageW(app, WM_COMMAND, w32::kIdMenuEnabled, 0);
  wchar_t data[MAX_PATH + 3] = {};
  DWORD size = sizeof data;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                         L"Tavik DNS Updater", RRF_RT_REG_SZ, nullptr, data, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(data), L"\"" + Exe().wstring() + L"\"");
  SendMessageW(app, WM_COMMAND, w32::kIdMenuDisabled, 0);
  // The call above replaced size with the length it read. Set back to the whole buffer, a failure
  // below means that the value is gone and not that it did not fit.
  size = sizeof data;
  EXPECT_NE(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                         L"Tavik DNS Updater", RRF_RT_REG_SZ, nullptr, data, &size),
            ERROR_SUCCESS);

  EndSession(app, form);
  EXPECT_EQ(program.WaitForExit(), 0u);
}

TEST_F(ProgramTest, TrayDoubleClickOpensEscCancelsEnterSaves)
{
  TProcess program(Exe());
  ASSERT_TRUE(program.Started());
  const auto [app, form] = program.WaitForWindows();
  ASSERT_TRUE(app && form);
  const HWND domain = GetDlgItem(form, w32::kIdDomain);
  // The cases build on each other in one run. The first Esc stores nothing, Enter then stores the
  // typed domain, and the last Esc has to leave that one in place.
  struct Case {
    const char* Name;
    UINT DoubleClick;
    WPARAM Key;
    const char* Stored;  // what the file holds afterwards
  } cases[] = {
      {"left double-click, Esc", WM_LBUTTONDBLCLK, VK_ESCAPE, ""},
      {"right double-click, Enter", WM_RBUTTONDBLCLK, VK_RETURN, "typed.example.org"},
      {"middle double-click, Esc", WM_MBUTTONDBLCLK, VK_ESCAPE, "typed.example.org"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Stands in for the shell, which reports mouse events on the icon through this message, with
    // the icon's id and the mouse message as its values.
    SendMessageW(app, w32::kTrayCallbackMessage, w32::kTrayIconId, c.DoubleClick);
    ASSERT_TRUE(IsWindowVisible(form));
    SendMessageW(domain, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"typed.example.org"));
    // The interval is chosen so that Enter saves without a question.
    SendMessageW(GetDlgItem(form, w32::kIdInterval), CB_SETCURSEL, 1, 0);
    SetForegroundWindow(form);
    PressKey(domain, c.Key);
    // The keys were posted, so the window closes some time after PressKey has returned.
    ASSERT_TRUE(Eventually([&] { return !IsWindowVisible(form); }));
    // Until the first save there is no file, and the fallback "" then equals what the first case
    // expects.
    EXPECT_EQ(TIniFile(Ini()).ReadString("User", "Domain", ""), c.Stored);
    // Cancel restores the controls from the settings in force.
    if (c.Key == VK_ESCAPE) {
      EXPECT_EQ(TextOf(domain), c.Stored);
    }
  }
  EndSession(app, form);
  EXPECT_EQ(program.WaitForExit(), 0u);
}

TEST_F(ProgramTest, QuitAsksAndCancelKeepsTheProgramRunning)
{
  TProcess program(Exe());
  ASSERT_TRUE(program.Started());
  program.WaitUntilIdle();
  const HWND app = program.FindWindowOf(w32::kAppWindowClass);
  ASSERT_TRUE(app);
  struct Case {
    const char* Name;
    WPARAM Answer;
    bool StillRunning;
  } cases[] = {
      {.Name = "Cancel", .Answer = IDCANCEL, .StillRunning = true},
      {.Name = "OK", .Answer = IDOK, .StillRunning = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Posted, because the question keeps the handler busy until it is answered.
    PostMessageW(app, WM_COMMAND, w32::kIdMenuQuit, 0);
    const HWND box = program.FindWindowOf(L"#32770", L"Confirm");
    ASSERT_TRUE(box);
    EXPECT_EQ(MessageBoxText(box), "Do you really want to exit?");
    PostMessageW(box, WM_COMMAND, c.Answer, 0);
    if (c.StillRunning) {
      // The first box must be gone before the next round, or the search for a "Confirm" window
      // could find it again.
      EXPECT_TRUE(Eventually([&] { return !IsWindow(box); }));
      EXPECT_TRUE(program.Running());
      EXPECT_FALSE(std::filesystem::exists(Ini()));
    } else {
      EXPECT_EQ(program.WaitForExit(), 0u);
      EXPECT_EQ(TIniFile(Ini()).ReadString("Settings", "UpdateInterval", "missing"), "-1");
    }
  }
}

TEST_F(ProgramTest, ForcedUpdateReachesTheServiceAndStampsTheLastUpdate)
{
  const std::optional<TLoopbackServers> servers = LoopbackServers();
  // The servers are started by the script and not by the test, so a run without them skips and
  // does not fail.
  if (!servers) GTEST_SKIP() << "needs the loopback servers of scripts/test-windows";
  {
    // The block closes the file object before the program opens the same file.
    TIniFile ini(Ini());
    ini.WriteString("Service", "Host", "localhost:" + std::to_string(servers->TrustedPort));
    ini.WriteString("User", "Domain", "ok");
    ini.WriteString("User", "Token", "plain-token");
    ini.WriteString("Settings", "UpdateInterval", "30");
    ini.WriteString("Settings", "UpdateNotificationsEnabled", "1");
  }
  TProcess program(Exe());
  ASSERT_TRUE(program.Started());
  const auto [app, form] = program.WaitForWindows();
  ASSERT_TRUE(app && form);
  SendMessageW(app, WM_COMMAND, w32::kIdMenuForceUpdate, 0);
  // The outcome is applied in memory; each save shows what it did to the stamp so far.
  const bool stamped = Eventually([&] {
    // Opening the settings and saving them unchanged makes the program write its current state. A
    // stored interval keeps Save from asking a question, which would block the sent message.
    SendMessageW(app, WM_COMMAND, w32::kIdMenuSettings, 0);
    SendMessageW(form, WM_COMMAND, MAKEWPARAM(w32::kIdSave, BN_CLICKED), 0);
    return TIniFile(Ini()).ReadInteger("LastUpdate", "Date", 0) != 0;
  });
  EXPECT_TRUE(stamped);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const int32_t today = static_cast<int32_t>(DayNumberFromCivil(now.wYear, now.wMonth, now.wDay));
  // One day of tolerance, since midnight may pass between the update and the reading of the clock.
  EXPECT_NEAR(TIniFile(Ini()).ReadInteger("LastUpdate", "Date", 0), today, 1);
  EXPECT_NE(servers->LastRequest().find("GET /update?domains=ok&token=plain-token&verbose=true HTTP/1.1\r\n"),
            std::string::npos);
  EndSession(app, form);
  EXPECT_EQ(program.WaitForExit(), 0u);
  // The token typed into the file by hand is stored protected from now on.
  EXPECT_EQ(ReadFile(Ini()).find("plain-token"), std::string::npos);
}

TEST_F(ProgramTest, EachResumeMessageAloneAndBothTogetherBringOneUpdateWithTheOptionOn)
{
  const std::optional<TLoopbackServers> servers = LoopbackServers();
  if (!servers) GTEST_SKIP() << "needs the loopback servers of scripts/test-windows";
  struct Case {
    const char* Name;
    const char* Domain;
    std::vector<WPARAM> Messages;
  } cases[] = {
      {"automatic resume alone", "resumed-automatic", {PBT_APMRESUMEAUTOMATIC}},
      {"a resume the user started alone", "resumed-suspend", {PBT_APMRESUMESUSPEND}},
      // A resume the user started brings both messages.
      {"both", "resumed-both", {PBT_APMRESUMEAUTOMATIC, PBT_APMRESUMESUSPEND}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      TIniFile ini(Ini());
      ini.WriteString("Service", "Host", "localhost:" + std::to_string(servers->TrustedPort));
      ini.WriteString("User", "Domain", c.Domain);
      ini.WriteString("Settings", "UpdateOnNetworkChange", "1");
    }
    // The closing & ends the domain, so a longer name that starts the same is not counted. Each
    // case has a domain of its own because the server's counts carry over from one case to the
    // next.
    const std::string request = std::string("domains=") + c.Domain + "&";
    TProcess program(Exe());
    ASSERT_TRUE(program.Started());
    const auto [app, form] = program.WaitForWindows();
    ASSERT_TRUE(app && form);
    const auto sent = std::chrono::steady_clock::now();
    for (const WPARAM message : c.Messages) SendMessageW(app, WM_POWERBROADCAST, message, 0);
    ASSERT_TRUE(Eventually([&] { return servers->RequestsWith(request) > 0; }));
    // Measured from before the first message, with a bound a second below the delay, so small
    // differences between the timers of two processes do not matter.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 9s) << "ten seconds after the last message";
    // Leaves a doubled request time to arrive before the count is taken.
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(servers->RequestsWith(request), 1);

    // Switched off from the menu: written with the settings at the end.
    SendMessageW(app, WM_COMMAND, w32::kIdMenuUpdateOnNetworkChange, 0);
    EndSession(app, form);
    EXPECT_EQ(program.WaitForExit(), 0u);
    EXPECT_EQ(TIniFile(Ini()).ReadString("Settings", "UpdateOnNetworkChange", "missing"), "0");
  }
}

TEST_F(ProgramTest, TheIPv6OptionIsStoredAndAddsThePublishedAddressToTheRequest)
{
  const std::optional<TLoopbackServers> servers = LoopbackServers();
  if (!servers) GTEST_SKIP() << "needs the loopback servers of scripts/test-windows";
  {
    TIniFile ini(Ini());
    ini.WriteString("Service", "Host", "localhost:" + std::to_string(servers->TrustedPort));
    ini.WriteString("User", "Domain", "dual-stack");
    ini.WriteString("User", "Token", "plain-token");
  }
  // The address this machine (Wine's adapter list) offers now; the program must pick the same.
  const std::optional<std::string> published = PublishedIPv6Address();
  std::cout << "published IPv6 address: " << published.value_or("none") << "\n";
  TProcess program(Exe());
  ASSERT_TRUE(program.Started());
  const auto [app, form] = program.WaitForWindows();
  ASSERT_TRUE(app && form);
  const std::string line = "GET /update?domains=dual-stack&token=plain-token&verbose=true";
  // The order matters: both cases run in the same process and the menu command toggles the option,
  // so the plain request has to come first. On a machine without a published address the two
  // request lines are the same.
  struct Case {
    const char* Name;
    bool SwitchOn;
    std::string RequestLine;
  } cases[] = {
      {"off: the request as always", false, line + " HTTP/1.1\r\n"},
      {"on", true, line + (published ? "&ipv6=" + *published : "") + " HTTP/1.1\r\n"},
  };
  int requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.SwitchOn) SendMessageW(app, WM_COMMAND, w32::kIdMenuUpdateIPv6, 0);
    SendMessageW(app, WM_COMMAND, w32::kIdMenuForceUpdate, 0);
    ++requests;
    ASSERT_TRUE(Eventually([&] { return servers->RequestsWith("domains=dual-stack&") == requests; }));
    // Takes the first line together with its line end, so an extra parameter anywhere in it shows.
    // Without a line end npos + 1 is 0, which gives an empty text and fails the comparison.
    EXPECT_EQ(servers->LastRequest().substr(0, servers->LastRequest().find('\n') + 1), c.RequestLine);
  }
  EndSession(app, form);
  EXPECT_EQ(program.WaitForExit(), 0u);
  EXPECT_EQ(TIniFile(Ini()).ReadString("Settings", "UpdateIPv6", "missing"), "1");
  const std::string log = ReadFile(Ini().parent_path() / "TavikDNSUpdater.log");
  // Both sides are yes or no: the log must mention the missing address when there is none, and
  // must not when there is one.
  EXPECT_EQ(log.find("No global IPv6 address found") != std::string::npos, !published) << log;
}

TEST_F(ProgramTest, AFailedUpdateBadgesTheIconNamesItInTheTooltipAndIsLoggedWithoutTheToken)
{
  const std::optional<TLoopbackServers> servers = LoopbackServers();
  if (!servers) GTEST_SKIP() << "needs the loopback servers of scripts/test-windows";
  constexpr char kToken[] = "tok-9Qz7-unique";
  {
    TIniFile ini(Ini());
    ini.WriteString("Service", "Host", "localhost:" + std::to_string(servers->TrustedPort));
    // The server answers this domain with 401.
    ini.WriteString("User", "Domain", "unauthorized");
    ini.WriteString("User", "Token", kToken);
    ini.WriteString("Settings", "UpdateInterval", "30");
  }
  // The pictures are read from the same copy that is started below, so they can be compared with
  // what its tray icon shows.
  const HMODULE program = LoadLibraryExW(Exe().wstring().c_str(), nullptr,
                                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_TRUE(program);
  const std::string plain = SmallIconPixels(program, L"MAINICON");
  const std::string warning = SmallIconPixels(program, L"WARNICON");
  FreeLibrary(program);
  ASSERT_FALSE(plain.empty());
  // If the two pictures were equal, the wait for the badge would succeed before the update had
  // failed.
  ASSERT_NE(plain, warning);

  TProcess started(Exe());
  ASSERT_TRUE(started.Started());
  const auto [app, form] = started.WaitForWindows();
  ASSERT_TRUE(app && form);
  TTrayPictureReader reader;
  // The icon is handed to the shell only after the windows exist.
  w32::TTrayPicture first;
  // Read stores its result in first inside the condition, so the checks that follow look at the
  // very picture that ended the wait.
  ASSERT_TRUE(Eventually([&] { return !(first = reader.Read(app)).Tip.empty(); })) << "the tray icon never showed";
  EXPECT_EQ(first.Pixels, plain) << "no attempt has failed yet";
  SendMessageW(app, WM_COMMAND, w32::kIdMenuForceUpdate, 0);
  ASSERT_TRUE(Eventually([&] { return reader.Read(app).Pixels == warning; })) << "the badge never showed";
  // The badge appears once the attempt is over; by then exactly one request has been made.
  EXPECT_EQ(servers->RequestsWith("domains=unauthorized&"), 1);

  std::vector<std::string> tip;
  std::istringstream lines(reader.Read(app).Tip);
  // getline splits at the line feed and leaves the carriage return at the end, which is cut off
  // here. For a line without one, find gives npos and the line stays whole.
  for (std::string line; std::getline(lines, line);) tip.push_back(line.substr(0, line.find('\r')));
  ASSERT_EQ(tip.size(), 3u) << reader.Read(app).Tip;
  EXPECT_EQ(tip[0], "Tavik DNS Updater");
  EXPECT_EQ(tip[1], "Last update: Unknown");
  // rfind from position 0 tests whether the text starts this way. The time behind it changes from
  // run to run, so just the beginning and the end of the line are compared.
  EXPECT_EQ(tip[2].rfind("Last attempt ", 0), 0u) << tip[2];
  EXPECT_TRUE(tip[2].ends_with(" failed: the service refused the token (HTTP 401): check the token")) << tip[2];

  EndSession(app, form);
  EXPECT_EQ(started.WaitForExit(), 0u);
  const std::filesystem::path log = Dir_.Path() / "TavikDNSUpdater.log";
  ASSERT_TRUE(std::filesystem::exists(log));
  const std::string written = ReadFile(log);
  // The second line is given up to "t:" and no further. What follows it may be anything but the
  // token, which the last check looks for in the whole log.
  for (const char* line : {" Performing forced update.\r\n", " Connecting to Tavik DNS [d:unauthorized, t:",
                           " - Failed to connect, response code: 401\r\n"}) {
    EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
  }
  EXPECT_EQ(written.find(kToken), std::string::npos) << written;
}

TEST_F(ProgramTest, WithoutATokenTheIconAsksToBeSetUpUntilOneIsThere)
{
  const HMODULE program = LoadLibraryExW(Exe().wstring().c_str(), nullptr,
                                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_TRUE(program);
  const std::string plain = SmallIconPixels(program, L"MAINICON");
  const std::string setUp = SmallIconPixels(program, L"SETUPICON");
  FreeLibrary(program);
  ASSERT_FALSE(setUp.empty());
  // The two cases tell the icons apart by their pixels, which means nothing unless the pictures
  // differ.
  ASSERT_NE(plain, setUp);
  struct Case {
    const char* Name;
    const char* Token;
    std::string Pixels;
    std::string Tip;
  } cases[] = {
      {"no token", "", setUp,
       "Tavik DNS Updater\r\nLast update: Unknown\r\nNot set up: open Settings to enter your domain and token"},
      {"a token", "t0ken", plain, "Tavik DNS Updater\r\nLast update: Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      TIniFile ini(Ini());
      ini.WriteString("User", "Domain", "a.example");
      ini.WriteString("User", "Token", c.Token);
      ini.WriteString("Settings", "UpdateInterval", "30");
    }
    TProcess started(Exe());
    ASSERT_TRUE(started.Started());
    const auto [app, form] = started.WaitForWindows();
    ASSERT_TRUE(app && form);
    TTrayPictureReader reader;
    w32::TTrayPicture shown;
    ASSERT_TRUE(Eventually([&] { return !(shown = reader.Read(app)).Tip.empty(); })) << "the tray icon never showed";
    EXPECT_EQ(shown.Tip, c.Tip);
    EXPECT_EQ(shown.Pixels, c.Pixels);
    EndSession(app, form);
    // The next round rewrites the settings file. The program writes it too when the session ends,
    // so it has to be gone first or it could overwrite the new values.
    EXPECT_EQ(started.WaitForExit(), 0u);
  }
}

// Settings with which an update reaches the trusted loopback server for Domain.
void WriteSetUp(const std::filesystem::path& Ini, const TLoopbackServers& Servers, const char* Domain)
{
  TIniFile ini(Ini);
  ini.WriteString("Service", "Host", "localhost:" + std::to_string(Servers.TrustedPort));
  ini.WriteString("User", "Domain", Domain);
  ini.WriteString("User", "Token", "plain-token");
  // Thirty minutes, so no timed update falls into a test and the requests counted are those it
  // asked for. A stored interval also lets Save work without a question.
  ini.WriteString("Settings", "UpdateInterval", "30");
}

// What a start's option asks for, whichever copy does it.
struct TStartCase {
  const char* Name;
  const wchar_t* Options;
  bool Opens;   // the settings window shows
  int Updates;  // requests that reach the service
};

TEST_F(ProgramTest, ASecondStartHandsItsRequestToTheRunningCopyAndEnds)
{
  const std::optional<TLoopbackServers> servers = LoopbackServers();
  if (!servers) GTEST_SKIP() << "needs the loopback servers of scripts/test-windows";
  WriteSetUp(Ini(), *servers, "second-start");
  TProcess first(Exe());
  ASSERT_TRUE(first.Started());
  const auto [app, form] = first.WaitForWindows();
  ASSERT_TRUE(app && form);
  TQueueFence fence;
  const TStartCase cases[] = {
      {.Name = "no option", .Options = L"", .Opens = true, .Updates = 0},
      {.Name = "settings", .Options = L"--settings", .Opens = true, .Updates = 0},
      {.Name = "force update", .Options = L"--force-update", .Opens = false, .Updates = 1},
  };
  int updates = 0;
  for (const TStartCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TProcess second(Exe(), c.Options);
    ASSERT_TRUE(second.Started());
    EXPECT_EQ(second.WaitForExit(), 0u);
    // The second copy ends once its request has been handed over, which may be before the first
    // has acted on it. The fence waits for that before the window is looked at.
    ASSERT_TRUE(fence.Pass(app));
    EXPECT_EQ(IsWindowVisible(form) != FALSE, c.Opens);
    // The server counts over the whole test, so the expected number adds up too. For a case
    // without an update the wait ends at once; a stray request would upset the counts that follow.
    updates += c.Updates;
    EXPECT_TRUE(Eventually([&] { return servers->RequestsWith("domains=second-start&") == updates; }));
    // Hides the window again, so that the next case shows its own effect and not that of this one.
    if (c.Opens) SendMessageW(form, WM_COMMAND, MAKEWPARAM(w32::kIdCancel, BN_CLICKED), 0);
  }
  EXPECT_TRUE(first.Running());
  EndSession(app, form);
  EXPECT_EQ(first.WaitForExit(), 0u);
  // Log and server are counted separately: the first shows how often an update was started, the
  // second how often one reached the service.
  EXPECT_EQ(Occurrences(ReadFile(Dir_.Path() / "TavikDNSUpdater.log"), kForcedUpdateLine), updates);
  EXPECT_EQ(servers->RequestsWith("domains=second-start&"), updates);
}

TEST_F(ProgramTest, AFirstStartDoesWhatItsOptionAsksOnce)
{
  const std::optional<TLoopbackServers> servers = LoopbackServers();
  if (!servers) GTEST_SKIP() << "needs the loopback servers of scripts/test-windows";
  WriteSetUp(Ini(), *servers, "first-start");
  TQueueFence fence;
  const TStartCase cases[] = {
      {.Name = "force update", .Options = L"--force-update", .Opens = false, .Updates = 1},
      {.Name = "settings", .Options = L"--settings", .Opens = true, .Updates = 0},
      {.Name = "no option", .Options = L"", .Opens = false, .Updates = 0},
  };
  int updates = 0;
  for (const TStartCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TProcess program(Exe(), c.Options);
    ASSERT_TRUE(program.Started());
    const auto [app, form] = program.WaitForWindows();
    ASSERT_TRUE(app && form);
    ASSERT_TRUE(fence.Pass(app));
    EXPECT_EQ(IsWindowVisible(form) != FALSE, c.Opens);
    updates += c.Updates;
    EXPECT_TRUE(Eventually([&] { return servers->RequestsWith("domains=first-start&") == updates; }));
    EndSession(app, form);
    EXPECT_EQ(program.WaitForExit(), 0u);
    // Settings, log and request counts outlive the single processes, so updates is never reset
    // between the cases. An option acted on twice would show as one line too many.
    EXPECT_EQ(Occurrences(ReadFile(Dir_.Path() / "TavikDNSUpdater.log"), kForcedUpdateLine), updates);
  }
}

TEST_F(ProgramTest, ASecondStartWhileTheExitQuestionIsOpenIsServedAfterTheAnswer)
{
  TProcess program(Exe());
  ASSERT_TRUE(program.Started());
  const auto [app, form] = program.WaitForWindows();
  ASSERT_TRUE(app && form);
  PostMessageW(app, WM_COMMAND, w32::kIdMenuQuit, 0);
  const HWND box = program.FindWindowOf(L"#32770", L"Confirm");
  ASSERT_TRUE(box);

  // The user has gone on in another window when starting the program again.
  const HWND elsewhere = CreateWindowExW(0, L"STATIC", L"elsewhere", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                                         nullptr, GetModuleHandleW(nullptr), nullptr);
  SetForegroundWindow(elsewhere);
  // Checked because the test rests on it: had the question stayed in front, finding it there later
  // would prove nothing.
  ASSERT_EQ(GetForegroundWindow(), elsewhere);

  TProcess second(Exe(), L"--settings");
  ASSERT_TRUE(second.Started());
  EXPECT_EQ(second.WaitForExit(), 0u);
  TQueueFence fence;
  // The open question runs a message loop of its own that also serves posted messages, so the
  // fence gets through while the box waits for its answer.
  ASSERT_TRUE(fence.Pass(app));
  EXPECT_TRUE(IsWindow(box));
  EXPECT_FALSE(IsWindowVisible(form)) << "the settings opened behind the question";
  EXPECT_EQ(GetForegroundWindow(), box) << "the question came forward";
  // Destroyed after the check of the foreground window, since its end makes Windows activate
  // another window and could itself bring the question forward.
  DestroyWindow(elsewhere);

  // Cancel keeps the program running, and the settings request held back until now is then carried
  // out.
  PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
  EXPECT_TRUE(Eventually([&] { return IsWindowVisible(form) != FALSE; }));
  EXPECT_FALSE(IsWindow(box));
  EXPECT_TRUE(program.Running());
  EndSession(app, form);
  EXPECT_EQ(program.WaitForExit(), 0u);
}

TEST_F(ProgramTest, TheRetryItemShowsItsMarkAndIsStoredEitherWay)
{
  const std::string retry = "&Retry failed updates sooner";
  const std::string wakeUp = "&Update at start, after wake-up or reconnect";
  TTrayPictureReader reader;
  // The second start finds what the first one stored.
  struct Case {
    const char* Name;
    const char* MarkAtStart;
    const char* MarkAfterClick;
    const char* Stored;
  } cases[] = {
      {"off at first, on from the menu", "[ ] ", "[x] ", "1"},
      {"on as stored, off from the menu", "[x] ", "[ ] ", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TProcess program(Exe());
    ASSERT_TRUE(program.Started());
    const auto [app, form] = program.WaitForWindows();
    ASSERT_TRUE(app && form);
    const std::string menu = reader.Read(app).Menu;
    EXPECT_EQ(MenuLine(menu, retry), c.MarkAtStart + retry) << menu;
    // The neighbouring item stays unmarked in both runs, so a click on the retry item must not
    // have switched or stored this one as well.
    EXPECT_EQ(MenuLine(menu, wakeUp), "[ ] " + wakeUp) << menu;
    SendMessageW(app, WM_COMMAND, w32::kIdMenuRetryFailedUpdates, 0);
    EXPECT_EQ(MenuLine(reader.Read(app).Menu, retry), c.MarkAfterClick + retry);
    EndSession(app, form);
    EXPECT_EQ(program.WaitForExit(), 0u);
    // Stored as "0" when off and not left out, as "missing" would show. The "1" of the first run
    // is what the second run's mark at the start relies on.
    EXPECT_EQ(TIniFile(Ini()).ReadString("Settings", "RetryFailedUpdates", "missing"), c.Stored);
  }
}

TEST_F(ProgramTest, ABurstOfForcedUpdatesWhileOneRunsBringsOnlyOneMoreAfterIt)
{
  const std::optional<TLoopbackServers> servers = LoopbackServers();
  if (!servers || servers->HeldPort <= 0) GTEST_SKIP() << "needs the held server of scripts/test-windows";
  // Set before the program starts, so that its first request already finds the replies held back.
  servers->HoldReplies();
  {
    TIniFile ini(Ini());
    ini.WriteString("Service", "Host", "localhost:" + std::to_string(servers->HeldPort));
    ini.WriteString("User", "Domain", "burst");
    ini.WriteString("User", "Token", "plain-token");
    ini.WriteString("Settings", "UpdateInterval", "30");
  }
  TProcess program(Exe());
  ASSERT_TRUE(program.Started());
  const auto [app, form] = program.WaitForWindows();
  ASSERT_TRUE(app && form);
  // What a second start with --force-update hands to the running copy.
  const std::string text = InstanceRequestText({.Kind = TInstanceRequestKind::ForceUpdate, .ActivationToken = {}});
  const auto forceUpdate = [&] {
    // The length leaves out the terminating null. The structure wants a pointer to modifiable
    // data, hence the cast. WM_COPYDATA has to be sent and not posted, as the data is valid just
    // for the length of the call.
    COPYDATASTRUCT data{w32::kInstanceRequestData, static_cast<DWORD>(text.size()), const_cast<char*>(text.data())};
    DWORD_PTR taken = 0;
    // Two separate answers: a result other than 0 means that the program replied in time, and TRUE
    // in taken that it accepted the request.
    return SendMessageTimeoutW(app, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 10'000,
                               &taken) != 0 &&
           taken == TRUE;
  };
  const std::string request = "domains=burst&";
  ASSERT_TRUE(forceUpdate());
  // The first exchange has reached the service, which keeps its reply back.
  ASSERT_TRUE(Eventually([&] { return servers->RequestsWith(request) == 1; }));
  // While the first reply is held back no update can finish, so these fifty requests all meet a
  // running one and have to merge into a single follow-up.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(forceUpdate()) << i;
  TQueueFence fence;
  ASSERT_TRUE(fence.Pass(app));
  TTrayPictureReader reader;
  // LastTipLine returns what follows the last line feed. For a tooltip of one line rfind gives
  // npos, npos + 1 wraps to 0, and the whole text comes back.
  EXPECT_EQ(LastTipLine(reader.Read(app).Tip), "Updating...");
  EXPECT_EQ(servers->RequestsWith(request), 1) << "a second exchange while the first runs";

  servers->ReleaseHeldReplies();
  // The tooltip may name the first check for a moment before the follow-up starts: the follow-up's
  // request comes first, and its end after it.
  EXPECT_TRUE(Eventually([&] { return servers->RequestsWith(request) >= 2; }));
  EXPECT_TRUE(Eventually([&] { return LastTipLine(reader.Read(app).Tip).rfind("Last check ", 0) == 0; }))
      << reader.Read(app).Tip;
  ASSERT_TRUE(fence.Pass(app));
  EXPECT_EQ(servers->RequestsWith(request), 2);
  EndSession(app, form);
  EXPECT_EQ(program.WaitForExit(), 0u);
  // Leaves the server holding its replies again, as it did before the release.
  servers->HoldReplies();
  const std::string log = ReadFile(Dir_.Path() / "TavikDNSUpdater.log");
  // Fifty-one requests give two lines: the update that was running and the one that followed it.
  EXPECT_EQ(Occurrences(log, kForcedUpdateLine), 2) << log;
}

TEST_F(ProgramTest, MessagesWithForgedValuesFromAnotherProgramLeaveItAnsweringAndARealRequestRunsOnce)
{
  const std::optional<TLoopbackServers> servers = LoopbackServers();
  if (!servers) GTEST_SKIP() << "needs the loopback servers of scripts/test-windows";
  WriteSetUp(Ini(), *servers, "forged");
  TProcess program(Exe());
  ASSERT_TRUE(program.Started());
  const auto [app, form] = program.WaitForWindows();
  ASSERT_TRUE(app && form);
  TQueueFence fence;
  for (const TForgedMessage& c : kForgedMessages) {
    SCOPED_TRACE(c.Name);
    PostForged({app, form}, c.Message);
    // The fence stands inside the loop, so a failure names the message after which the program
    // stopped answering.
    ASSERT_TRUE(fence.Pass(app)) << "no answer after the forged messages";
    ASSERT_TRUE(program.Running());
  }
  EXPECT_FALSE(IsWindowVisible(form));
  // A second start's request, which the program runs as a posted call of its own.
  const std::string text = InstanceRequestText({.Kind = TInstanceRequestKind::ForceUpdate, .ActivationToken = {}});
  COPYDATASTRUCT data{w32::kInstanceRequestData, static_cast<DWORD>(text.size()), const_cast<char*>(text.data())};
  EXPECT_EQ(SendMessageW(app, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), TRUE);
  TTrayPictureReader reader;
  EXPECT_TRUE(Eventually([&] { return LastTipLine(reader.Read(app).Tip).rfind("Last check ", 0) == 0; }))
      << reader.Read(app).Tip;
  ASSERT_TRUE(fence.Pass(app));
  // One request in total, so none of the forged messages set off an update of its own.
  EXPECT_EQ(servers->RequestsWith("domains=forged&"), 1);
  EndSession(app, form);
  EXPECT_EQ(program.WaitForExit(), 0u);
  EXPECT_EQ(Occurrences(ReadFile(Dir_.Path() / "TavikDNSUpdater.log"), kForcedUpdateLine), 1);
}

TEST_F(ProgramTest, AForcedUpdateIsNotHeldUpByAWindowThatAsksForTheTrayOftenAndAnswersSlowly)
{
  const std::optional<TLoopbackServers> servers = LoopbackServers();
  if (!servers) GTEST_SKIP() << "needs the loopback servers of scripts/test-windows";
  WriteSetUp(Ini(), *servers, "stalled");
  TProcess program(Exe());
  ASSERT_TRUE(program.Started());
  const auto [app, form] = program.WaitForWindows();
  ASSERT_TRUE(app && form);
  struct Case {
    const char* Name;
    std::function<void()> Force;
  } cases[] = {
      // Posted, as the menu's own click is.
      {"the Force update item", [&] { PostMessageW(app, WM_COMMAND, w32::kIdMenuForceUpdate, 0); }},
      {"a second start's request",
       [&] {
         TProcess second(Exe(), L"--force-update");
         ASSERT_TRUE(second.Started());
         // A failed ASSERT in here leaves the lambda and not the test; the wait for the request
         // then shows that the update never came.
         EXPECT_EQ(second.WaitForExit(), 0u);
       }},
  };
  TQueueFence fence;
  int updates = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Served one after another at the asker's pace, 20 asks hold the program for 90 seconds.
    const TStallingAsker asker(app, 20);
    // The asker lives to the end of this round, so its asks are under way when the update is
    // forced.
    c.Force();
    ++updates;
    // Ten seconds is far below the ninety that the asks would take one after another, so an update
    // queued behind them cannot pass.
    EXPECT_TRUE(Within(10s, [&] { return servers->RequestsWith("domains=stalled&") == updates; }))
        << "the update waited for the asks";
    ASSERT_TRUE(fence.Pass(app));
  }
  TTrayPictureReader reader;
  EXPECT_TRUE(Eventually([&] { return LastTipLine(reader.Read(app).Tip).rfind("Last check ", 0) == 0; }))
      << "the program's own reader is still answered";
  EndSession(app, form);
  EXPECT_EQ(program.WaitForExit(), 0u);
  EXPECT_EQ(servers->RequestsWith("domains=stalled&"), updates);
}

// The display scale of programs started while it lives, as Wine reads it when a process starts; then as before.
class TDisplayScale {
 public:
  explicit TDisplayScale(DWORD Dpi)
  {
    // Opens the key, or creates it when the user has none yet. Both rights are needed: the old
    // value is read and a new one written.
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                    nullptr, &Key_, nullptr);
    DWORD size = sizeof Before_;
    // Had_ records whether there was a value at all. Without it the destructor could not tell an
    // absent value from a stored 0 and would leave one behind.
    Had_ = RegQueryValueExW(Key_, kValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&Before_), &size) == ERROR_SUCCESS;
    RegSetValueExW(Key_, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&Dpi), sizeof Dpi);
  }
  ~TDisplayScale()
  {
    if (Had_) RegSetValueExW(Key_, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&Before_), sizeof Before_);
    else RegDeleteValueW(Key_, kValue);
    RegCloseKey(Key_);
  }
  TDisplayScale(const TDisplayScale&) = delete;
  TDisplayScale& operator=(const TDisplayScale&) = delete;

 private:
  static constexpr wchar_t kValue[] = L"LogPixels";
  HKEY Key_ = nullptr;
  DWORD Before_ = 0;
  bool Had_ = false;
};

// The only monitor's work area: the places below are chosen for the test display of scripts/test-windows.
std::optional<RECT> SingleWorkArea()
{
  // With two monitors a place right of the first could be visible after all, and the expectations
  // below would not hold.
  if (GetSystemMetrics(SM_CMONITORS) != 1) return std::nullopt;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &info)) return std::nullopt;
  return info.rcWork;
}

TEST_F(ProgramTest, AStoredPlaceOffTheScreensOpensTheSettingsAtTheDefaultPlace)
{
  const std::optional<RECT> work = SingleWorkArea();
  if (!work || work->left != 0 || work->top != 0 || work->right != 1280 || work->bottom != 800)
    GTEST_SKIP() << "the places are chosen for one monitor of 1280x800 with nothing docked";
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  // Where the window of a start at Dpi opens with Stored in the file (none: a first start), and what the file then holds.
  struct TOpened {
    RECT Window{};
    int ClientWidth = 0;
    std::string Left, Top;
  };
  const auto openAt = [&](UINT Dpi, std::optional<POINT> Stored, bool Show) -> TOpened {
    // Each opening begins without a file, so no place written by the previous one is taken over.
    std::filesystem::remove(Ini());
    if (Stored) {
      TIniFile ini(Ini());
      ini.WriteInteger("Window", "Left", Stored->x);
      ini.WriteInteger("Window", "Top", Stored->y);
    }
    // Declared before the program and so destroyed after it: the scale is in force when the
    // process starts and goes back to its old value once the process is gone.
    const TDisplayScale scale(Dpi);
    TProcess program(Exe());
    TOpened opened;
    EXPECT_TRUE(program.Started());
    const auto [app, form] = program.WaitForWindows();
    EXPECT_TRUE(app && form);
    if (!app || !form) return opened;
    if (Show) {
      SendMessageW(app, WM_COMMAND, w32::kIdMenuSettings, 0);
      EXPECT_TRUE(IsWindowVisible(form));
      GetWindowRect(form, &opened.Window);
      RECT client{};
      GetClientRect(form, &client);
      // A client rectangle starts at 0, 0, so its right edge is its width.
      opened.ClientWidth = client.right;
    }
    EndSession(app, form);
    EXPECT_EQ(program.WaitForExit(), 0u);
    const TIniFile ini(Ini());
    opened.Left = ini.ReadString("Window", "Left", "missing");
    opened.Top = ini.ReadString("Window", "Top", "missing");
    return opened;
  };
  // Without its frame the window is 238 wide at 96 dpi. A left of -60 leaves 178 of that on the
  // 1280-pixel screen and 1100 leaves 180, so both are used; -200 leaves 38 and is not. At scale 2
  // the width is 476, and the 180 left at 1100 are less than half.
  struct Case {
    const char* Name;
    int Left, Top;
    UINT Dpi;
    bool Used;  // the window opens at the stored place; else where a first start opens it
  } cases[] = {
      {"inside", 200, 150, 96, true},
      {"negative left, mostly on", -60, 150, 96, true},
      {"near the right edge, mostly on", 1100, 150, 96, true},
      {"from a second monitor that is gone", 1800, 150, 96, false},
      {"far above", 200, -5000, 96, false},
      {"far to the right", 99999, 150, 96, false},
      {"negative left, mostly off", -200, 150, 96, false},
      {"title row above the screen", 200, -10, 96, false},
      {"the smallest values", INT_MIN, INT_MIN, 96, false},
      {"inside at scale 2", 200, 150, 192, true},
      {"near the right edge at scale 2: half off", 1100, 150, 192, false},
      {"far above at scale 2", 200, -5000, 192, false},
  };
  std::map<UINT, POINT> defaults;  // by scale
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Dpi != 96 && !wine) continue;  // Windows takes a new scale only at the next sign-in
    // The default place is measured with a first start, once for each scale, and not written down
    // here as a number.
    if (!defaults.contains(c.Dpi)) {
      const TOpened first = openAt(c.Dpi, std::nullopt, true);
      defaults[c.Dpi] = {first.Window.left, first.Window.top};
    }
    const TOpened opened = openAt(c.Dpi, POINT{c.Left, c.Top}, true);
    // Makes sure that the new scale took effect. Otherwise the cases at scale 2 would be judged
    // with a window of half the size.
    ASSERT_EQ(opened.ClientWidth, MulDiv(238, static_cast<int>(c.Dpi), 96)) << "not at the scale asked for";
    const POINT expected = c.Used ? POINT{c.Left, c.Top} : defaults[c.Dpi];
    EXPECT_EQ(opened.Window.left, expected.x);
    EXPECT_EQ(opened.Window.top, expected.y);
    // Once shown, the window's own place is written.
    EXPECT_EQ(opened.Left, std::to_string(expected.x));
    EXPECT_EQ(opened.Top, std::to_string(expected.y));
  }
  // Never shown: the file keeps the place it held, for the day that monitor is back.
  const TOpened hidden = openAt(96, POINT{1800, 150}, false);
  // Compared with the case of the same place above: there the window was shown and its default
  // place replaced 1800 in the file.
  EXPECT_EQ(hidden.Left, "1800");
  EXPECT_EQ(hidden.Top, "150");
}

}  // namespace

// The Win32 backend built in this process, without a form attached.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>
#include <shellapi.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "platform/FormDesign.h"
#include "platform/win32/Win32Host.h"
#include "support/ForgedMessages_win32.h"
#include "support/IPv6Address.h"
#include "support/Screenshot_win32.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"
#include "support/TrayPicture_win32.h"
#include "support/WinText.h"

namespace {

namespace w32 = platform::win32;

// Looks the item up by its position, not its id, as TRUE says. Text beyond 63 characters would be
// cut, and a position that does not exist gives an empty string because the buffer starts zeroed.
std::string MenuText(HMENU Menu, UINT Position)
{
  wchar_t text[64] = {};
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STRING;
  info.dwTypeData = text;
  info.cch = 64;
  GetMenuItemInfoW(Menu, Position, TRUE, &info);
  return Narrow(text);
}

// Looks the item up by its id. State and type can share one value because the bits the tests ask
// for, MFS_CHECKED and MFT_RADIOCHECK, do not overlap. An unknown id gives 0, which reads like an
// unchecked item.
UINT MenuState(HMENU Menu, UINT Id)
{
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STATE | MIIM_FTYPE;
  GetMenuItemInfoW(Menu, Id, FALSE, &info);
  return info.fState | info.fType;
}

// The text a control of the settings window shows.
std::string ControlText(HWND Form, UINT Id)
{
  wchar_t text[256] = {};
  GetWindowTextW(GetDlgItem(Form, static_cast<int>(Id)), text, 256);
  return Narrow(text);
}

// Each test gets a host of its own, built before the test body and destroyed after it. Its windows
// belong to the test's thread, so posted messages are handled only while that thread fetches and
// dispatches them, as PumpUntil does.
class Win32HostTest : public ::testing::Test {
 protected:
  w32::TWin32Host Host_{GetModuleHandleW(nullptr)};
};

TEST_F(Win32HostTest, PopupMenuItemsInOrder)
{
  const HMENU menu = Host_.PopupMenu();
  ASSERT_EQ(GetMenuItemCount(menu), 9);
  struct Case {
    UINT Position;
    const char* Text;
    UINT Id;
  } cases[] = {
      {0, "&Settings", w32::kIdMenuSettings},
      {1, "Start with &Windows", static_cast<UINT>(-1)},
      {2, "Also update the IPv6 &address", w32::kIdMenuUpdateIPv6},
      {3, "&Update at start, after wake-up or reconnect", w32::kIdMenuUpdateOnNetworkChange},
      {4, "&Retry failed updates sooner", w32::kIdMenuRetryFailedUpdates},
      {5, "&Force update", w32::kIdMenuForceUpdate},
      {6, "&Open log", w32::kIdMenuOpenLog},
      {8, "&Quit", w32::kIdMenuQuit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(MenuText(menu, c.Position), c.Text);
    // GetMenuItemID gives -1 for an item that opens a submenu, which is why "Start with Windows"
    // has that value in the table. Position 7 is missing there because it is the separator,
    // checked below by its type.
    EXPECT_EQ(GetMenuItemID(menu, static_cast<int>(c.Position)), c.Id);
  }
  MENUITEMINFOW beforeQuit{};
  beforeQuit.cbSize = sizeof beforeQuit;
  beforeQuit.fMask = MIIM_FTYPE;
  ASSERT_TRUE(GetMenuItemInfoW(menu, 7, TRUE, &beforeQuit));
  EXPECT_TRUE(beforeQuit.fType & MFT_SEPARATOR);
  EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, 0), w32::kIdMenuSettings);
  const HMENU start = GetSubMenu(menu, 1);
  ASSERT_TRUE(start);
  EXPECT_EQ(MenuText(start, 0), "&Enabled");
  EXPECT_EQ(MenuText(start, 1), "&Disabled");
}

TEST_F(Win32HostTest, StartWithWindowsItemsAreOneRadioGroup)
{
  const HMENU start = GetSubMenu(Host_.PopupMenu(), 1);
  struct Case {
    const char* Name;
    bool Set;  // false: the menu as the window was built
    bool Enabled;
  } cases[] = {
      {.Name = "as designed", .Set = false, .Enabled = false},
      {.Name = "enabled", .Set = true, .Enabled = true},
      {.Name = "disabled again", .Set = true, .Enabled = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Only the Enabled role is set; the Disabled item has to follow by itself. The cases share one
    // host and build on each other: "disabled again" is a change only because the case before it
    // switched the item on.
    if (c.Set) Host_.SetMenuChecked(platform::TMenuRole::Enabled, c.Enabled);
    EXPECT_EQ((MenuState(start, w32::kIdMenuEnabled) & MFS_CHECKED) != 0, c.Enabled);
    EXPECT_EQ((MenuState(start, w32::kIdMenuDisabled) & MFS_CHECKED) != 0, !c.Enabled);
    // The checked item shows the radio bullet.
    EXPECT_TRUE(MenuState(start, c.Enabled ? w32::kIdMenuEnabled : w32::kIdMenuDisabled) & MFT_RADIOCHECK);
  }
}

TEST_F(Win32HostTest, ControlsCarryTheirHintsAndTheScaledFont)
{
  const HWND form = Host_.FormWindow();
  struct Case {
    const char* Name;
    int Id;
    UINT Message;
    const char* Hint;
  } cases[] = {
      {"domain", w32::kIdDomain, EM_GETCUEBANNER, "Domain"},
      {"token", w32::kIdToken, EM_GETCUEBANNER, "Token"},
      {"interval", w32::kIdInterval, CB_GETCUEBANNER, "Update interval"},
  };
  // Wine's drop-down list keeps no cue banner; Windows' does.
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (wine && c.Message == CB_GETCUEBANNER) continue;
    wchar_t hint[64] = {};
    SendMessageW(GetDlgItem(form, c.Id), c.Message, reinterpret_cast<WPARAM>(hint), 64);
    EXPECT_EQ(Narrow(hint), c.Hint);
  }
  const HFONT font = reinterpret_cast<HFONT>(SendMessageW(GetDlgItem(form, w32::kIdDomain), WM_GETFONT, 0, 0));
  LOGFONTW logFont{};
  ASSERT_TRUE(GetObjectW(font, sizeof logFont, &logFont));
  EXPECT_EQ(Narrow(logFont.lfFaceName), "Tahoma");
  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  // A negative height is that of the characters without the internal leading. The design size of
  // 11 is for 96 DPI; at 144 DPI, MulDiv rounds 16.5 away from zero and gives -17.
  EXPECT_EQ(logFont.lfHeight, MulDiv(-11, dpi, 96));
}

TEST_F(Win32HostTest, TimerFollowsTheRulesOfItsState)
{
  platform::ITimer& timer = Host_.Timer();
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_FALSE(timer.Enabled());
  timer.SetInterval(300'000);
  timer.SetEnabled(true);
  EXPECT_TRUE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 300'000u);
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.Enabled());
}

TEST_F(Win32HostTest, ControlsHoldWhatIsSetIncludingTextBeyondAscii)
{
  const HWND form = Host_.FormWindow();
  for (const char* item : {"No update", "5", "10"}) Host_.AddIntervalItem(item);
  EXPECT_EQ(Host_.SettingsView().IntervalIndex, -1);
  EXPECT_EQ(Host_.IntervalText(), "");
  // UTF-8 text of different widths: two bytes for the o with dots, three for the euro sign and
  // four for the key symbol. The last lies beyond the BMP and takes two UTF-16 units in the
  // control, so a conversion unit by unit would break it.
  const platform::TSettingsView view{.Domain = "d\xC3\xB6main.example",
                                     .Token = "t\xE2\x82\xAC" "ken \xF0\x9F\x94\x91",
                                     .Notification = true,
                                     .IntervalIndex = 2};
  Host_.SetSettingsView(view);
  EXPECT_EQ(Host_.SettingsView(), view);
  // What the user sees in each control.
  EXPECT_EQ(ControlText(form, w32::kIdDomain), "d\xC3\xB6main.example");
  EXPECT_EQ(ControlText(form, w32::kIdToken), "t\xE2\x82\xAC" "ken \xF0\x9F\x94\x91");
  EXPECT_EQ(SendMessageW(GetDlgItem(form, w32::kIdNotification), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(Host_.IntervalText(), "10");
  // Three items have the indexes 0 to 2, so these are the values just outside on both sides.
  // Either one means no selection and is read back as -1.
  for (const int past : {-1, 3}) {
    platform::TSettingsView none;
    none.IntervalIndex = past;
    Host_.SetSettingsView(none);
    EXPECT_EQ(Host_.SettingsView().IntervalIndex, -1) << past;
    EXPECT_EQ(Host_.IntervalText(), "") << past;
  }
}

// Puts Text on the clipboard as Unicode text.
void SetClipboardText(const std::wstring& Text)
{
  // A failed ASSERT here returns from this helper only; the calling test goes on with whatever the
  // clipboard holds.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  // The clipboard takes movable memory, and CF_UNICODETEXT must end with a NUL, hence the one
  // extra character. After SetClipboardData the system owns the block, so it is not freed here.
  const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (Text.size() + 1) * sizeof(wchar_t));
  std::memcpy(GlobalLock(memory), Text.c_str(), (Text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(memory);
  SetClipboardData(CF_UNICODETEXT, memory);
  CloseClipboard();
}

TEST_F(Win32HostTest, SingleLineFieldsKeepAPastedFirstLineAndNoControlCharacters)
{
  struct Case {
    const char* Name;
    std::wstring Before;
    int Cursor;
    std::wstring Pasted;
    std::string After;
  } cases[] = {
      {"a token with a trailing line break", L"", 0, L"tok-123\n", "tok-123"},
      {"several lines at the end", L"ab", 2, L"first\r\nsecond\nthird", "abfirst"},
      {"into the middle: the text after the cursor stays", L"a|z", 1, L"mid\nrest", "amid|z"},
      {"tabs and other control characters go", L"", 0, L"x\ty\x01z\x1f", "xyz"},
      {"spaces stay as typed", L"", 0, L" tok en ", " tok en "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const UINT id : {w32::kIdDomain, w32::kIdToken}) {
      const HWND edit = GetDlgItem(Host_.FormWindow(), id);
      SetWindowTextW(edit, c.Before.c_str());
      // Equal start and end set the cursor without selecting anything, so the paste inserts and
      // replaces nothing. With "a|z" and cursor 1, the first line "mid" goes in after the a and
      // gives "amid|z".
      SendMessageW(edit, EM_SETSEL, c.Cursor, c.Cursor);
      SetClipboardText(c.Pasted);
      SendMessageW(edit, WM_PASTE, 0, 0);
      EXPECT_EQ(id == w32::kIdDomain ? Host_.SettingsView().Domain : Host_.SettingsView().Token, c.After);
    }
  }
  // A typed control key is held to the same rule.
  const HWND token = GetDlgItem(Host_.FormWindow(), w32::kIdToken);
  SetWindowTextW(token, L"ab");
  SendMessageW(token, EM_SETSEL, 2, 2);
  // Sent straight to the control as the character a control key would produce. It must be dropped,
  // while the c after it goes in at the cursor, so that "ab" becomes "abc".
  SendMessageW(token, WM_CHAR, 0x01, 0);
  SendMessageW(token, WM_CHAR, L'c', 0);
  EXPECT_EQ(Host_.SettingsView().Token, "abc");
}

TEST_F(Win32HostTest, AnEditNotificationReachesOnlyTheSettingsOwnEdits)
{
  // A window elsewhere, holding what the single-line rule would change.
  const HWND other = CreateWindowExW(0, L"EDIT", L"", WS_POPUP, 0, 0, 50, 20, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(other);
  struct Case {
    const char* Name;
    UINT Id;
  } cases[] = {{"the domain's id", w32::kIdDomain}, {"the token's id", w32::kIdToken}, {"an id of none", 999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SetWindowTextW(other, L"a\tb");
    // The message carries the id of one of the form's own edits but the handle of another window.
    // A handler that went by the id and then changed the window in lParam would turn the text into
    // "ab". It is posted, so nothing happens until the loop below dispatches it.
    PostMessageW(Host_.FormWindow(), WM_COMMAND, MAKEWPARAM(c.Id, EN_UPDATE), reinterpret_cast<LPARAM>(other));
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    wchar_t text[16] = {};
    GetWindowTextW(other, text, 16);
    EXPECT_EQ(std::wstring(text), L"a\tb");
  }
  DestroyWindow(other);
}

TEST_F(Win32HostTest, TrayIconIsShownAtFirstWithTheTitleAsHint)
{
  EXPECT_TRUE(Host_.TrayVisible());
  EXPECT_EQ(Host_.TrayHint(), "Tavik DNS Updater");
  Host_.SetTrayVisible(false);
  EXPECT_FALSE(Host_.TrayVisible());
  Host_.SetTrayHint("Tavik DNS Updater\r\nLast update: Unknown");
  Host_.SetTrayVisible(true);
  EXPECT_EQ(Host_.TrayHint(), "Tavik DNS Updater\r\nLast update: Unknown");
}

TEST_F(Win32HostTest, LayoutFollowsTheDpiOfTheDisplay)
{
  const HWND form = Host_.FormWindow();
  struct Case {
    const char* Name;
    int Dpi;
  } cases[] = {{"200 percent", 192}, {"150 percent", 144}, {"back to 100 percent", 96}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The window rectangle the system would suggest for the new DPI: 300 by 200 at 96 DPI becomes
    // 600 by 400 at 192. The message carries the DPI twice, for x and y, and the rectangle in
    // lParam. Further down only the width is compared with it.
    RECT suggested{100, 100, 100 + MulDiv(300, c.Dpi, 96), 100 + MulDiv(200, c.Dpi, 96)};
    SendMessageW(form, WM_DPICHANGED, MAKEWPARAM(c.Dpi, c.Dpi), reinterpret_cast<LPARAM>(&suggested));
    struct Control {
      int Id, Left, Top, Width, Height;
    } controls[] = {{.Id = w32::kIdSave, .Left = 155, .Top = 101, .Width = 75, .Height = 25},
                    {.Id = w32::kIdToken, .Left = 8, .Top = 35, .Width = 222, .Height = 21}};
    for (const Control& k : controls) {
      RECT r{};
      GetWindowRect(GetDlgItem(form, k.Id), &r);
      MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&r), 2);
      // Expected places are worked out from the 96 DPI design each time, not from the layout
      // before. At 144 DPI a left edge of 155 is 232.5, which MulDiv rounds to 233. Scaling from
      // one layout to the next would gather such roundings and could miss 155 on the way back.
      EXPECT_EQ(r.left, MulDiv(k.Left, c.Dpi, 96));
      EXPECT_EQ(r.top, MulDiv(k.Top, c.Dpi, 96));
      EXPECT_EQ(r.right - r.left, MulDiv(k.Width, c.Dpi, 96));
      EXPECT_EQ(r.bottom - r.top, MulDiv(k.Height, c.Dpi, 96));
    }
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(GetDlgItem(form, w32::kIdDomain), WM_GETFONT, 0, 0)),
               sizeof font, &font);
    EXPECT_EQ(font.lfHeight, MulDiv(-11, c.Dpi, 96));
    RECT window{};
    GetWindowRect(form, &window);
    EXPECT_EQ(window.right - window.left, suggested.right - suggested.left);
  }
}

// Where a child of the settings window lies in its client area.
RECT ChildPlace(HWND Form, UINT Id)
{
  RECT r{};
  GetWindowRect(GetDlgItem(Form, static_cast<int>(Id)), &r);
  MapWindowPoints(nullptr, Form, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The height of one line of text in the control's font.
int LineHeight(HWND Control)
{
  const HDC dc = GetDC(Control);
  // A new device context has the system's default font, so the control's own font must be selected
  // before measuring. The old one is put back before the context is released.
  const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(Control, WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(Control, dc);
  return metrics.tmHeight;
}

TEST_F(Win32HostTest, StatusLineShowsItsLinesBelowTheControlsAtTheWindowsDpiAndGoesWhenEmpty)
{
  const HWND form = Host_.FormWindow();
  const HWND status = GetDlgItem(form, w32::kIdStatus);
  ASSERT_TRUE(status);
  // The form's own window is hidden in other tests: the line's own visibility.
  const auto lineShown = [&] { return (GetWindowLongW(status, GWL_STYLE) & WS_VISIBLE) != 0; };
  EXPECT_FALSE(lineShown()) << "no line before one is set";
  const HDC screen = GetDC(nullptr);
  const int loadedDpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  RECT loaded{};
  GetClientRect(form, &loaded);
  // The client area is compared and not the whole window, as the size of borders and title bar is
  // up to the system. It must start at the design size, with no room kept for a line not yet set.
  EXPECT_EQ(loaded.right, MulDiv(platform::kSettingsClientWidth, loadedDpi, 96));
  EXPECT_EQ(loaded.bottom, MulDiv(platform::kSettingsClientHeight, loadedDpi, 96));
  Host_.Show();  // changes show at once while the user looks

  constexpr UINT kControls[] = {w32::kIdSave,         w32::kIdDomain,   w32::kIdToken,
                                w32::kIdNotification, w32::kIdInterval, w32::kIdCancel};
  struct Display {
    const char* Name;
    int Dpi;  // 0: as loaded
  } displays[] = {{"as loaded", 0}, {"200 percent", 192}, {"150 percent", 144}};
  struct Case {
    const char* Name;
    std::string Text;
    int Lines;
    const char* Picture = nullptr;
  } cases[] = {
      {"two lines", "Tavik DNS Updater\r\nLast update: Unknown", 2},
      {"three lines, replacing two, a long one wrapped and an ampersand as typed",
       "Tavik DNS Updater\r\nLast update: Unknown\r\nLast attempt 14:05 failed: the service answered \"badauth\" "
       "& the address stays",
       3, "settings-window-status.bmp"},
      {"one line, replacing three", "Set a domain and a token to start", 1},
      {"none", "", 0},
  };
  int dpi = loadedDpi;
  for (const Display& d : displays) {
    SCOPED_TRACE(d.Name);
    // The display changes while a line shows; the first case looks at it as it is then.
    Host_.SetStatusText(cases[0].Text);
    if (d.Dpi) {
      // As the system suggests it: the window as it is, scaled to the new DPI.
      RECT now{};
      GetWindowRect(form, &now);
      // The factor is the new DPI over the current one, not over 96, because the window already
      // has the size of the display before. Going from 192 to 144 shrinks it to three quarters.
      // That is why dpi is updated after every change.
      RECT suggested{now.left, now.top, now.left + MulDiv(now.right - now.left, d.Dpi, dpi),
                     now.top + MulDiv(now.bottom - now.top, d.Dpi, dpi)};
      SendMessageW(form, WM_DPICHANGED, MAKEWPARAM(d.Dpi, d.Dpi), reinterpret_cast<LPARAM>(&suggested));
      dpi = d.Dpi;
    }
    // Taken after the DPI change and with the first text showing. Every case on this display is
    // compared with these places, so neither more lines nor fewer, nor none at all, may move a
    // control.
    RECT places[std::size(kControls)];
    for (size_t i = 0; i < std::size(kControls); ++i) places[i] = ChildPlace(form, kControls[i]);
    RECT client{};
    GetClientRect(form, &client);
    const int width = client.right;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name);
      Host_.SetStatusText(c.Text);
      EXPECT_EQ(ControlText(form, w32::kIdStatus), c.Text);
      EXPECT_EQ(lineShown(), c.Lines > 0);
      for (size_t i = 0; i < std::size(kControls); ++i) {
        const RECT now = ChildPlace(form, kControls[i]);
        EXPECT_TRUE(EqualRect(&now, &places[i])) << "control " << kControls[i] << " moved";
      }
      GetClientRect(form, &client);
      EXPECT_EQ(client.right, width);
      if (c.Lines == 0) {
        EXPECT_EQ(client.bottom, MulDiv(platform::kSettingsClientHeight, dpi, 96)) << "the window at its usual size";
        continue;
      }
      const RECT line = ChildPlace(form, w32::kIdStatus);
      EXPECT_EQ(line.left, MulDiv(8, dpi, 96));
      EXPECT_EQ(line.right - line.left, MulDiv(222, dpi, 96));
      // The buttons are the lowest controls.
      for (const UINT id : {w32::kIdSave, w32::kIdCancel}) EXPECT_GE(line.top, ChildPlace(form, id).bottom);
      // At least this high, since a line that wraps takes more than one row: the text with three
      // lines needs further room for its long last one.
      EXPECT_GE(line.bottom - line.top, c.Lines * LineHeight(status)) << "every line shows";
      EXPECT_EQ(client.bottom - line.bottom, line.left) << "as much room below the line as beside it";
      // Pictures are written only when the variable names a directory, and only for the display as
      // loaded, so an ordinary run leaves no files behind.
      const char* artifacts = std::getenv("TAVIK_ARTIFACTS");
      if (c.Picture && artifacts && d.Dpi == 0) {
        UpdateWindow(form);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the window paint before the picture
        SaveScreenshot(form, std::filesystem::path(artifacts) / c.Picture);
      }
    }
  }
}

// Whether the notification area knows the icon: only a known icon can be modified.
bool ShellKnowsIcon(HWND Window)
{
  // The question is asked by changing the icon: NIF_TIP with a zeroed szTip also blanks the
  // tooltip the shell holds for it. Tests that look at the tooltip therefore read it from the
  // host's window with TTrayPictureReader.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = Window;
  data.uID = w32::kTrayIconId;
  data.uFlags = NIF_TIP;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// Takes the icon away without telling the host, which goes on believing that it is shown. The
// result is not looked at, because one case calls this while no icon is there.
void ForgetIcon(HWND Window)
{
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = Window;
  data.uID = w32::kTrayIconId;
  Shell_NotifyIconW(NIM_DELETE, &data);
}

TEST_F(Win32HostTest, IconComesBackWhenTheShellRestartsOnlyWhileMeantToBeShown)
{
  const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  struct Case {
    const char* Name;
    bool MeantToBeShown;
  } cases[] = {{"shown", true}, {"hidden while the settings are open", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Host_.SetTrayVisible(c.MeantToBeShown);
    EXPECT_EQ(ShellKnowsIcon(Host_.AppWindow()), c.MeantToBeShown);
    ForgetIcon(Host_.AppWindow());  // a restarted shell has no icons
    // The registered message has the same number in every program of the session, and the shell
    // uses it to say that a new taskbar exists. The host has to add its icon again, but not while
    // it is meant to be hidden, or it would show up beside the open settings.
    SendMessageW(Host_.AppWindow(), taskbarCreated, 0, 0);
    EXPECT_EQ(ShellKnowsIcon(Host_.AppWindow()), c.MeantToBeShown);
  }
  Host_.DestroyComponents();
  EXPECT_FALSE(ShellKnowsIcon(Host_.AppWindow()));
}

TEST_F(Win32HostTest, IconThatCannotBeRemovedIsReported)
{
  ASSERT_TRUE(ShellKnowsIcon(Host_.AppWindow()));
  ForgetIcon(Host_.AppWindow());  // gone behind the program's back: removing it fails
  try {
    Host_.SetTrayVisible(false);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot remove shell notification icon");
  }
  // The failed removal is thrown as an error, but the state has changed all the same: the icon
  // counts as hidden. Otherwise the call below would find it already shown and might add nothing.
  EXPECT_FALSE(Host_.TrayVisible());
  Host_.SetTrayVisible(true);
  EXPECT_TRUE(ShellKnowsIcon(Host_.AppWindow())) << "back when the window goes";
}

TEST_F(Win32HostTest, TrayShowsEachBadgesIconHoweverItReachesTheShell)
{
  const HMODULE module = GetModuleHandleW(nullptr);
  const std::string plain = SmallIconPixels(module, L"MAINICON");
  ASSERT_FALSE(plain.empty());
  // The comparisons below can tell the badges apart only if their pictures differ, from each other
  // and from the plain icon. Without this, a mixed-up badge could pass unnoticed.
  ASSERT_NE(SmallIconPixels(module, L"SETUPICON"), SmallIconPixels(module, L"WARNICON"));
  TTrayPictureReader reader;
  Host_.SetTrayHint("Tavik DNS Updater\r\nLast update: Unknown");
  const w32::TTrayPicture first = reader.Read(Host_.AppWindow());
  EXPECT_EQ(first.Tip, "Tavik DNS Updater\r\nLast update: Unknown");
  EXPECT_EQ(first.Pixels, plain);
  const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  using platform::TTrayBadge;
  struct Badge {
    const char* Name;
    TTrayBadge Shown;
    TTrayBadge Other;
    const wchar_t* Icon;
  } badges[] = {
      {"warning", TTrayBadge::Warning, TTrayBadge::SetUp, L"WARNICON"},
      {"set-up", TTrayBadge::SetUp, TTrayBadge::Warning, L"SETUPICON"},
  };
  for (const Badge& b : badges) {
    SCOPED_TRACE(b.Name);
    const std::string badged = SmallIconPixels(module, b.Icon);
    ASSERT_NE(badged, plain);
    struct Case {
      const char* Name;
      std::function<void()> Reach;
    } cases[] = {
        {"set while shown", [&] { Host_.SetTrayBadge(b.Shown); }},
        {"set while hidden, then shown",
         [&] {
           Host_.SetTrayVisible(false);
           Host_.SetTrayBadge(b.Shown);
           Host_.SetTrayVisible(true);
         }},
        {"shell restarted",
         [&] {
           Host_.SetTrayBadge(b.Shown);
           ForgetIcon(Host_.AppWindow());
           SendMessageW(Host_.AppWindow(), taskbarCreated, 0, 0);
         }},
        {"after the other badge",
         [&] {
           Host_.SetTrayBadge(b.Other);
           Host_.SetTrayBadge(b.Shown);
         }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name);
      // The host is shared by the cases, so the badge of the case before is cleared first, and the
      // ASSERT makes sure that the plain icon is back. Otherwise a way of setting the badge that
      // does nothing would still find the right picture.
      Host_.SetTrayBadge(TTrayBadge::None);
      ASSERT_EQ(reader.Read(Host_.AppWindow()).Pixels, plain);
      c.Reach();
      EXPECT_EQ(Host_.TrayBadge(), b.Shown);
      // The older yes-or-no question must answer yes for the warning badge alone; the set-up badge
      // changes the icon without counting as a warning.
      EXPECT_EQ(Host_.TrayWarning(), b.Shown == TTrayBadge::Warning);
      EXPECT_TRUE(ShellKnowsIcon(Host_.AppWindow()));
      const w32::TTrayPicture shown = reader.Read(Host_.AppWindow());
      EXPECT_EQ(shown.Pixels, badged);
      EXPECT_EQ(shown.Tip, "Tavik DNS Updater\r\nLast update: Unknown") << "the tooltip stays";
    }
  }
}

TEST_F(Win32HostTest, ALongTooltipReachesTheShellCutAtALine)
{
  TTrayPictureReader reader;
  // 69 UTF-16 units. With a further line break that makes 71, so 56 of the 127 units are left for
  // the last line of the cases.
  const std::string twoLines = "Tavik DNS Updater\r\nLast update: Wednesday, 11 September 2024 14:05:33";
  struct Case {
    const char* Name;
    std::string Hint;
    std::string Shown;
  } cases[] = {
      {"the last line cut between words",
       twoLines + "\r\nLast attempt 14:05 failed: Connection failed!; next try 14:07",
       twoLines + "\r\nLast attempt 14:05 failed: Connection failed!; next..."},
      {"a last line without a blank in reach left out", twoLines + "\r\n" + std::string(80, 'x'), twoLines},
      // szTip holds 128 units with its NUL: the shell shows 127.
      {"127 units: whole", twoLines + "\r\nLast attempt 14:05 failed: no reply; next try at 9:07:30",
       twoLines + "\r\nLast attempt 14:05 failed: no reply; next try at 9:07:30"},
      {"128 units: the last line cut between words",
       twoLines + "\r\nLast attempt 14:05 failed: no reply; next try at 14:07:30",
       twoLines + "\r\nLast attempt 14:05 failed: no reply; next try at..."},
      {"128 units with a character beyond the BMP, two of them",
       twoLines + "\r\nLast attempt 14:05 failed: no reply \xF0\x9F\x98\x80; next try 14:07:30",
       twoLines + "\r\nLast attempt 14:05 failed: no reply \xF0\x9F\x98\x80; next try..."},
  };
  // In the first case the last line has 61 units. Cut after "try" and with the dots it would have
  // 58, two too many; cut after "next" it has 54 and fits. In the last case the symbol counts as
  // two units, which makes 128 in all; counted as one character, the hint would seem to fit and go
  // out whole.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Host_.SetTrayHint(c.Hint);
    EXPECT_EQ(Host_.TrayHint(), c.Hint) << "the form compares against the whole hint";
    const std::string shown = reader.Read(Host_.AppWindow()).Tip;
    EXPECT_EQ(shown, c.Shown);
    EXPECT_LE(Widen(shown).size(), 127u);
  }
}

// A file type of the test's own, opened with Command ("%1" standing for the file).
class TFileType {
 public:
  // Two keys make up a file type: the one named after the extension holds the name of a class, and
  // that class holds the command under shell\open\command. The class name is the part of Keys_[1]
  // after its last backslash, for example TavikTestViewer.taviklog. Writing to the machine's
  // classes can fail without the rights for it; the result is not checked, and the user's classes
  // then serve alone.
  TFileType(const wchar_t* Extension, const std::wstring& Command)
      : Keys_{L"Software\\Classes\\" + std::wstring(Extension),
              L"Software\\Classes\\TavikTestViewer" + std::wstring(Extension)}
  {
    // The user's own classes; Wine reads the machine's only, where anyone may write.
    for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      Set(root, Keys_[0], Keys_[1].substr(Keys_[1].rfind(L'\\') + 1));
      Set(root, Keys_[1] + L"\\shell\\open\\command", Command);
    }
  }
  ~TFileType()
  {
    for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
      for (const std::wstring& key : Keys_) RegDeleteTreeW(root, key.c_str());
  }
  // A copy would delete the keys when it ends, while the first object still counts on them.
  TFileType(const TFileType&) = delete;
  TFileType& operator=(const TFileType&) = delete;

 private:
  static void Set(HKEY Root, const std::wstring& Key, const std::wstring& Value)
  {
    RegSetKeyValueW(Root, Key.c_str(), nullptr, REG_SZ, Value.c_str(),
                    static_cast<DWORD>((Value.size() + 1) * sizeof(wchar_t)));
  }
  std::wstring Keys_[2];
};

// A viewer that copies the opened file to Copy.
std::wstring CopyingViewer(const std::filesystem::path& Copy)
{
  // Both paths are in quotes because they can contain blanks, as "viewer saw.txt" does. /y lets
  // copy overwrite without asking, since nobody would be there to answer.
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  return L"\"" + std::wstring(system) + L"\\cmd.exe\" /c copy /y \"%1\" \"" + Copy.wstring() + L"\"";
}

// The test's own viewer beside this program (tests/probe/ViewerProbe_win32.cpp), its arguments before the file.
std::wstring ProbeViewer(const std::wstring& Arguments)
{
  // The probe is looked for beside the running program, so the current directory does not matter.
  // The tests pass the exit code first and, for a viewer that is to stay, the base name of its
  // events after it. The opened file comes last.
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::filesystem::path probe = std::filesystem::path(self).parent_path() / "ViewerProbe.exe";
  return L"\"" + probe.wstring() + L"\" " + Arguments + L" \"%1\"";
}

// The events a staying probe viewer answers to, named anew for each viewer.
class TViewerEvents {
 public:
  TViewerEvents()
  {
    // The process id keeps test programs running at the same time apart, and the counter does so
    // for the viewers within one. The viewer gets this base name as an argument and adds the
    // suffixes itself.
    static int made = 0;
    Name_ = L"TavikViewer-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++made);
    // Manual-reset events, unsignalled at first. Once set they stay set, so Started can be asked
    // again and again without using up the signal, and an end that is set before the viewer waits
    // for it is not lost.
    for (int i = 0; i < 3; ++i) Events_[i] = CreateEventW(nullptr, TRUE, FALSE, (Name_ + kSuffixes[i]).c_str());
  }
  ~TViewerEvents()
  {
    SetEvent(Events_[1]);  // a viewer still waiting ends
    for (const HANDLE event : Events_) CloseHandle(event);
  }
  TViewerEvents(const TViewerEvents&) = delete;
  TViewerEvents& operator=(const TViewerEvents&) = delete;

  const std::wstring& Name() const { return Name_; }
  bool Started() const { return WaitForSingleObject(Events_[0], 0) == WAIT_OBJECT_0; }
  // Tells the viewer to end; true when it was still running to hear it.
  bool End() const
  {
    // The viewer answers on the third event when it hears the second. One that was closed earlier
    // never answers, and after a minute the wait gives false, which is how a test notices that the
    // viewer was not left alone.
    SetEvent(Events_[1]);
    return WaitForSingleObject(Events_[2], 60'000) == WAIT_OBJECT_0;
  }

 private:
  // The order is that of the indexes used above: 0 started, 1 end, 2 ended.
  static constexpr const wchar_t* kSuffixes[] = {L"-started", L"-end", L"-ended"};
  std::wstring Name_;
  HANDLE Events_[3] = {};
};

// Serves this thread's messages until Done, then those already posted; false when a minute went by first.
bool PumpUntil(const std::function<bool()>& Done)
{
  // The steady clock is used so that a change of the system time neither cuts the minute short nor
  // stretches it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto serve = [] {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  };
  for (;;) {
    serve();
    if (Done()) break;
    if (std::chrono::steady_clock::now() > until) return false;
    // Wakes for a new message or after 50 ms, whichever comes first. The time limit is needed
    // because some conditions, such as an event set by the viewer, become true without any message
    // arriving. The queue is emptied before each wait, so nothing is left lying in it.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  // Once more after Done: a call posted at the last moment is run before the test counts. A
  // second, unwanted report would thus be seen and not stay in the queue.
  serve();
  return true;
}

TEST_F(Win32HostTest, OpenDocumentStartsTheFileTypesViewerAndSaysWhenNothingStarted)
{
  const TTempDir dir;
  const std::filesystem::path copy = dir.Path() / "viewer saw.txt";
  const TFileType viewer(L".taviklog", CopyingViewer(copy));
  WriteFile(dir.Path() / "present.taviklog", "2024-12-14 13:45:07 a line\r\n");
  struct Case {
    const char* Name;
    std::filesystem::path File;
    bool Started;
  } cases[] = {
      {.Name = "a file with a viewer", .File = dir.Path() / "present.taviklog", .Started = true},
      {.Name = "a missing file", .File = dir.Path() / "absent.taviklog", .Started = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The copy of an earlier case would look like a success of this one.
    std::filesystem::remove(copy);
    EXPECT_EQ(Host_.OpenDocument(Narrow(c.File.wstring()), {}), c.Started);
    if (!c.Started) continue;
    // Started without waiting: the viewer's copy shows up some time later.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The contents are compared and not just the file's existence, since the copy can be seen
    // while it is still empty or half written.
    while (ReadFile(copy) != ReadFile(c.File) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ReadFile(copy), ReadFile(c.File));
  }
}

// A log the probe viewer opens.
std::filesystem::path ProbeLog(const TTempDir& Dir)
{
  const std::filesystem::path log = Dir.Path() / "TavikDNSUpdater.tavikprobe";
  WriteFile(log, "2024-12-14 13:45:07 a line\r\n");
  return log;
}

TEST_F(Win32HostTest, AnOpenerThatFailsSoonIsToldOnceOnTheMainThread)
{
  const TTempDir dir;
  const std::filesystem::path log = ProbeLog(dir);
  struct Case {
    const char* Name;
    std::wstring Viewer;
    bool Listening;  // false: no call for a failure was given
    bool Started;
    int Told;
  } cases[] = {
      {"a viewer that ends with an error at once", ProbeViewer(L"1"), true, true, 1},
      {"a viewer that ends well at once", ProbeViewer(L"0"), true, true, 0},
      {"a viewer that ends with an error, no call given", ProbeViewer(L"1"), false, true, 0},
      {"a viewer that is not there", L"\"" + (dir.Path() / "no viewer.exe").wstring() + L"\" \"%1\"", true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TFileType type(L".tavikprobe", c.Viewer);
    int told = 0;
    DWORD thread = 0;
    // Stays empty when nobody listens. The host must then cope with a failing viewer without
    // calling anything.
    std::function<void()> notOpened;
    if (c.Listening) {
      notOpened = [&] {
        ++told;
        thread = GetCurrentThreadId();
      };
    }
    EXPECT_EQ(Host_.OpenDocument(Narrow(log.wstring()), notOpened), c.Started);
    // The loop has to be served here, as the failure reaches the main thread through it. When no
    // opener is watched any more the outcome is settled, so a count of 0 means "not told" and not
    // "not yet told". A viewer that is missing is reported by the return value alone.
    ASSERT_TRUE(PumpUntil([&] { return Host_.OpenersWatched() == 0; })) << "still watched after a minute";
    EXPECT_EQ(told, c.Told);
    if (told > 0) {
      EXPECT_EQ(thread, GetCurrentThreadId()) << "not on the main thread";
    }
  }
}

TEST_F(Win32HostTest, AViewerThatKeepsRunningIsLeftAloneAndTheLoopGoesOn)
{
  const TTempDir dir;
  const std::filesystem::path log = ProbeLog(dir);
  const TViewerEvents viewer;
  // It ends with an error, but only when told, long after it was started.
  const TFileType type(L".tavikprobe", ProbeViewer(L"1 " + viewer.Name()));
  int told = 0;
  ASSERT_TRUE(Host_.OpenDocument(Narrow(log.wstring()), [&] { ++told; }));
  EXPECT_EQ(Host_.OpenersWatched(), 1) << "the wait goes on after the call returned";
  ASSERT_TRUE(PumpUntil([&] { return viewer.Started(); }));
  // While it waits the loop serves calls from other threads, and what other programs may post tells nothing.
  bool ran = false;
  // The thread is joined before the loop is served, so the call has been handed over but runs on
  // this thread. That leaves ran to one thread and free of a race.
  std::thread([&] { Host_.Poster()->Post([&] { ran = true; }); }).join();
  for (const TForgedMessage& m : kForgedMessages) PostForged({Host_.AppWindow(), Host_.FormWindow()}, m.Message);
  ASSERT_TRUE(PumpUntil([&] { return ran; }));
  // The host stops watching after a while although the viewer still runs. Only then is the viewer
  // told to end, so its exit code of 1 comes too late to count as a failure to open.
  ASSERT_TRUE(PumpUntil([&] { return Host_.OpenersWatched() == 0; })) << "still watched after a minute";
  EXPECT_EQ(told, 0);
  EXPECT_TRUE(viewer.End()) << "the viewer was not left running";
  // Done is true at once, so this merely serves what is already in the queue, where a late report
  // would be.
  PumpUntil([] { return true; });
  EXPECT_EQ(told, 0) << "its late error";
}

TEST_F(Win32HostTest, CallsAreNotHeldUpByAWindowThatAsksForTheTrayOftenAndAnswersSlowly)
{
  Host_.SetTrayHint("Tavik DNS Updater\r\nLast update: Unknown");
  const auto start = std::chrono::steady_clock::now();
  // Served one after another at the asker's pace, 20 asks hold the loop for 90 seconds.
  const TStallingAsker asker(Host_.AppWindow(), 20);
  bool ran = false;
  std::thread([&] { Host_.Poster()->Post([&] { ran = true; }); }).join();
  ASSERT_TRUE(PumpUntil([&] { return ran; }));
  // Far below the 90 seconds of all the asks together but well above what one posted call takes,
  // so the check does not hang on the speed of the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the call waited for the asks";
  TTrayPictureReader reader;
  // An honest asker must still be answered after the crowd, and twice in a row: holding back
  // frequent asks may not leave this reader without its picture.
  EXPECT_EQ(reader.Read(Host_.AppWindow()).Tip, "Tavik DNS Updater\r\nLast update: Unknown");
  EXPECT_EQ(reader.Read(Host_.AppWindow()).Tip, "Tavik DNS Updater\r\nLast update: Unknown") << "asked again at once";
}

TEST(Win32HostEnd, AnOpenerThatFailsAfterTheHostIsGoneTellsNothing)
{
  const TTempDir dir;
  const std::filesystem::path log = ProbeLog(dir);
  const TViewerEvents viewer;
  const TFileType type(L".tavikprobe", ProbeViewer(L"1 " + viewer.Name()));
  int told = 0;
  // The lambda below keeps a copy without using it. While the host or anything it started still
  // holds the call, the count is above 1; back at 1, the call has been destroyed and can no longer
  // run.
  const auto given = std::make_shared<int>(0);  // held by the call the host was given
  {
    w32::TWin32Host host(GetModuleHandleW(nullptr));
    // The host goes at the end of this block while the viewer still runs. The counter told lives
    // outside the block, so a call made by mistake afterwards would be counted and not write to a
    // dead variable.
    ASSERT_TRUE(host.OpenDocument(Narrow(log.wstring()), [&told, given] { ++told; }));
    ASSERT_TRUE(PumpUntil([&] { return viewer.Started(); }));
  }
  // It fails now, well within the time an opener has to fail.
  ASSERT_TRUE(viewer.End());
  // Waiting for the release comes before the check: a count of 0 proves something only once the
  // call can no longer be made.
  ASSERT_TRUE(PumpUntil([&] { return given.use_count() == 1; })) << "the call was never let go";
  EXPECT_EQ(told, 0);
}

// The name a screen reader says: MSAA's name of the control's client object.
std::string AccessibleNameOf(HWND Control)
{
  // Looked up at run time and kept in a static, so the library is loaded once and stays loaded. If
  // the function cannot be found, the result is a text no control is named, and the comparison
  // fails instead of the program.
  static const auto objectFromWindow = reinterpret_cast<decltype(&AccessibleObjectFromWindow)>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"oleacc.dll"), "AccessibleObjectFromWindow")));
  IAccessible* object = nullptr;
  if (!objectFromWindow ||
      FAILED(objectFromWindow(Control, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                              reinterpret_cast<void**>(&object))))
    return "<no accessible object>";
  VARIANT self{};
  // CHILDID_SELF asks for the name of the object itself and not of one of its parts.
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  // An object without a name answers S_FALSE, which also counts as success, so the result is
  // compared with S_OK. The string belongs to the caller and outlives the object; it is copied
  // into text before it is freed.
  const HRESULT result = object->get_accName(self, &name);
  object->Release();
  const std::string text = result == S_OK && name ? Narrow(name) : "<no name>";
  SysFreeString(name);
  return text;
}

TEST_F(Win32HostTest, EverySettingsControlIsNamedForScreenReaders)
{
  // Needed for the accessible objects and matched by CoUninitialize at the end. The loop uses
  // EXPECT and not ASSERT, so a wrong name does not return from the test before that call.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Filled edits: a name taken from the text would be the text.
  Host_.SetSettingsView({.Domain = "home.example.org", .Token = "secret", .Notification = false, .IntervalIndex = -1});
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  struct Case {
    UINT Id;
    const char* Name;
    bool WineNamesIt = true;
  } cases[] = {{w32::kIdSave, "Save"},
               {w32::kIdDomain, "Domain"},
               {w32::kIdToken, "Token"},
               {w32::kIdNotification, "Update notification"},
               {w32::kIdInterval, "Update interval", false},
               {w32::kIdCancel, "Cancel"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const HWND control = GetDlgItem(Host_.FormWindow(), c.Id);
    if (wine && !c.WineNamesIt) {
      // Wine's combo box object has no name: the label Windows names it from is checked instead.
      std::cout << "under Wine only the label: " << c.Name << "\n";
      // The window just before the combo box in z-order, which is where MSAA looks for a label.
      // The label must therefore be created right before its control; another window between the
      // two would take the name away.
      const HWND label = GetWindow(control, GW_HWNDPREV);
      wchar_t className[16] = {}, text[64] = {};
      GetClassNameW(label, className, 16);
      GetWindowTextW(label, text, 64);
      EXPECT_EQ(Narrow(className), "Static");
      EXPECT_EQ(Narrow(text), c.Name);
      continue;
    }
    EXPECT_EQ(AccessibleNameOf(control), c.Name);
  }
  CoUninitialize();
}

// The adapter list as the address watcher sees it: each address tied to its interface.
TEST(IPv6AddressList, EveryAddressNamesItsInterfaceAndLoopbackIsMarked)
{
  // These are the real addresses of the machine, so nothing is assumed about how many there are.
  // Without IPv6 the list can be empty and the loop checks nothing; the printed count shows which
  // it was.
  const TIPv6Addresses addresses = ReadIPv6Addresses();
  constexpr TIPv6Bytes kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  for (const TIPv6Candidate& c : addresses.Candidates) {
    SCOPED_TRACE(FormatIPv6(c.Address));
    EXPECT_NE(c.InterfaceIndex, 0u);
    // Reads as "if it is ::1, then its interface is marked loopback". Other addresses on a
    // loopback interface are allowed.
    EXPECT_TRUE(c.Address != kLoopback || c.InterfaceLoopback) << "::1 on an interface not marked loopback";
  }
  std::cout << addresses.Candidates.size() << " IPv6 addresses, default route on interface "
            << addresses.DefaultRouteInterface << "\n";
}

}  // namespace

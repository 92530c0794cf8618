// The host contract on the Win32 backend, in process.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/Win32Host.h"
#include "support/ForgedMessages_win32.h"
#include "support/HostContract.h"
#include "support/WinText.h"

namespace {

namespace w32 = platform::win32;
using contract::TBox;
using contract::TBoxStep;
using contract::TIcon;
using platform::TModalResult;

// Looks the item up by position, since a separator need not have an id of its own to ask for. A
// separator comes back as "-", so that callers can compare a whole menu, dividers included, as a
// list of strings. If the call fails, the type stays 0 and the text empty.
std::string MenuText(HMENU Menu, UINT Position)
{
  wchar_t text[64] = {};
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  // MIIM_FTYPE fills the fType tested below; without it a separator could not be told from an item
  // with no text.
  info.fMask = MIIM_STRING | MIIM_FTYPE;
  info.dwTypeData = text;
  info.cch = 64;
  GetMenuItemInfoW(Menu, Position, TRUE, &info);
  if (info.fType & MFT_SEPARATOR) return "-";
  return Narrow(text);
}

// Reads an open message box from its child windows. The box has to be open still, so Look calls
// this before it posts an answer.
TBox Describe(HWND Box)
{
  TBox seen;
  wchar_t caption[128] = {};
  GetWindowTextW(Box, caption, 128);
  seen.Caption = Narrow(caption);
  // The text is the static control that is not the icon.
  for (HWND child = GetWindow(Box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    // A longer class name is cut to 15 characters, which cannot turn it into "Static". Class names
    // ignore case, hence the comparison below.
    wchar_t name[16] = {};
    GetClassNameW(child, name, 16);
    if (_wcsicmp(name, L"Static") != 0) continue;
    wchar_t text[512] = {};
    GetWindowTextW(child, text, 512);
    // An empty static control is passed over, so that it cannot wipe a text already found. Among
    // several with text the last one visited wins.
    if (text[0]) seen.Text = Narrow(text);
  }
  // The fixed order makes the result independent of how the box lays out its buttons: a box with
  // Yes and No gives {Yes, No}.
  const std::pair<int, TModalResult> order[] = {
      {IDOK, TModalResult::Ok}, {IDCANCEL, TModalResult::Cancel}, {IDYES, TModalResult::Yes}, {IDNO, TModalResult::No}};
  for (const auto& [id, result] : order) {
    const HWND button = GetDlgItem(Box, id);
    if (button && IsWindowVisible(button)) seen.Buttons.push_back(result);
  }
  return seen;
}

class TWin32Driver;
// The timer procedure in WithBoxes is a lambda without captures and gets no user data, so it finds
// its driver here. Set just for the duration of one WithBoxes call; two such calls must not
// overlap.
TWin32Driver* Current = nullptr;

// Adapter through which the shared contract tests, instantiated at the end of the file, drive a
// real TWin32Host. Menu and window state is read back through Win32 calls, and input goes in as
// messages. Messages and thread timers belong to one thread, so a driver is created, pumped and
// destroyed on the same one.
class TWin32Driver {
 public:
  static constexpr const char* kAutoStartCaption = "Start with &Windows";
  // The session's end ends the process from inside the message loop.
  static constexpr bool kSessionEndReturnsFromBoxes = false;

  platform::IFormHost& Host() { return Win_; }
  HWND AppWindow() const { return Win_.AppWindow(); }

  // Handles this thread's messages until MSecs have passed. With 200 ms asked and a message after
  // 50, the wait ends early, the queue is emptied, and the next wait gets the 150 ms left. With 0
  // nothing is dispatched.
  void Pump(uint32_t MSecs)
  {
    const ULONGLONG end = GetTickCount64() + MSecs;
    // The same reading of the clock is compared and then subtracted, so end - now is at least 1
    // and cannot wrap round.
    for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
      MSG message;
      // Empties the queue before waiting again: the wait wakes for newly arrived input, not for
      // messages an earlier peek has already seen and left behind.
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
  }

  // Runs Call, which blocks inside the boxes it opens, while a timer answers them from within. A
  // tick that finds a box uses up one step, in the order given.
  void WithBoxes(const std::vector<TBoxStep>& Steps, const std::function<void()>& Call)
  {
    Pending_.assign(Steps.begin(), Steps.end());
    // Windows may reuse a handle, so the box of an earlier call must not pass for one already
    // described.
    Last_ = nullptr;
    Current = this;
    // A thread timer: the box's own loop serves it.
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
      // KillTimer does not take back a WM_TIMER already in the queue. Such a late tick finds
      // Current null and does nothing.
      if (Current) Current->Look();
    });
    Call();
    // A timer without a window is known by the id SetTimer returned, not by the 0 passed to it.
    KillTimer(nullptr, timer);
    Current = nullptr;
  }
  // The boxes Look has met, in order and once per window. They add up over several WithBoxes
  // calls, as the driver does not empty the list.
  std::vector<TBox> Boxes;

  // Flattens the popup menu: an item is followed directly by the entries of its submenu, then by
  // the next item. Two levels are read.
  std::vector<std::string> MenuCaptions()
  {
    std::vector<std::string> captions;
    const HMENU menu = Win_.PopupMenu();
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      captions.push_back(MenuText(menu, static_cast<UINT>(i)));
      if (const HMENU sub = GetSubMenu(menu, i))
        for (int j = 0; j < GetMenuItemCount(sub); ++j) captions.push_back(MenuText(sub, static_cast<UINT>(j)));
    }
    return captions;
  }
  std::string DefaultMenuCaption()
  {
    // FALSE asks for the item's id rather than its position, to match MF_BYCOMMAND in the lookup
    // below.
    const UINT id = GetMenuDefaultItem(Win_.PopupMenu(), FALSE, 0);
    wchar_t text[64] = {};
    GetMenuStringW(Win_.PopupMenu(), id, text, 64, MF_BYCOMMAND);
    return Narrow(text);
  }
  bool NetworkCheck()
  {
    // GetMenuState returns several flags in one value; the mask leaves the check mark alone.
    return (GetMenuState(Win_.PopupMenu(), w32::kIdMenuUpdateOnNetworkChange, MF_BYCOMMAND) & MF_CHECKED) != 0;
  }
  bool IPv6Check()
  {
    return (GetMenuState(Win_.PopupMenu(), w32::kIdMenuUpdateIPv6, MF_BYCOMMAND) & MF_CHECKED) != 0;
  }
  bool RetryCheck()
  {
    return (GetMenuState(Win_.PopupMenu(), w32::kIdMenuRetryFailedUpdates, MF_BYCOMMAND) & MF_CHECKED) != 0;
  }
  // The first value is the check mark of Enabled, the second that of Disabled.
  std::pair<bool, bool> RadioChecks()
  {
    // Position 1 is the second entry, counted from 0 with separators included. An entry put in
    // front of it would make this find another submenu or none.
    const HMENU start = GetSubMenu(Win_.PopupMenu(), 1);
    return {(GetMenuState(start, w32::kIdMenuEnabled, MF_BYCOMMAND) & MF_CHECKED) != 0,
            (GetMenuState(start, w32::kIdMenuDisabled, MF_BYCOMMAND) & MF_CHECKED) != 0};
  }
  // Sends the command a chosen menu item produces, without opening the menu. The caption has to
  // match the table to the letter, "&" included; an unknown one sends nothing. SendMessage returns
  // after the window procedure has handled it.
  void ChooseMenuItem(const std::string& Caption)
  {
    const std::pair<const char*, UINT> items[] = {{"&Settings", w32::kIdMenuSettings},
                                                  {"&Enabled", w32::kIdMenuEnabled},
                                                  {"&Disabled", w32::kIdMenuDisabled},
                                                  {"Also update the IPv6 &address", w32::kIdMenuUpdateIPv6},
                                                  {"&Update at start, after wake-up or reconnect",
                                                   w32::kIdMenuUpdateOnNetworkChange},
                                                  {"&Retry failed updates sooner", w32::kIdMenuRetryFailedUpdates},
                                                  {"&Force update", w32::kIdMenuForceUpdate},
                                                  {"&Open log", w32::kIdMenuOpenLog},
                                                  {"&Quit", w32::kIdMenuQuit}};
    for (const auto& [caption, id] : items)
      if (Caption == caption) SendMessageW(Win_.AppWindow(), WM_COMMAND, MAKEWPARAM(id, 0), 0);
  }

  // The notification area draws at the small icon size, or the large one at higher settings.
  static std::vector<int> TrayIconSizes() { return {GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CXICON)}; }
  std::string TrayIconImage(int Size) { return w32::IconPixels(Win_.TrayIcon(), Size); }
  // The status control's lines while it shows; a hidden one shows none.
  std::vector<std::string> StatusLines()
  {
    const HWND status = GetDlgItem(Win_.FormWindow(), w32::kIdStatus);
    std::vector<std::string> lines;
    // IsWindowVisible looks at the parents too, so the line counts as hidden while the form itself
    // is.
    if (!IsWindowVisible(status)) return lines;
    wchar_t text[1024] = {};
    GetWindowTextW(status, text, 1024);
    const std::string shown = Narrow(text);
    for (size_t from = 0; from < shown.size();) {
      // Without a further line break find gives npos, and min turns that into the end of the text.
      // "a\r\nb" is cut at 2 and then at 4, giving "a" and "b". An empty line in the middle is
      // kept; a break at the very end adds none.
      const size_t end = std::min(shown.find('\n', from), shown.size());
      std::string line = shown.substr(from, end - from);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      from = end + 1;
    }
    return lines;
  }

  bool TrayVisible() { return Win_.TrayVisible(); }
  bool TrayWarning() { return Win_.TrayWarning(); }
  std::string IntervalText() { return Win_.IntervalText(); }
  int BalloonsSent() { return Win_.BalloonsSent(); }
  // The whole value is compared, not single bits, so a balloon without one of the three icons
  // reads as None.
  TIcon LastBalloonIcon()
  {
    switch (Win_.LastBalloonFlags()) {
      case NIIF_INFO: return TIcon::Info;
      case NIIF_WARNING: return TIcon::Warning;
      case NIIF_ERROR: return TIcon::Error;
      default: return TIcon::None;
    }
  }

 private:
  // One timer tick: notes a box the first time it is seen, then gives it the next step. Without an
  // open box the step is kept for a later tick. The order matters, as an answered box can no
  // longer be described.
  void Look()
  {
    const HWND box = platform::win32::OpenMessageBox();
    if (!box) return;
    // The timer goes on ticking while the same box is open; without this check it would be listed
    // again at each tick.
    if (box != Last_) {
      Last_ = box;
      Boxes.push_back(Describe(box));
    }
    // With no step left the box stays unanswered and Call stays inside it, so Steps has to cover
    // the boxes Call opens.
    if (Pending_.empty()) return;
    const TBoxStep step = Pending_.front();
    Pending_.pop_front();
    // Posts the click so that this timer procedure returns before the box acts on it. If the box
    // has no such button nothing is posted, yet the step is used up.
    auto click = [box](int Id) {
      if (const HWND button = GetDlgItem(box, Id)) PostMessageW(button, BM_CLICK, 0, 0);
    };
    switch (step) {
      case TBoxStep::Ok: click(IDOK); break;
      case TBoxStep::Cancel: click(IDCANCEL); break;
      case TBoxStep::Yes: click(IDYES); break;
      case TBoxStep::No: click(IDNO); break;
      case TBoxStep::Escape: {
        // A real key press goes to the window with the focus, normally a button of the box. The
        // box itself is the fallback.
        const HWND focus = GetFocus();
        PostMessageW(focus ? focus : box, WM_KEYDOWN, VK_ESCAPE, 0);
        // As for a real key release: repeat count 1, with the top two bits saying that the key was
        // down and is now going up.
        PostMessageW(focus ? focus : box, WM_KEYUP, VK_ESCAPE, 0xC0000001);
        break;
      }
      // What the close button of the caption sends.
      case TBoxStep::CloseBox: PostMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0); break;
      // Uses up the step without an answer, in line with kSessionEndReturnsFromBoxes being false.
      case TBoxStep::SessionEnds: break;
    }
  }

  w32::TWin32Host Win_{GetModuleHandleW(nullptr)};
  std::deque<TBoxStep> Pending_;
  // Kept for comparison alone; the window behind it may be gone.
  HWND Last_ = nullptr;
};

// Runs every message already queued for this thread, without waiting for more.
void RunQueued()
{
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Returns the receiver's own reply. The data is lent for the length of the call, which is why it
// is sent and not posted. The size leaves out the terminating NUL: "show" goes as 4 bytes.
LRESULT SendCopyData(HWND To, ULONG_PTR Tag, const std::string& Bytes)
{
  COPYDATASTRUCT data{Tag, static_cast<DWORD>(Bytes.size()), Bytes.empty() ? nullptr : const_cast<char*>(Bytes.data())};
  return SendMessageW(To, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
}

// A request needs the right tag, a known first word and at most 300 bytes: "show " with 295 more
// characters is exactly 300 and is taken, one more is refused.
TEST(Win32InstanceRequest, OnlyATaggedRequestOfBoundedSizeReachesTheForm)
{
  TWin32Driver driver;
  contract::TRecorder events(driver.Host());
  driver.Host().Attach(&events);
  const HWND app = driver.AppWindow();
  using Calls = std::vector<std::string>;
  struct Case {
    const char* Name;
    ULONG_PTR Tag;
    // A std::string with its own length, so that one case can carry a NUL as its fifth byte.
    std::string Bytes;
    bool Taken;
    Calls Raised;
  } cases[] = {
      {"show", w32::kInstanceRequestData, "show", true, {"TrayIconDblClick"}},
      {"force update", w32::kInstanceRequestData, "force-update", true, {"ForceupdateClick"}},
      {"show with a token", w32::kInstanceRequestData, "show launcher-1234_TIME5678", true, {"TrayIconDblClick"}},
      {"at the size limit", w32::kInstanceRequestData, "show " + std::string(295, 'x'), true, {"TrayIconDblClick"}},
      {"beyond the size limit", w32::kInstanceRequestData, "show " + std::string(296, 'x'), false, {}},
      {"another tag", w32::kTrayPictureData, "force-update", false, {}},
      {"no tag", 0, "show", false, {}},
      {"unknown word", w32::kInstanceRequestData, "update", false, {}},
      {"nothing", w32::kInstanceRequestData, "", false, {}},
      {"a NUL after the word", w32::kInstanceRequestData, std::string("show\0", 5), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    events.Calls.clear();
    EXPECT_EQ(SendCopyData(app, c.Tag, c.Bytes), c.Taken ? TRUE : FALSE);
    // The event may come through the queue after the reply, so the queue is run before comparing.
    // This also shows that a refused request left nothing behind.
    RunQueued();
    EXPECT_EQ(events.Calls, c.Raised);
  }
  // The recorder is destroyed before the driver, so the host must let go of it first.
  driver.Host().Attach(nullptr);
}

// What a request sent while a box was open found, and what the box was answered.
struct TBoxVisit {
  HWND App = nullptr;
  contract::TRecorder* Events = nullptr;
  std::function<bool(HWND)> Send;
  // Stays false until a request was taken; the box is answered on a later tick than that.
  bool Sent = false;
  std::vector<std::string> RaisedWhileOpen;
};
// Serves the timer procedure as Current does above. It is null again once the answer is posted, so
// that no second click follows.
TBoxVisit* Visit = nullptr;

// Runs both requests against both boxes, each pair with a fresh driver. The event must be missing
// while the box is open and there exactly once after it has closed.
TEST(Win32WhileABoxIsOpen, ARequestOrATrayDoubleClickRunsAfterTheAnswer)
{
  struct Box {
    const char* Name;
    std::function<void(platform::IFormHost&)> Open;
  } boxes[] = {
      {"confirmation",
       [](platform::IFormHost& Host) { Host.Confirm("Quit?", platform::TConfirmKind::OkCancel); }},
      {"error", [](platform::IFormHost& Host) { Host.ShowError("Unable to write to C:\\x.ini."); }},
  };
  struct Request {
    const char* Name;
    std::function<bool(HWND)> Send;
    std::string Raised;
  } requests[] = {
      {"a second start's request",
       [](HWND App) { return SendCopyData(App, w32::kInstanceRequestData, "force-update") == TRUE; },
       "ForceupdateClick"},
      {"a double click on the tray icon",
       [](HWND App) {
         // The shell reports the mouse event in lParam. There is no reply to judge, so the request
         // counts as sent.
         SendMessageW(App, w32::kTrayCallbackMessage, 0, WM_LBUTTONDBLCLK);
         return true;
       },
       "TrayIconDblClick"},
  };
  for (const Box& box : boxes) {
    for (const Request& request : requests) {
      SCOPED_TRACE(std::string(box.Name) + ", " + request.Name);
      TWin32Driver driver;
      contract::TRecorder events(driver.Host());
      driver.Host().Attach(&events);
      TBoxVisit visit;
      visit.App = driver.AppWindow();
      visit.Events = &events;
      visit.Send = request.Send;
      Visit = &visit;
      // A thread timer, served by the box's own loop: first the request, then the answer.
      const UINT_PTR timer = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
        const HWND open = platform::win32::OpenMessageBox();
        if (!open || !Visit) return;
        if (!Visit->Sent) {
          Visit->Sent = Visit->Send(Visit->App);
          return;
        }
        // A timer comes only once no posted message waits: the request has been handed on by now.
        Visit->RaisedWhileOpen = Visit->Events->Calls;
        // Cancel comes first, so the confirmation is declined; a box without that button gets OK.
        // The break keeps it to one click.
        for (const int id : {IDCANCEL, IDOK}) {
          if (const HWND button = GetDlgItem(open, id)) {
            PostMessageW(button, BM_CLICK, 0, 0);
            break;
          }
        }
        Visit = nullptr;
      });
      box.Open(driver.Host());
      KillTimer(nullptr, timer);
      Visit = nullptr;
      EXPECT_TRUE(visit.Sent);
      EXPECT_EQ(visit.RaisedWhileOpen, std::vector<std::string>{}) << "raised while the box was open";
      // What was held back may still wait in the queue after the box has closed.
      RunQueued();
      EXPECT_EQ(events.Calls, std::vector<std::string>{request.Raised});
      driver.Host().Attach(nullptr);
    }
  }
}

TEST(Win32AddressWatch, OnlyANewAddressToPublishReachesTheFormAndOnlyWhileWatched)
{
  std::optional<std::string> published = "2001:db8:1::5";
  // The host asks this function for the address to publish. It refers to the local variable, so a
  // step changes the answer by assigning to it.
  w32::TWin32Host host(GetModuleHandleW(nullptr), [&published] { return published; });
  contract::TRecorder events(host);
  host.Attach(&events);
  // The steps share one host and build on each other, so their order counts. After ::7 was raised,
  // having no address does not make the host forget it: ::7 coming back raises nothing, ::8 does.
  struct Step {
    const char* Name;
    std::optional<bool> Watch;  // switched before the address is looked at
    std::optional<std::string> Published;
    bool Raised;
  } steps[] = {
      {"not watched", std::nullopt, "2001:db8:1::6", false},
      {"the address at the start is no change", true, "2001:db8:1::6", false},
      {"another address", std::nullopt, "2001:db8:1::7", true},
      {"the same again", std::nullopt, "2001:db8:1::7", false},
      {"none left: nothing to publish", std::nullopt, std::nullopt, false},
      {"the last one back", std::nullopt, "2001:db8:1::7", false},
      {"a new one after none", std::nullopt, "2001:db8:1::8", true},
      {"watch ended", false, "2001:db8:1::9", false},
      {"watched again: the current one is the start", true, "2001:db8:1::9", false},
      {"and a change after it", std::nullopt, "2001:db8:1::a", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.Name);
    events.Calls.clear();
    // Has to come before the watch is switched on, because the address found at that moment
    // becomes the one later ones are compared with.
    published = step.Published;
    if (step.Watch) host.WatchIPv6Address(*step.Watch);
    // What the system's address callback posts, as Wine sends no address events.
    SendMessageW(host.AppWindow(), w32::kIPv6ChangeMessage, 0, 0);
    EXPECT_EQ(events.Calls, step.Raised ? std::vector<std::string>{"IPv6AddressChanged"} : std::vector<std::string>{});
  }
  host.Attach(nullptr);
}

// Each forged message is posted between two real calls. The result {1, 2} rules out a call that
// was lost, run twice or overtaken.
TEST(Win32ForgedMessages, AnyValuesFromAnotherThreadRaiseNothingAndPostedCallsStillRunOnceInOrder)
{
  w32::TWin32Host host(GetModuleHandleW(nullptr));
  contract::TRecorder events(host);
  host.Attach(&events);
  std::vector<int> ran;
  for (const TForgedMessage& c : kForgedMessages) {
    SCOPED_TRACE(c.Name);
    events.Calls.clear();
    ran.clear();
    // Real calls on both sides of the forged messages.
    host.Poster()->Post([&ran] { ran.push_back(1); });
    // Aimed at both of the host's windows, as either could take a message number for its own.
    PostForged({host.AppWindow(), host.FormWindow()}, c.Message);
    host.Poster()->Post([&ran] { ran.push_back(2); });
    RunQueued();
    EXPECT_EQ(events.Calls, std::vector<std::string>{});
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  }
  host.Attach(nullptr);
}

// Both resume messages count, each without the other, while going to sleep does not. Unwatched,
// neither raises anything.
TEST(Win32PowerMessages, EachResumeMessageAloneReachesTheFormWhileWatched)
{
  TWin32Driver driver;
  contract::TRecorder events(driver.Host());
  driver.Host().Attach(&events);
  struct Case {
    const char* Name;
    WPARAM Event;
    bool Watched;
    bool Raised;
  } cases[] = {
      {"automatic resume", PBT_APMRESUMEAUTOMATIC, true, true},
      {"resume the user started", PBT_APMRESUMESUSPEND, true, true},
      {"going to sleep", PBT_APMSUSPEND, true, false},
      {"automatic resume, not watched", PBT_APMRESUMEAUTOMATIC, false, false},
      {"resume the user started, not watched", PBT_APMRESUMESUSPEND, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    events.Calls.clear();
    driver.Host().WatchNetworkChanges(c.Watched);
    // The reply is TRUE in the unwatched cases as well; just the event depends on the watch.
    EXPECT_EQ(SendMessageW(driver.AppWindow(), WM_POWERBROADCAST, c.Event, 0), TRUE);
    EXPECT_EQ(events.Calls, c.Raised ? std::vector<std::string>{"SystemResumed"} : std::vector<std::string>{});
  }
  driver.Host().WatchNetworkChanges(false);
  driver.Host().Attach(nullptr);
}

}  // namespace

namespace contract {
// The macro uses names that registering the suite created in its namespace, so it stands inside
// contract.
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, HostContract, ::testing::Types<TWin32Driver>);
}

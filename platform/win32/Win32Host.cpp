// The Win32 host's frame: the windows' classes and creation, the hidden window's
// message routing, what goes when the components go, and the application's calls.
#include "platform/win32/Win32Host.h"

#include <commctrl.h>
#include <shellapi.h>

#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/ErrorHandler.h"
#include "support/ExecutablePath.h"
#include "support/Locale.h"
#include "support/WinText.h"

namespace platform::win32 {

namespace {
// One of the program's icons at the system's large size and at its small size.
std::pair<HICON, HICON> LoadIcons(HINSTANCE Instance, const wchar_t* Name)
{
  const auto large = static_cast<HICON>(LoadImageW(Instance, Name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
  const auto small = static_cast<HICON>(
      LoadImageW(Instance, Name, IMAGE_ICON, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  return {large, small};
}

// An opener that ends with an error within this time did not open the document; one still running is its viewer.
constexpr DWORD kOpenerPatienceMSecs = 5000;
}  // namespace

TWin32Host::TWin32Host(HINSTANCE Instance, std::function<std::optional<std::string>()> PublishedIPv6)
    : Instance_(Instance), PublishedIPv6_(std::move(PublishedIPv6))
{
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  TaskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
  CreateWindows();
  BuildMenu();
  // The icon enters the notification area with the title before the form's creation handler runs.
  TrayHint_ = kApplicationTitle;
  SetTrayVisible(true);
}

TWin32Host::~TWin32Host()
{
  // A call still on its way, an opener's failure among them, finds no host.
  if (Poster_) Poster_->Close();
  DestroyComponents();
  if (Menu_) DestroyMenu(Menu_);
  if (FormWindow_) DestroyWindow(FormWindow_);
  if (AppWindow_) DestroyWindow(AppWindow_);
  if (Font_) DeleteObject(Font_);
  for (const HICON icon : {SmallIcon_, Icon_, WarningSmallIcon_, WarningIcon_, SetUpSmallIcon_, SetUpIcon_})
    if (icon) DestroyIcon(icon);
}

void TWin32Host::CreateWindows()
{
  std::tie(Icon_, SmallIcon_) = LoadIcons(Instance_, L"MAINICON");
  std::tie(WarningIcon_, WarningSmallIcon_) = LoadIcons(Instance_, L"WARNICON");
  std::tie(SetUpIcon_, SetUpSmallIcon_) = LoadIcons(Instance_, L"SETUPICON");
  // Both windows carry the program's icon; only the settings window draws a background and a cursor.
  const auto registerClass = [this](const wchar_t* Name, WNDPROC Procedure, HCURSOR Cursor, HBRUSH Background) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = Instance_;
    windowClass.hIcon = Icon_;
    windowClass.hIconSm = SmallIcon_;
    windowClass.hCursor = Cursor;
    windowClass.hbrBackground = Background;
    windowClass.lpszClassName = Name;
    RegisterClassExW(&windowClass);
  };
  registerClass(kAppWindowClass, RouteMessage<&TWin32Host::AppWindow_, &TWin32Host::AppMessage>, nullptr, nullptr);
  registerClass(kFormWindowClass, RouteMessage<&TWin32Host::FormWindow_, &TWin32Host::FormMessage>,
                LoadCursorW(nullptr, IDC_ARROW), reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));

  // A zero-sized window that carries the taskbar button while the settings are shown.
  AppWindow_ = CreateWindowExW(0, kAppWindowClass, Widen(kApplicationTitle).c_str(),
                               WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 0, 0, nullptr, nullptr,
                               Instance_, this);
  if (!AppWindow_) throw std::runtime_error("Error creating window");
  // Before anything else: a second start's request may arrive while the rest is built.
  Poster_ = std::make_shared<TWin32Poster>(AppWindow_);
  CreateSettingsWindow();
}

void TWin32Host::DestroyComponents()
{
  WatchNetworkChanges(false);
  WatchIPv6Address(false);
  if (AppWindow_) KillTimer(AppWindow_, kTimerId);
  if (AppWindow_) KillTimer(AppWindow_, kNetworkTimerId);
  if (AppWindow_) KillTimer(AppWindow_, kDescribeTimerId);
  TrayVisible_ = false;
  if (TrayAdded_) TrayCall(NIM_DELETE, 0);
  TrayAdded_ = false;
}

template <HWND TWin32Host::*Window, LRESULT (TWin32Host::*Handler)(UINT, WPARAM, LPARAM)>
LRESULT CALLBACK TWin32Host::RouteMessage(HWND Handle, UINT Message, WPARAM WParam, LPARAM LParam)
{
  if (Message == WM_NCCREATE) {
    SetWindowLongPtrW(Handle, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(LParam)->lpCreateParams));
  }
  auto* host = reinterpret_cast<TWin32Host*>(GetWindowLongPtrW(Handle, GWLP_USERDATA));
  if (host && host->*Window == Handle) return (host->*Handler)(Message, WParam, LParam);
  return DefWindowProcW(Handle, Message, WParam, LParam);
}

LRESULT TWin32Host::AppMessage(UINT Message, WPARAM WParam, LPARAM LParam)
{
  if (Message == TaskbarCreated_ && TaskbarCreated_ != 0) {
    TrayAreaRestarted();
    return 0;
  }
  switch (Message) {
    case kTrayCallbackMessage:
      switch (LParam) {
        case WM_RBUTTONUP: PopupMenuAtCursor(); break;
        case WM_LBUTTONDBLCLK:
        case WM_MBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK:
          Dispatch_.Request(&IFormEvents::TrayIconDblClick);
          break;
        default: break;
      }
      return 0;
    case kPostedCallMessage:
      Poster_->Deliver();
      return 0;
    case WM_TIMER:
      if (WParam == kTimerId) Dispatch_.Raise(&IFormEvents::TimerTimer);
      if (WParam == kNetworkTimerId) Dispatch_.Raise(&IFormEvents::NetworkTimerTimer);
      if (WParam == kDescribeTimerId) {
        KillTimer(AppWindow_, kDescribeTimerId);
        TrayDescriptionAsked(std::exchange(DescribeTo_, nullptr));
      }
      return 0;
    case WM_POWERBROADCAST:
      NetworkMessage(Message, WParam);
      return TRUE;
    case kNetworkUpMessage:
    case kIPv6ChangeMessage:
      NetworkMessage(Message, WParam);
      return 0;
    case kDescribeTrayMessage:
      TrayDescriptionAsked(reinterpret_cast<HWND>(WParam));
      return 0;
    case WM_COPYDATA:
      return TakeInstanceRequest(reinterpret_cast<const COPYDATASTRUCT*>(LParam)) ? TRUE : FALSE;
    case WM_COMMAND:
      MenuCommand(LOWORD(WParam));
      return 0;
    case WM_CLOSE:
      // The taskbar button's Close: the main window's close protocol.
      Dispatch_.Raise(&IFormEvents::Close);
      return 0;
    case WM_ACTIVATE:
      // A click on the taskbar button activates this zero-sized window: hand the focus to the settings.
      if (LOWORD(WParam) != WA_INACTIVE && IsWindowVisible(FormWindow_)) SetActiveWindow(FormWindow_);
      return 0;
    case WM_QUERYENDSESSION:
    case WM_ENDSESSION:
      return AppSessionMessage(Message, WParam);
    case WM_SETTINGCHANGE:
      SetCurrentLocaleFormats(ReadUserLocaleFormats());
      break;
    default: break;
  }
  return DefWindowProcW(AppWindow_, Message, WParam, LParam);
}

void TWin32Host::Terminate() { PostQuitMessage(0); }

void TWin32Host::StartWorker(std::function<void()> Work) { StartDetachedWorker(std::move(Work)); }

TTimeStamp TWin32Host::Now() { return NowAsTimeStamp(); }

std::string TWin32Host::ExecutablePath() const { return ExecutablePathAtStart(); }

bool TWin32Host::OpenDocument(const std::string& Path, std::function<void()> NotOpened)
{
  const std::wstring file = Widen(Path);
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof execute;
  // No box of the shell's own may hold the main loop; the opener's process stays ours to watch.
  execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  execute.lpVerb = L"open";
  execute.lpFile = file.c_str();
  execute.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&execute)) return false;
  // A viewer reached through DDE leaves no process of its own to watch.
  if (!execute.hProcess) return true;
  if (!NotOpened) {
    CloseHandle(execute.hProcess);
    return true;
  }
  WatchOpener(execute.hProcess, [this, notOpened = std::move(NotOpened)] { CallGuarded(*this, notOpened); });
  return true;
}

void TWin32Host::WatchOpener(HANDLE Process, std::function<void()> Report)
{
  ++*OpenersWatched_;
  try {
    std::thread([Process, report = std::move(Report), poster = Poster_, watched = OpenersWatched_]() mutable {
      DWORD code = 0;
      const bool failed = WaitForSingleObject(Process, kOpenerPatienceMSecs) == WAIT_OBJECT_0 &&
                          GetExitCodeProcess(Process, &code) && code != 0;
      CloseHandle(Process);
      try {
        // A closed poster drops it: the host is going.
        if (failed) poster->Post(std::move(report));
      } catch (...) {
        // Nothing may leave the thread: an escaping exception would end the process.
      }
      // Dropped before the watch counts as over, so nothing the form gave outlives it.
      report = nullptr;
      --*watched;
    }).detach();
  } catch (const std::system_error&) {
    // No thread to watch it: the viewer runs on, unwatched.
    CloseHandle(Process);
    --*OpenersWatched_;
  }
}

}  // namespace platform::win32

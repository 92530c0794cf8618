#include "platform/win32/Win32Host.h"

#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/ErrorHandler.h"
#include "platform/FormDesign.h"
#include "platform/SingleLineText.h"
#include "support/ExecutablePath.h"
#include "support/Locale.h"
#include "support/WinText.h"

namespace platform::win32 {

namespace {
constexpr int kFontHeight = -11;

// Copies Text into a fixed field, cut to the field's size in UTF-16 units.
template <size_t N>
void CopyField(wchar_t (&Field)[N], const std::string& Text)
{
  const std::wstring wide = Widen(Text);
  const size_t n = std::min(wide.size(), N - 1);
  wide.copy(Field, n);
  Field[n] = L'\0';
}

std::string WindowText(HWND Window)
{
  const int length = GetWindowTextLengthW(Window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(Window, text.data(), length + 1)));
  return Narrow(text);
}

// One of the program's icons at the system's large size and at its small size.
std::pair<HICON, HICON> LoadIcons(HINSTANCE Instance, const wchar_t* Name)
{
  const auto large = static_cast<HICON>(LoadImageW(Instance, Name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
  const auto small = static_cast<HICON>(
      LoadImageW(Instance, Name, IMAGE_ICON, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  return {large, small};
}

// The DPI of the primary display, as the window is loaded there.
UINT SystemDpi()
{
  const HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}
}  // namespace

// ---- Timer ---------------------------------------------------------------------

void TWin32Timer::Start()
{
  if (!SetTimer(Host_.AppWindow_, Id_, Interval_, nullptr)) {
    Enabled_ = false;
    throw std::runtime_error(kTimerRefused);
  }
}

void TWin32Timer::SetInterval(uint32_t MSecs)
{
  if (MSecs == Interval_) return;
  Interval_ = MSecs;
  // SetTimer with the same id replaces the countdown: a new period restarts it.
  if (Enabled_) Start();
}

void TWin32Timer::SetEnabled(bool Enabled)
{
  if (Enabled == Enabled_) return;
  Enabled_ = Enabled;
  if (Enabled) Start();
  else KillTimer(Host_.AppWindow_, Id_);
}

// ---- Poster --------------------------------------------------------------------

void TWin32Poster::Post(std::function<void()> Call)
{
  auto call = std::make_unique<std::function<void()>>(std::move(Call));
  std::lock_guard lock(Mutex_);
  if (Closed_) return;
  if (PostMessageW(Window_, kPostedCallMessage, 0, reinterpret_cast<LPARAM>(call.get()))) call.release();
}

void TWin32Poster::Close()
{
  std::lock_guard lock(Mutex_);
  Closed_ = true;
}

void TWin32Poster::Deliver(LPARAM Call)
{
  std::unique_ptr<std::function<void()>> call(reinterpret_cast<std::function<void()>*>(Call));
  {
    std::lock_guard lock(Mutex_);
    if (Closed_) return;
  }
  (*call)();
}

// ---- Host ----------------------------------------------------------------------

TWin32Host::TWin32Host(HINSTANCE Instance, std::function<std::optional<std::string>()> PublishedIPv6)
    : Instance_(Instance), PublishedIPv6_(std::move(PublishedIPv6))
{
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  TaskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
  CreateWindows();
  Poster_ = std::make_shared<TWin32Poster>(AppWindow_);
  BuildMenu();
  // The icon enters the notification area with the title before the form's creation handler runs.
  TrayHint_ = kApplicationTitle;
  SetTrayVisible(true);
}

TWin32Host::~TWin32Host()
{
  DestroyComponents();
  if (Menu_) DestroyMenu(Menu_);
  if (FormWindow_) DestroyWindow(FormWindow_);
  if (AppWindow_) DestroyWindow(AppWindow_);
  if (Font_) DeleteObject(Font_);
  for (const HICON icon : {SmallIcon_, Icon_, WarningSmallIcon_, WarningIcon_})
    if (icon) DestroyIcon(icon);
}

void TWin32Host::CreateWindows()
{
  std::tie(Icon_, SmallIcon_) = LoadIcons(Instance_, L"MAINICON");
  std::tie(WarningIcon_, WarningSmallIcon_) = LoadIcons(Instance_, L"WARNICON");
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

  const std::wstring title = Widen(kApplicationTitle);
  // A zero-sized window that carries the taskbar button while the settings are shown.
  AppWindow_ = CreateWindowExW(0, kAppWindowClass, title.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                               0, 0, 0, 0, nullptr, nullptr, Instance_, this);
  if (!AppWindow_) throw std::runtime_error("Error creating window");

  Dpi_ = SystemDpi();
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_TOOLWINDOW | WS_EX_CONTROLPARENT;
  RECT frame{0, 0, Scale(kSettingsClientWidth), Scale(kSettingsClientHeight)};
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  // Owned by the hidden window: never a taskbar button of its own; the system picks the position.
  FormWindow_ = CreateWindowExW(exStyle, kFormWindowClass, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                frame.right - frame.left, frame.bottom - frame.top, AppWindow_, nullptr, Instance_,
                                this);
  if (!FormWindow_) throw std::runtime_error("Error creating window");
  CreateControls();
}

namespace {
// Each control's window class, styles and place; texts, order and roles come from the form's design.
struct TControlPlace {
  TControlRole Role;
  const wchar_t* Class;
  DWORD Style;
  DWORD ExStyle;
  UINT HintMessage;  // how the grey hint is set; 0: none
  int Left, Top, Width, Height;  // client pixels at 96 DPI
  UINT Id;
};

constexpr TControlPlace kPlaces[] = {
    {TControlRole::Save, L"BUTTON", WS_TABSTOP, 0, 0, 155, 101, 75, 25, kIdSave},
    {TControlRole::Domain, L"EDIT", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, EM_SETCUEBANNER, 8, 8, 222, 21,
     kIdDomain},
    {TControlRole::Token, L"EDIT", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, EM_SETCUEBANNER, 8, 35, 222, 21,
     kIdToken},
    {TControlRole::Notification, L"BUTTON", BS_AUTOCHECKBOX | BS_LEFTTEXT | BS_RIGHTBUTTON | WS_TABSTOP, 0, 0, 117, 64,
     113, 17, kIdNotification},
    {TControlRole::Interval, L"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, CB_SETCUEBANNER, 8, 62, 103,
     21, kIdInterval},
    {TControlRole::Cancel, L"BUTTON", WS_TABSTOP, 0, 0, 74, 101, 75, 25, kIdCancel},
};

constexpr const TControlPlace& Place(TControlRole Role)
{
  for (const TControlPlace& place : kPlaces)
    if (place.Role == Role) return place;
  return kPlaces[0];
}

// The dialog manager sends IDOK for Enter and IDCANCEL for Esc.
static_assert(Place(DefaultControl()).Id == IDOK);
static_assert(Place(CancelControl()).Id == IDCANCEL);

DWORD DesignStyle(const TControlDesign& Design)
{
  if (Design.Default) return BS_DEFPUSHBUTTON;
  if (Design.Masked) return ES_PASSWORD;
  return 0;
}

// A drop-down list's window height includes its open list.
constexpr int kDropDownHeight = 200;

// The command a menu item sends; 0 for the submenu and the separator.
constexpr UINT MenuId(TMenuRole Role)
{
  switch (Role) {
    case TMenuRole::Settings: return kIdMenuSettings;
    case TMenuRole::Enabled: return kIdMenuEnabled;
    case TMenuRole::Disabled: return kIdMenuDisabled;
    case TMenuRole::UpdateIPv6: return kIdMenuUpdateIPv6;
    case TMenuRole::UpdateOnNetworkChange: return kIdMenuUpdateOnNetworkChange;
    case TMenuRole::ForceUpdate: return kIdMenuForceUpdate;
    case TMenuRole::OpenLog: return kIdMenuOpenLog;
    case TMenuRole::Quit: return kIdMenuQuit;
    case TMenuRole::AutoStart:
    case TMenuRole::Separator: break;
  }
  return 0;
}

// Holds an edit to the single-line rule after a paste or a typed key; the caret stays with its text.
void KeepEditOneLine(HWND Edit)
{
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(Edit)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(Edit, text.data(), static_cast<int>(text.size()))));
  DWORD end = 0;
  SendMessageW(Edit, EM_GETSEL, 0, reinterpret_cast<LPARAM>(&end));
  size_t caret = end;
  const size_t before = text.size();
  KeepSingleLine(text, caret);
  if (text.size() == before) return;
  SetWindowTextW(Edit, text.c_str());
  SendMessageW(Edit, EM_SETSEL, caret, static_cast<LPARAM>(caret));
}
}  // namespace

void TWin32Host::CreateControls()
{
  // Created in tab order: the dialog manager walks the children in creation order.
  for (const TControlDesign& design : kSettingsControls) {
    const TControlPlace& place = Place(design.Role);
    const std::wstring caption = design.Caption ? Widen(design.Caption) : std::wstring();
    // Screen readers name a caption-less edit or list from the static just before it, hidden or not.
    if (!design.Caption && design.AccessibleName &&
        !CreateWindowExW(0, L"STATIC", Widen(design.AccessibleName).c_str(), WS_CHILD | SS_NOPREFIX, 0, 0, 0, 0,
                         FormWindow_, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kIdLabel)), Instance_, nullptr))
      throw std::runtime_error("Error creating window");
    const HWND control = CreateWindowExW(place.ExStyle, place.Class, caption.c_str(),
                                         WS_CHILD | WS_VISIBLE | place.Style | DesignStyle(design), 0, 0, 0, 0,
                                         FormWindow_, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(place.Id)),
                                         Instance_, nullptr);
    if (!control) throw std::runtime_error("Error creating window");
    if (design.Hint && place.HintMessage)
      SendMessageW(control, place.HintMessage, 0, reinterpret_cast<LPARAM>(Widen(design.Hint).c_str()));
  }
  LayOut();
}

void TWin32Host::LayOut()
{
  const HFONT old = Font_;
  Font_ = CreateFontW(MulDiv(kFontHeight, static_cast<int>(Dpi_), 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                      DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                      DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
  for (const TControlPlace& c : kPlaces) {
    const HWND control = Control(static_cast<int>(c.Id));
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(Font_), TRUE);
    const int height = c.Id == kIdInterval ? Scale(kDropDownHeight) : Scale(c.Height);
    MoveWindow(control, Scale(c.Left), Scale(c.Top), Scale(c.Width), height, TRUE);
  }
  // The visible part of the list is as tall as the edits.
  SendMessageW(Control(kIdInterval), CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), Scale(21) - 6);
  if (old) DeleteObject(old);
}

void TWin32Host::DpiChanged(UINT Dpi, const RECT& Suggested)
{
  Dpi_ = Dpi;
  LayOut();
  SetWindowPos(FormWindow_, nullptr, Suggested.left, Suggested.top, Suggested.right - Suggested.left,
               Suggested.bottom - Suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWin32Host::BuildMenu()
{
  Menu_ = CreatePopupMenu();
  for (const TMenuItemDesign& item : kTrayMenu) {
    const HMENU into = item.InSubmenu ? StartMenu_ : Menu_;
    const std::wstring caption = item.Caption ? Widen(MenuCaption(item, TDesktop::Windows)) : std::wstring();
    switch (item.Kind) {
      case TMenuKind::Separator:
        AppendMenuW(into, MF_SEPARATOR, 0, nullptr);
        break;
      case TMenuKind::Submenu:
        StartMenu_ = CreatePopupMenu();
        AppendMenuW(into, MF_POPUP, reinterpret_cast<UINT_PTR>(StartMenu_), caption.c_str());
        break;
      default:
        AppendMenuW(into, MF_STRING, MenuId(item.Role), caption.c_str());
        break;
    }
    if (item.Default) SetMenuDefaultItem(Menu_, MenuId(item.Role), FALSE);
  }
  SetAutoStartChecked(false);
}

void TWin32Host::PopupMenuAtCursor()
{
  POINT at{};
  GetCursorPos(&at);
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(AppWindow_);
  TrackPopupMenu(Menu_, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, AppWindow_, nullptr);
  PostMessageW(AppWindow_, WM_NULL, 0, 0);
}

void TWin32Host::MenuCommand(UINT Id)
{
  for (const TMenuItemDesign& item : kTrayMenu) {
    if (item.Click && MenuId(item.Role) == Id) {
      Dispatch_.Raise(item.Click);
      return;
    }
  }
}

int TWin32Host::Run()
{
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Tab, Enter and Esc in the settings window.
    if (IsWindowVisible(FormWindow_) && IsDialogMessageW(FormWindow_, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

void TWin32Host::DestroyComponents()
{
  WatchNetworkChanges(false);
  WatchIPv6Address(false);
  if (AppWindow_) KillTimer(AppWindow_, kTimerId);
  if (AppWindow_) KillTimer(AppWindow_, kNetworkTimerId);
  TrayVisible_ = false;
  if (TrayAdded_) TrayCall(NIM_DELETE, 0);
  TrayAdded_ = false;
}

// ---- Window procedures -----------------------------------------------------------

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
    // A restarted shell has forgotten the icon.
    TrayAdded_ = false;
    if (TrayVisible_) TrayCall(NIM_ADD, NIF_MESSAGE | NIF_ICON | NIF_TIP);
    return 0;
  }
  switch (Message) {
    case kTrayCallbackMessage:
      switch (LParam) {
        case WM_RBUTTONUP: PopupMenuAtCursor(); break;
        case WM_LBUTTONDBLCLK:
        case WM_MBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK:
          Dispatch_.Raise(&IFormEvents::TrayIconDblClick);
          break;
        default: break;
      }
      return 0;
    case kPostedCallMessage:
      Poster_->Deliver(LParam);
      return 0;
    case WM_TIMER:
      if (WParam == kTimerId) Dispatch_.Raise(&IFormEvents::TimerTimer);
      if (WParam == kNetworkTimerId) Dispatch_.Raise(&IFormEvents::NetworkTimerTimer);
      return 0;
    case WM_POWERBROADCAST:
      // Both come on a resume the user started; the form makes one update of them.
      if ((WParam == PBT_APMRESUMEAUTOMATIC || WParam == PBT_APMRESUMESUSPEND) && WatchingNetwork_)
        Dispatch_.Raise(&IFormEvents::SystemResumed);
      return TRUE;
    case kNetworkUpMessage:
      if (WatchingNetwork_) Dispatch_.Raise(&IFormEvents::NetworkUp);
      return 0;
    case kIPv6ChangeMessage:
      IPv6MayHaveChanged();
      return 0;
    case kDescribeTrayMessage:
      DescribeTray(reinterpret_cast<HWND>(WParam));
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
      return 1;
    case WM_ENDSESSION:
      // The session ends: the end sequence runs here, then the process ends without returning.
      if (WParam) {
        Dispatch_.EndProgram();
        if (ProcessEnd_) ProcessEnd_();
      }
      return 0;
    case WM_SETTINGCHANGE:
      SetCurrentLocaleFormats(ReadUserLocaleFormats());
      break;
    default: break;
  }
  return DefWindowProcW(AppWindow_, Message, WParam, LParam);
}

LRESULT TWin32Host::FormMessage(UINT Message, WPARAM WParam, LPARAM LParam)
{
  switch (Message) {
    case WM_COMMAND:
      if (HIWORD(WParam) == BN_CLICKED) {
        for (const TControlDesign& design : kSettingsControls)
          if (design.Click && Place(design.Role).Id == LOWORD(WParam)) Dispatch_.Raise(design.Click);
        return 0;
      }
      if (HIWORD(WParam) == EN_UPDATE) {
        KeepEditOneLine(reinterpret_cast<HWND>(LParam));
        return 0;
      }
      break;
    case WM_CLOSE:
      Dispatch_.Raise(&IFormEvents::Close);
      return 0;
    case WM_DPICHANGED:
      // Moved to a display of another DPI: the layout follows, as at load.
      DpiChanged(HIWORD(WParam), *reinterpret_cast<const RECT*>(LParam));
      return 0;
    case WM_QUERYENDSESSION:
      return Dispatch_.QueryEndSession() ? 1 : 0;
    case WM_ENDSESSION:
      // The application window's own WM_ENDSESSION ends the process.
      Dispatch_.EndSession(WParam != 0);
      return 0;
    default: break;
  }
  return DefWindowProcW(FormWindow_, Message, WParam, LParam);
}

// ---- Placement and window ------------------------------------------------------

int TWin32Host::Top() const
{
  RECT r{};
  GetWindowRect(FormWindow_, &r);
  return r.top;
}

int TWin32Host::Left() const
{
  RECT r{};
  GetWindowRect(FormWindow_, &r);
  return r.left;
}

void TWin32Host::SetTop(int Top)
{
  SetWindowPos(FormWindow_, nullptr, Left(), Top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWin32Host::SetLeft(int Left)
{
  SetWindowPos(FormWindow_, nullptr, Left, Top(), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWin32Host::Show()
{
  if (!Visible()) Dispatch_.BeforeShow();
  // The hidden window's taskbar button stands for the program while the settings are open.
  ShowWindow(AppWindow_, SW_SHOWNOACTIVATE);
  ShowWindow(FormWindow_, SW_SHOW);
  SetWindowPos(FormWindow_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(FormWindow_);
}

void TWin32Host::Hide()
{
  if (Visible()) Dispatch_.BeforeHide();
  ShowWindow(FormWindow_, SW_HIDE);
  ShowWindow(AppWindow_, SW_HIDE);
}

bool TWin32Host::Visible() const { return IsWindowVisible(FormWindow_) != FALSE; }

// ---- Controls ------------------------------------------------------------------

std::string TWin32Host::DomainText() const { return WindowText(Control(kIdDomain)); }

void TWin32Host::SetDomainText(const std::string& Text) { SetWindowTextW(Control(kIdDomain), Widen(Text).c_str()); }

std::string TWin32Host::TokenText() const { return WindowText(Control(kIdToken)); }

void TWin32Host::SetTokenText(const std::string& Text) { SetWindowTextW(Control(kIdToken), Widen(Text).c_str()); }

bool TWin32Host::NotificationChecked() const
{
  return SendMessageW(Control(kIdNotification), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TWin32Host::SetNotificationChecked(bool Checked)
{
  SendMessageW(Control(kIdNotification), BM_SETCHECK, Checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TWin32Host::AddIntervalItem(const std::string& Text)
{
  SendMessageW(Control(kIdInterval), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(Text).c_str()));
}

int TWin32Host::IntervalItemIndex() const
{
  const LRESULT index = SendMessageW(Control(kIdInterval), CB_GETCURSEL, 0, 0);
  return index == CB_ERR ? -1 : static_cast<int>(index);
}

void TWin32Host::SetIntervalItemIndex(int Index)
{
  const HWND list = Control(kIdInterval);
  const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
  // An index past the items clears the selection, as -1 does.
  const WPARAM index = Index >= 0 && Index < count ? static_cast<WPARAM>(Index) : static_cast<WPARAM>(-1);
  SendMessageW(list, CB_SETCURSEL, index, 0);
}

std::string TWin32Host::IntervalText() const
{
  const int index = IntervalItemIndex();
  if (index < 0) return {};
  const HWND list = Control(kIdInterval);
  const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length == CB_ERR) return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  return Narrow(text);
}

// ---- Tray icon -----------------------------------------------------------------

bool TWin32Host::TrayCall(DWORD Operation, UINT Flags)
{
  // Identified by window and id, never by GUID.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = AppWindow_;
  data.uID = kTrayIconId;
  data.uFlags = Flags;
  data.uCallbackMessage = kTrayCallbackMessage;
  const HICON large = TrayWarning_ ? WarningIcon_ : Icon_;
  const HICON small = TrayWarning_ ? WarningSmallIcon_ : SmallIcon_;
  data.hIcon = small ? small : large;
  CopyField(data.szTip, TrayHint_);
  const bool ok = Shell_NotifyIconW(Operation, &data) != FALSE;
  if (Operation == NIM_ADD) TrayAdded_ = ok;
  if (Operation == NIM_DELETE && ok) TrayAdded_ = false;
  if (ok && (Flags & NIF_ICON)) TrayIcon_ = data.hIcon;
  if (!TrayAdded_) TrayIcon_ = nullptr;
  return ok;
}

void TWin32Host::SetTrayWarning(bool Warning)
{
  if (Warning == TrayWarning_) return;
  TrayWarning_ = Warning;
  if (TrayVisible_) TrayCall(NIM_MODIFY, NIF_ICON);
}

void TWin32Host::DescribeTray(HWND To) const
{
  if (!IsWindow(To)) return;
  const std::string bytes =
      TrayPictureBytes({TrayHint_, IconPixels(TrayIcon_, GetSystemMetrics(SM_CXSMICON))});
  COPYDATASTRUCT data{kTrayPictureData, static_cast<DWORD>(bytes.size()), const_cast<char*>(bytes.data())};
  // The asker is another program: one that does not answer must not hold this window.
  DWORD_PTR reply = 0;
  SendMessageTimeoutW(To, WM_COPYDATA, reinterpret_cast<WPARAM>(AppWindow_), reinterpret_cast<LPARAM>(&data),
                      SMTO_ABORTIFHUNG, 5000, &reply);
}

bool TWin32Host::TakeInstanceRequest(const COPYDATASTRUCT* Data)
{
  if (!Data || Data->dwData != kInstanceRequestData || !Data->lpData || Data->cbData > kMaxInstanceRequestBytes)
    return false;
  const std::optional<TInstanceRequest> request =
      ParseInstanceRequest(std::string_view(static_cast<const char*>(Data->lpData), Data->cbData));
  if (!request) return false;
  // Posted: the sender waits for this reply, and the request may open the window or a box.
  Poster_->Post([this, taken = *request] { InstanceRequest(taken); });
  return true;
}

HWND OpenMessageBox()
{
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND Window, LPARAM Found) -> BOOL {
        wchar_t name[16] = {};
        GetClassNameW(Window, name, 16);
        if (std::wstring_view(name) != L"#32770" || !IsWindowVisible(Window)) return TRUE;
        *reinterpret_cast<HWND*>(Found) = Window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

void TWin32Host::InstanceRequest(const TInstanceRequest& Request)
{
  // A box of ours waits for an answer: it comes forward, and the request follows the answer.
  if (const HWND box = OpenMessageBox()) SetForegroundWindow(box);
  Dispatch_.Request(Request);
}

std::string IconPixels(HICON Icon, int Size)
{
  if (!Icon || Size <= 0) return {};
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = Size;
  info.bmiHeader.biHeight = -Size;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HDC dc = CreateCompatibleDC(nullptr);
  const HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::string pixels;
  if (dc && bitmap && bits) {
    const HGDIOBJ old = SelectObject(dc, bitmap);
    const size_t size = static_cast<size_t>(Size) * static_cast<size_t>(Size) * 4;
    std::memset(bits, 0, size);
    if (DrawIconEx(dc, 0, 0, Icon, Size, Size, 0, nullptr, DI_NORMAL)) {
      GdiFlush();
      pixels.assign(static_cast<const char*>(bits), size);
    }
    SelectObject(dc, old);
  }
  if (bitmap) DeleteObject(bitmap);
  if (dc) DeleteDC(dc);
  return pixels;
}

std::string TrayPictureBytes(const TTrayPicture& Picture) { return Picture.Tip + '\0' + Picture.Pixels; }

TTrayPicture TrayPictureFromBytes(std::string_view Bytes)
{
  const size_t end = Bytes.find('\0');
  if (end == std::string_view::npos) return {std::string(Bytes), {}};
  return {std::string(Bytes.substr(0, end)), std::string(Bytes.substr(end + 1))};
}

void TWin32Host::SetTrayVisible(bool Visible)
{
  if (Visible == TrayVisible_) return;
  TrayVisible_ = Visible;
  // A failed add is not reported; an icon that stays after a removal is.
  if (Visible) TrayCall(NIM_ADD, NIF_MESSAGE | NIF_ICON | NIF_TIP);
  else if (TrayAdded_ && !TrayCall(NIM_DELETE, 0)) throw std::runtime_error(kTrayRemoveRefused);
}

void TWin32Host::SetTrayHint(const std::string& Hint)
{
  TrayHint_ = Hint;
  if (TrayVisible_) TrayCall(NIM_MODIFY, NIF_TIP);
}

void TWin32Host::ShowBalloon(const std::string& Title, const std::string& Text, TBalloonFlags Kind)
{
  if (!TrayVisible_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = AppWindow_;
  data.uID = kTrayIconId;
  data.uFlags = NIF_INFO;
  CopyField(data.szInfoTitle, Title);
  CopyField(data.szInfo, Text);
  data.uTimeout = kBalloonMSecs;
  switch (Kind) {
    case bfInfo: data.dwInfoFlags = NIIF_INFO; break;
    case bfWarning: data.dwInfoFlags = NIIF_WARNING; break;
    case bfError: data.dwInfoFlags = NIIF_ERROR; break;
    default: data.dwInfoFlags = NIIF_NONE; break;
  }
  ++BalloonsSent_;
  LastBalloonFlags_ = data.dwInfoFlags;
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

void TWin32Host::SetAutoStartChecked(bool EnabledChecked)
{
  AutoStartEnabled_ = EnabledChecked;
  CheckMenuRadioItem(StartMenu_, kIdMenuEnabled, kIdMenuDisabled, EnabledChecked ? kIdMenuEnabled : kIdMenuDisabled,
                     MF_BYCOMMAND);
}

void TWin32Host::SetUpdateOnNetworkChangeChecked(bool Checked)
{
  UpdateOnNetworkChange_ = Checked;
  CheckMenuItem(Menu_, kIdMenuUpdateOnNetworkChange, MF_BYCOMMAND | (Checked ? MF_CHECKED : MF_UNCHECKED));
}

void TWin32Host::SetUpdateIPv6Checked(bool Checked)
{
  UpdateIPv6_ = Checked;
  CheckMenuItem(Menu_, kIdMenuUpdateIPv6, MF_BYCOMMAND | (Checked ? MF_CHECKED : MF_UNCHECKED));
}

namespace {
// Runs on a thread of the system's pool: only a message to the window leaves it.
void CALLBACK AddressChanged(PVOID Context, PMIB_UNICASTIPADDRESS_ROW Row, MIB_NOTIFICATION_TYPE Type)
{
  // A new address: the machine is (back) on a network, perhaps with a new public address.
  if (Type != MibAddInstance || !Row) return;
  if (Row->Address.si_family != AF_INET || Row->Address.Ipv4.sin_addr.s_net == 127) return;
  PostMessageW(static_cast<HWND>(Context), kNetworkUpMessage, 0, 0);
}
}  // namespace

void TWin32Host::WatchNetworkChanges(bool Watch)
{
  if (Watch == WatchingNetwork_) return;
  WatchingNetwork_ = Watch;
  // Power messages reach the window anyway; address changes are asked for only while watched.
  if (Watch) {
    HANDLE handle = nullptr;
    if (NotifyUnicastIpAddressChange(AF_INET, AddressChanged, AppWindow_, FALSE, &handle) == NO_ERROR)
      AddressNotification_ = handle;
  } else if (AddressNotification_) {
    // Waits for a callback in progress, so none runs afterwards.
    CancelMibChangeNotify2(AddressNotification_);
    AddressNotification_ = nullptr;
  }
}

namespace {
// Runs on a thread of the system's pool: only a message to the window leaves it.
void CALLBACK IPv6AddressEvent(PVOID Context, PMIB_UNICASTIPADDRESS_ROW Row, MIB_NOTIFICATION_TYPE /*Type*/)
{
  // Added, removed or changed state (preferred, deprecated): the address to publish is looked up on the window's thread.
  if (Row && Row->Address.si_family != AF_INET6) return;
  PostMessageW(static_cast<HWND>(Context), kIPv6ChangeMessage, 0, 0);
}
}  // namespace

void TWin32Host::WatchIPv6Address(bool Watch)
{
  if (Watch == WatchingIPv6_) return;
  WatchingIPv6_ = Watch;
  if (Watch) {
    // What is published now is no change; only a different one later is.
    LastIPv6_ = PublishedIPv6_();
    HANDLE handle = nullptr;
    if (NotifyUnicastIpAddressChange(AF_INET6, IPv6AddressEvent, AppWindow_, FALSE, &handle) == NO_ERROR)
      IPv6Notification_ = handle;
  } else if (IPv6Notification_) {
    CancelMibChangeNotify2(IPv6Notification_);
    IPv6Notification_ = nullptr;
  }
}

void TWin32Host::IPv6MayHaveChanged()
{
  // A message already on its way when the watch ended finds nothing to do.
  if (!WatchingIPv6_) return;
  std::optional<std::string> now = PublishedIPv6_();
  if (!now || now == LastIPv6_) return;
  LastIPv6_ = std::move(now);
  Dispatch_.Raise(&IFormEvents::IPv6AddressChanged);
}

// ---- Boxes and application -------------------------------------------------------

namespace {
// Some Win32 implementations (Wine) end a Yes/No box on Esc or its close box; Windows
// keeps it open until a choice. The box's window is subclassed to do as Windows does.
thread_local HHOOK ChoiceHook = nullptr;
thread_local HWND ChoiceBox = nullptr;
thread_local WNDPROC ChoiceBoxProc = nullptr;

LRESULT CALLBACK ChoiceOnlyProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam)
{
  const bool dismissal = (Message == WM_COMMAND && LOWORD(WParam) == IDCANCEL) || Message == WM_CLOSE ||
                         (Message == WM_SYSCOMMAND && (WParam & 0xFFF0) == SC_CLOSE);
  if (dismissal) return 0;
  return CallWindowProcW(ChoiceBoxProc, Window, Message, WParam, LParam);
}

LRESULT CALLBACK WatchForChoiceBox(int Code, WPARAM WParam, LPARAM LParam)
{
  if (Code == HCBT_ACTIVATE && !ChoiceBox) {
    const HWND window = reinterpret_cast<HWND>(WParam);
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    if (std::wstring_view(name) == L"#32770") {
      ChoiceBox = window;
      ChoiceBoxProc = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ChoiceOnlyProc)));
    }
  }
  return CallNextHookEx(ChoiceHook, Code, WParam, LParam);
}
}  // namespace

TModalResult TWin32Host::Confirm(const std::string& Text, TConfirmKind Kind)
{
  const TOpenBox open(Dispatch_);
  const HWND owner = IsWindowVisible(FormWindow_) ? FormWindow_ : AppWindow_;
  const bool yesNo = Kind == TConfirmKind::YesNo;
  if (yesNo) {
    ChoiceBox = nullptr;
    ChoiceHook = SetWindowsHookExW(WH_CBT, &WatchForChoiceBox, nullptr, GetCurrentThreadId());
  }
  const int answer = MessageBoxW(owner, Widen(Text).c_str(), L"Confirm", (yesNo ? MB_YESNO : MB_OKCANCEL) | MB_ICONQUESTION);
  if (yesNo) {
    if (ChoiceHook) UnhookWindowsHookEx(ChoiceHook);
    ChoiceHook = nullptr;
    ChoiceBox = nullptr;
  }
  switch (answer) {
    case IDOK: return TModalResult::Ok;
    case IDCANCEL: return TModalResult::Cancel;
    case IDYES: return TModalResult::Yes;
    case IDNO: return TModalResult::No;
    default: return TModalResult::None;
  }
}

void TWin32Host::ShowError(const std::string& Text)
{
  const TOpenBox open(Dispatch_);
  const HWND owner = IsWindowVisible(FormWindow_) ? FormWindow_ : AppWindow_;
  MessageBoxW(owner, Widen(Text).c_str(), Widen(kApplicationTitle).c_str(), MB_OK | MB_ICONERROR);
}

void TWin32Host::Terminate() { PostQuitMessage(0); }

void TWin32Host::StartWorker(std::function<void()> Work) { StartDetachedWorker(std::move(Work)); }

TTimeStamp TWin32Host::Now() { return NowAsTimeStamp(); }

std::string TWin32Host::ExecutablePath() const { return ExecutablePathAtStart(); }

bool TWin32Host::OpenDocument(const std::string& Path)
{
  // Values above 32 mean the viewer was started; the smaller ones are error codes.
  const auto started = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", Widen(Path).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return started > 32;
}

}  // namespace platform::win32

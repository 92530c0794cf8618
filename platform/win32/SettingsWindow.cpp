// The Win32 settings window: its controls placed by role, their layout at the display's
// DPI, the view the form reads and sets, its place on the screen, showing and hiding.
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/FormDesign.h"
#include "platform/SingleLineText.h"
#include "platform/WindowPlace.h"
#include "platform/win32/Win32Host.h"
#include "support/WinText.h"

namespace platform::win32 {

namespace {
constexpr int kFontHeight = -11;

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

// The status line starts where the designed client area ends, as wide as the edits, with the same margin below.
constexpr int kStatusLeft = 8;
constexpr int kStatusTop = kSettingsClientHeight;
constexpr int kStatusWidth = 222;
constexpr int kStatusMargin = 8;

// The DPI of the primary display, as the window is loaded there.
UINT SystemDpi()
{
  const HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

std::wstring WideWindowText(HWND Window)
{
  const int length = GetWindowTextLengthW(Window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(Window, text.data(), length + 1)));
  return text;
}

std::string WindowText(HWND Window) { return Narrow(WideWindowText(Window)); }

// Width and height by unsigned difference: right and left of a window at the edge of the int range may have wrapped.
TScreenRect ScreenRect(const RECT& Rect)
{
  return {.Left = Rect.left,
          .Top = Rect.top,
          .Width = static_cast<int>(static_cast<uint32_t>(Rect.right) - static_cast<uint32_t>(Rect.left)),
          .Height = static_cast<int>(static_cast<uint32_t>(Rect.bottom) - static_cast<uint32_t>(Rect.top))};
}

BOOL CALLBACK AddWorkArea(HMONITOR Monitor, HDC /*Dc*/, LPRECT /*Rect*/, LPARAM Areas)
{
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(Monitor, &info))
    reinterpret_cast<std::vector<TScreenRect>*>(Areas)->push_back(ScreenRect(info.rcWork));
  return TRUE;
}

// The work areas of the monitors there are now.
std::vector<TScreenRect> WorkAreas()
{
  std::vector<TScreenRect> areas;
  EnumDisplayMonitors(nullptr, nullptr, AddWorkArea, reinterpret_cast<LPARAM>(&areas));
  return areas;
}

// Holds an edit to the single-line rule after a paste or a typed key; the caret stays with its text.
void KeepEditOneLine(HWND Edit)
{
  std::wstring text = WideWindowText(Edit);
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

void TWin32Host::CreateSettingsWindow()
{
  Dpi_ = SystemDpi();
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_TOOLWINDOW | WS_EX_CONTROLPARENT;
  RECT frame{0, 0, Scale(kSettingsClientWidth), Scale(kSettingsClientHeight)};
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  // Owned by the hidden window: never a taskbar button of its own; the system picks the position.
  FormWindow_ = CreateWindowExW(exStyle, kFormWindowClass, Widen(kApplicationTitle).c_str(), style, CW_USEDEFAULT,
                                CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top, AppWindow_, nullptr,
                                Instance_, this);
  if (!FormWindow_) throw std::runtime_error("Error creating window");
  RECT place{};
  GetWindowRect(FormWindow_, &place);
  DefaultPlace_ = {place.left, place.top};
  CreateControls();
}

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
  // Plain text: an "&" in a reply is no access key. Hidden while there is none.
  if (!CreateWindowExW(0, L"STATIC", L"", WS_CHILD | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, FormWindow_,
                       reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kIdStatus)), Instance_, nullptr))
    throw std::runtime_error("Error creating window");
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
  SendMessageW(Control(kIdStatus), WM_SETFONT, reinterpret_cast<WPARAM>(Font_), TRUE);
  PlaceStatus();
  if (old) DeleteObject(old);
}

int TWin32Host::StatusHeight() const
{
  if (StatusText_.empty()) return 0;
  const std::wstring text = Widen(StatusText_);
  RECT bounds{0, 0, Scale(kStatusWidth), 0};
  const HDC dc = GetDC(FormWindow_);
  const HGDIOBJ old = SelectObject(dc, Font_);
  // Measured as the static control draws it: words wrap at its width, tabs expand, no prefix.
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &bounds,
            DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(FormWindow_, dc);
  return bounds.bottom - bounds.top;
}

void TWin32Host::PlaceStatus()
{
  const HWND status = Control(kIdStatus);
  const int height = StatusHeight();
  MoveWindow(status, Scale(kStatusLeft), Scale(kStatusTop), Scale(kStatusWidth), height, TRUE);
  ShowWindow(status, height > 0 ? SW_SHOWNA : SW_HIDE);
}

void TWin32Host::FitToStatus()
{
  const int height = StatusHeight();
  const int client = Scale(kSettingsClientHeight) + (height > 0 ? height + Scale(kStatusMargin) : 0);
  RECT window{}, area{};
  GetWindowRect(FormWindow_, &window);
  GetClientRect(FormWindow_, &area);
  // The frame as it is at this DPI: the window's height less its client area's.
  const int frame = (window.bottom - window.top) - (area.bottom - area.top);
  SetWindowPos(FormWindow_, nullptr, 0, 0, window.right - window.left, frame + client,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWin32Host::SetStatusText(const std::string& Text)
{
  if (Text == StatusText_) return;
  StatusText_ = Text;
  SetWindowTextW(Control(kIdStatus), Widen(Text).c_str());
  PlaceStatus();
  FitToStatus();
}

void TWin32Host::DpiChanged(UINT Dpi, const RECT& Suggested)
{
  Dpi_ = Dpi;
  LayOut();
  SetWindowPos(FormWindow_, nullptr, Suggested.left, Suggested.top, Suggested.right - Suggested.left,
               Suggested.bottom - Suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  // The system scales the window as a whole; the status line's text does not scale exactly with it.
  if (!StatusText_.empty()) FitToStatus();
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
        // The edit by its id, never the handle in LPARAM: anyone may post this message.
        if (LOWORD(WParam) == kIdDomain || LOWORD(WParam) == kIdToken) KeepEditOneLine(Control(LOWORD(WParam)));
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
    case WM_ENDSESSION:
      return FormSessionMessage(Message, WParam);
    default: break;
  }
  return DefWindowProcW(FormWindow_, Message, WParam, LParam);
}

// ---- Place on the screen, showing and hiding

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

void TWin32Host::KeepOnScreen()
{
  RECT window{};
  GetWindowRect(FormWindow_, &window);
  // A stored place from a monitor that is gone, or far off, would open the window out of reach.
  if (!PlaceIsOnScreen(ScreenRect(window), WorkAreas()))
    SetWindowPos(FormWindow_, nullptr, DefaultPlace_.x, DefaultPlace_.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWin32Host::Show()
{
  if (!Visible()) {
    Dispatch_.BeforeShow();
    KeepOnScreen();
  }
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

// ---- What the controls show

void TWin32Host::AddIntervalItem(const std::string& Text)
{
  SendMessageW(Control(kIdInterval), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(Text).c_str()));
}

void TWin32Host::SetSettingsView(const TSettingsView& View)
{
  SetWindowTextW(Control(kIdDomain), Widen(View.Domain).c_str());
  SetWindowTextW(Control(kIdToken), Widen(View.Token).c_str());
  SendMessageW(Control(kIdNotification), BM_SETCHECK, View.Notification ? BST_CHECKED : BST_UNCHECKED, 0);
  const HWND list = Control(kIdInterval);
  const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
  // An index past the items clears the selection, as -1 does.
  const bool inList = View.IntervalIndex >= 0 && View.IntervalIndex < count;
  SendMessageW(list, CB_SETCURSEL, inList ? static_cast<WPARAM>(View.IntervalIndex) : static_cast<WPARAM>(-1), 0);
}

TSettingsView TWin32Host::SettingsView() const
{
  const LRESULT index = SendMessageW(Control(kIdInterval), CB_GETCURSEL, 0, 0);
  return {.Domain = WindowText(Control(kIdDomain)),
          .Token = WindowText(Control(kIdToken)),
          .Notification = SendMessageW(Control(kIdNotification), BM_GETCHECK, 0, 0) == BST_CHECKED,
          .IntervalIndex = index == CB_ERR ? -1 : static_cast<int>(index)};
}

std::string TWin32Host::IntervalText() const
{
  const HWND list = Control(kIdInterval);
  const LRESULT index = SendMessageW(list, CB_GETCURSEL, 0, 0);
  if (index == CB_ERR) return {};
  const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length == CB_ERR) return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  return Narrow(text);
}

}  // namespace platform::win32

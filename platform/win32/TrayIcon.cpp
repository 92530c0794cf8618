// The Win32 tray icon: what the shell is given (icon, badge, tooltip, balloons), in one
// NOTIFYICONDATAW filled in one place, and the picture that checks from outside read back.
#include "platform/win32/TrayIcon.h"

#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "platform/FormDesign.h"
#include "platform/TrayTip.h"
#include "platform/win32/Win32Host.h"
#include "support/WinText.h"

namespace platform::win32 {

namespace {
// Copies Text into a fixed field, cut to the field's size in UTF-16 units.
template <size_t N>
void CopyField(wchar_t (&Field)[N], const std::string& Text)
{
  const std::wstring wide = Widen(Text);
  const size_t n = std::min(wide.size(), N - 1);
  wide.copy(Field, n);
  Field[n] = L'\0';
}

DWORD BalloonIconFlags(TBalloonFlags Kind)
{
  switch (Kind) {
    case bfInfo: return NIIF_INFO;
    case bfWarning: return NIIF_WARNING;
    case bfError: return NIIF_ERROR;
    default: return NIIF_NONE;
  }
}

// Each item of Menu on its own line, a submenu's items after it one step further in.
void AddMenuLines(HMENU Menu, const std::string& Indent, std::string& Out)
{
  for (int i = 0; i < GetMenuItemCount(Menu); ++i) {
    wchar_t caption[128] = {};
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING | MIIM_SUBMENU;
    item.dwTypeData = caption;
    item.cch = static_cast<UINT>(std::size(caption));
    if (!GetMenuItemInfoW(Menu, static_cast<UINT>(i), TRUE, &item)) continue;
    if (item.fType & MFT_SEPARATOR) {
      Out += Indent + "-\n";
      continue;
    }
    Out += Indent + ((item.fState & MFS_CHECKED) ? "[x] " : "[ ] ") + Narrow(caption) + "\n";
    if (item.hSubMenu) AddMenuLines(item.hSubMenu, Indent + "  ", Out);
  }
}
}  // namespace

NOTIFYICONDATAW TWin32Host::TrayData(UINT Flags) const
{
  // Identified by window and id, never by GUID.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = AppWindow_;
  data.uID = kTrayIconId;
  data.uFlags = Flags;
  data.uCallbackMessage = kTrayCallbackMessage;
  const HICON large = Badge_ == TTrayBadge::Warning ? WarningIcon_ : Badge_ == TTrayBadge::SetUp ? SetUpIcon_ : Icon_;
  const HICON small = Badge_ == TTrayBadge::Warning ? WarningSmallIcon_
                      : Badge_ == TTrayBadge::SetUp ? SetUpSmallIcon_
                                                    : SmallIcon_;
  data.hIcon = small ? small : large;
  // The shell shows at most the field's size less its NUL: whole lines, the last one cut between words.
  CopyField(data.szTip, FitTrayTip(TrayHint_, std::size(data.szTip) - 1));
  return data;
}

bool TWin32Host::TrayCall(DWORD Operation, UINT Flags)
{
  NOTIFYICONDATAW data = TrayData(Flags);
  const bool ok = Shell_NotifyIconW(Operation, &data) != FALSE;
  if (Operation == NIM_ADD) TrayAdded_ = ok;
  if (Operation == NIM_DELETE && ok) TrayAdded_ = false;
  if (ok && (Flags & NIF_ICON)) TrayIcon_ = data.hIcon;
  if (!TrayAdded_) TrayIcon_ = nullptr;
  return ok;
}

void TWin32Host::TrayAreaRestarted()
{
  // A restarted shell has forgotten the icon.
  TrayAdded_ = false;
  if (TrayVisible_) TrayCall(NIM_ADD, NIF_MESSAGE | NIF_ICON | NIF_TIP);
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

void TWin32Host::SetTrayBadge(TTrayBadge Badge)
{
  if (Badge == Badge_) return;
  Badge_ = Badge;
  if (TrayVisible_) TrayCall(NIM_MODIFY, NIF_ICON);
}

void TWin32Host::ShowBalloon(const std::string& Title, const std::string& Text, TBalloonFlags Kind)
{
  if (!TrayVisible_) return;
  NOTIFYICONDATAW data = TrayData(NIF_INFO);
  CopyField(data.szInfoTitle, Title);
  CopyField(data.szInfo, Text);
  data.uTimeout = kBalloonMSecs;
  data.dwInfoFlags = BalloonIconFlags(Kind);
  ++BalloonsSent_;
  LastBalloonFlags_ = data.dwInfoFlags;
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

namespace {
// The asker is another program, which may answer each description slowly, or post many asks:
// each answer holds the main loop at most this long, and the next one waits for the pause after it.
constexpr UINT kDescribeWaitMSecs = 250;
constexpr UINT kDescribePauseMSecs = 500;
}  // namespace

void TWin32Host::TrayDescriptionAsked(HWND To)
{
  if (!To || !IsWindow(To)) return;
  // Asks that queue up during an answer or the pause cost nothing: only the last one is kept.
  DescribeTo_ = To;
  const uint64_t now = GetTickCount64();
  if (Describing_ || now < NextDescribe_) {
    const uint64_t wait = Describing_ ? kDescribePauseMSecs : NextDescribe_ - now;
    SetTimer(AppWindow_, kDescribeTimerId, static_cast<UINT>(wait), nullptr);
    return;
  }
  DescribeTray();
}

void TWin32Host::DescribeTray()
{
  const HWND to = std::exchange(DescribeTo_, nullptr);
  if (!to || !IsWindow(to)) return;
  // The tooltip as the shell was given it, cut to its limit.
  const std::string tip = Narrow(TrayData(NIF_TIP).szTip);
  const std::string bytes = TrayPictureBytes(
      {.Tip = tip, .Pixels = IconPixels(TrayIcon_, GetSystemMetrics(SM_CXSMICON)), .Menu = MenuPicture(Menu_)});
  COPYDATASTRUCT data{kTrayPictureData, static_cast<DWORD>(bytes.size()), const_cast<char*>(bytes.data())};
  // While it waits this thread serves sent messages, a new ask among them.
  Describing_ = true;
  DWORD_PTR reply = 0;
  SendMessageTimeoutW(to, WM_COPYDATA, reinterpret_cast<WPARAM>(AppWindow_), reinterpret_cast<LPARAM>(&data),
                      SMTO_ABORTIFHUNG, kDescribeWaitMSecs, &reply);
  Describing_ = false;
  NextDescribe_ = GetTickCount64() + kDescribePauseMSecs;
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

std::string MenuPicture(HMENU Menu)
{
  std::string lines;
  if (Menu) AddMenuLines(Menu, "", lines);
  return lines;
}

std::string TrayPictureBytes(const TTrayPicture& Picture)
{
  return Picture.Tip + '\0' + Picture.Menu + '\0' + Picture.Pixels;
}

TTrayPicture TrayPictureFromBytes(std::string_view Bytes)
{
  TTrayPicture picture;
  const size_t tipEnd = Bytes.find('\0');
  picture.Tip = std::string(Bytes.substr(0, tipEnd));
  if (tipEnd == std::string_view::npos) return picture;
  const size_t menuEnd = Bytes.find('\0', tipEnd + 1);
  picture.Menu = std::string(Bytes.substr(tipEnd + 1, menuEnd - tipEnd - 1));
  if (menuEnd != std::string_view::npos) picture.Pixels = std::string(Bytes.substr(menuEnd + 1));
  return picture;
}

}  // namespace platform::win32

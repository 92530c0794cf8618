// The Win32 tray icon's pop-up menu: built from the form's design, its check marks by role, and its commands.
#include <windows.h>

#include <string>

#include "platform/FormDesign.h"
#include "platform/win32/Win32Host.h"
#include "support/WinText.h"

namespace platform::win32 {

namespace {
// The command a menu item sends; 0 for the submenu and the separator.
constexpr UINT MenuId(TMenuRole Role)
{
  switch (Role) {
    case TMenuRole::Settings: return kIdMenuSettings;
    case TMenuRole::Enabled: return kIdMenuEnabled;
    case TMenuRole::Disabled: return kIdMenuDisabled;
    case TMenuRole::UpdateIPv6: return kIdMenuUpdateIPv6;
    case TMenuRole::UpdateOnNetworkChange: return kIdMenuUpdateOnNetworkChange;
    case TMenuRole::RetryFailedUpdates: return kIdMenuRetryFailedUpdates;
    case TMenuRole::ForceUpdate: return kIdMenuForceUpdate;
    case TMenuRole::OpenLog: return kIdMenuOpenLog;
    case TMenuRole::Quit: return kIdMenuQuit;
    case TMenuRole::AutoStart:
    case TMenuRole::Separator: break;
  }
  return 0;
}

// CheckMenuRadioItem checks one of a range of neighbouring ids and unchecks the rest.
static_assert(MenuId(TMenuRole::Disabled) == MenuId(TMenuRole::Enabled) + 1);
}  // namespace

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
  ApplyMenuChecks();
}

void TWin32Host::ApplyMenuChecks()
{
  for (const TMenuItemDesign& item : kTrayMenu) {
    const HMENU in = item.InSubmenu ? StartMenu_ : Menu_;
    const bool checked = Checks_.Checked(item.Role);
    if (item.Kind == TMenuKind::Check)
      CheckMenuItem(in, MenuId(item.Role), MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
    if (item.Kind == TMenuKind::Radio && checked)
      CheckMenuRadioItem(in, MenuId(TMenuRole::Enabled), MenuId(TMenuRole::Disabled), MenuId(item.Role),
                         MF_BYCOMMAND);
  }
}

void TWin32Host::SetMenuChecked(TMenuRole Role, bool Checked)
{
  Checks_.Set(Role, Checked);
  ApplyMenuChecks();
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
      // Like a second start's request, a click waits while a box is open.
      Dispatch_.Request(item.Click);
      return;
    }
  }
}

}  // namespace platform::win32

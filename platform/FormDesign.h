#pragma once
// The settings window's controls and the tray icon's menu as designed, read by
// every backend; where a control sits and how large it is stays the backend's own.
// Texts are UTF-8; "&" marks the access key.
#include "platform/Platform.h"

namespace platform {

// The designed client size at 96 DPI.
inline constexpr int kSettingsClientWidth = 238;
inline constexpr int kSettingsClientHeight = 134;

// How long a balloon or desktop notification stays.
inline constexpr int kBalloonMSecs = 10'000;

enum class TControlRole { Save, Domain, Token, Notification, Interval, Cancel };

struct TControlDesign {
  TControlRole Role;
  const char* AccessibleName = nullptr;  // what a screen reader says the control is
  const char* Caption = nullptr;
  const char* Hint = nullptr;  // the grey text while empty
  void (IFormEvents::*Click)() = nullptr;  // a button's handler
  bool Default = false;  // Enter presses it
  bool Cancel = false;  // Esc presses it
  bool Masked = false;  // shows no characters
};

// In tab order.
inline constexpr TControlDesign kSettingsControls[] = {
    {.Role = TControlRole::Save,
     .AccessibleName = "Save",
     .Caption = "&Save",
     .Click = &IFormEvents::SaveBtnClick,
     .Default = true},
    {.Role = TControlRole::Domain, .AccessibleName = "Domain", .Hint = "Domain"},
    {.Role = TControlRole::Token, .AccessibleName = "Token", .Hint = "Token", .Masked = true},
    {.Role = TControlRole::Notification, .AccessibleName = "Update notification", .Caption = "Update notification"},
    {.Role = TControlRole::Interval, .AccessibleName = "Update interval", .Hint = "Update interval"},
    {.Role = TControlRole::Cancel,
     .AccessibleName = "Cancel",
     .Caption = "&Cancel",
     .Click = &IFormEvents::CancelBtnClick,
     .Cancel = true},
};

constexpr TControlRole DefaultControl()
{
  for (const TControlDesign& control : kSettingsControls)
    if (control.Default) return control.Role;
  return kSettingsControls[0].Role;
}

constexpr TControlRole CancelControl()
{
  for (const TControlDesign& control : kSettingsControls)
    if (control.Cancel) return control.Role;
  return kSettingsControls[0].Role;
}

// The desktop a backend serves, for the texts that name it.
enum class TDesktop { Windows, Linux };

enum class TMenuKind {
  Command,
  Submenu,  // the items marked InSubmenu that follow it
  Radio,  // one of the submenu's pair, exactly one checked
  Check,
  Separator,
};

struct TMenuItemDesign {
  TMenuRole Role;
  TMenuKind Kind = TMenuKind::Command;
  const char* Caption = nullptr;
  const char* LinuxCaption = nullptr;  // where Linux names it otherwise
  void (IFormEvents::*Click)() = nullptr;
  bool InSubmenu = false;
  bool Default = false;  // the menu's default item, shown in bold
};

// Top to bottom.
inline constexpr TMenuItemDesign kTrayMenu[] = {
    {.Role = TMenuRole::Settings, .Caption = "&Settings", .Click = &IFormEvents::SettingsClick, .Default = true},
    {.Role = TMenuRole::AutoStart,
     .Kind = TMenuKind::Submenu,
     .Caption = "Start with &Windows",
     .LinuxCaption = "Start at &login"},
    {.Role = TMenuRole::Enabled,
     .Kind = TMenuKind::Radio,
     .Caption = "&Enabled",
     .Click = &IFormEvents::EnabledClick,
     .InSubmenu = true},
    {.Role = TMenuRole::Disabled,
     .Kind = TMenuKind::Radio,
     .Caption = "&Disabled",
     .Click = &IFormEvents::DisabledClick,
     .InSubmenu = true},
    {.Role = TMenuRole::UpdateIPv6,
     .Kind = TMenuKind::Check,
     .Caption = "Also update the IPv6 &address",
     .Click = &IFormEvents::UpdateIPv6Click},
    {.Role = TMenuRole::UpdateOnNetworkChange,
     .Kind = TMenuKind::Check,
     .Caption = "&Update at start, after wake-up or reconnect",
     .Click = &IFormEvents::UpdateOnNetworkChangeClick},
    {.Role = TMenuRole::RetryFailedUpdates,
     .Kind = TMenuKind::Check,
     .Caption = "&Retry failed updates sooner",
     .Click = &IFormEvents::RetryFailedUpdatesClick},
    {.Role = TMenuRole::ForceUpdate, .Caption = "&Force update", .Click = &IFormEvents::ForceupdateClick},
    {.Role = TMenuRole::OpenLog, .Caption = "&Open log", .Click = &IFormEvents::OpenLogClick},
    {.Role = TMenuRole::Separator, .Kind = TMenuKind::Separator},
    {.Role = TMenuRole::Quit, .Caption = "&Quit", .Click = &IFormEvents::QuitClick},
};

// The menu's check marks as the form last set them.
struct TMenuChecks {
  bool AutoStart = false;  // Enabled checked, else Disabled
  bool UpdateIPv6 = false;
  bool UpdateOnNetworkChange = false;
  bool RetryFailedUpdates = false;
  // Sets the mark of the item with this role; Disabled is the other side of Enabled.
  constexpr void Set(TMenuRole Role, bool Checked)
  {
    switch (Role) {
      case TMenuRole::Enabled: AutoStart = Checked; break;
      case TMenuRole::Disabled: AutoStart = !Checked; break;
      case TMenuRole::UpdateIPv6: UpdateIPv6 = Checked; break;
      case TMenuRole::UpdateOnNetworkChange: UpdateOnNetworkChange = Checked; break;
      case TMenuRole::RetryFailedUpdates: RetryFailedUpdates = Checked; break;
      default: break;
    }
  }
  // The mark of the item with this role; false for an item that has none.
  constexpr bool Checked(TMenuRole Role) const
  {
    switch (Role) {
      case TMenuRole::Enabled: return AutoStart;
      case TMenuRole::Disabled: return !AutoStart;
      case TMenuRole::UpdateIPv6: return UpdateIPv6;
      case TMenuRole::UpdateOnNetworkChange: return UpdateOnNetworkChange;
      case TMenuRole::RetryFailedUpdates: return RetryFailedUpdates;
      default: return false;
    }
  }
  friend bool operator==(const TMenuChecks&, const TMenuChecks&) = default;
};

constexpr const char* MenuCaption(const TMenuItemDesign& Item, TDesktop Desktop)
{
  return Desktop == TDesktop::Linux && Item.LinuxCaption ? Item.LinuxCaption : Item.Caption;
}

}  // namespace platform

#pragma once
// Window classes, private messages, data tags and command ids of the Win32 backend,
// shared by its rooms and by the drivers of its tests.
#include <windows.h>

namespace platform::win32 {

inline constexpr wchar_t kAppWindowClass[] = L"TTavikApplication";
inline constexpr wchar_t kFormWindowClass[] = L"TTavikMainForm";
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;
inline constexpr UINT kPostedCallMessage = WM_APP + 2;
inline constexpr UINT kNetworkUpMessage = WM_APP + 3;
// Asks for the tray icon as the shell was last given it, for checks from outside: the
// answer is a WM_COPYDATA to the window in WPARAM, marked kTrayPictureData (see TTrayPicture).
// One answer a pause at most: of the asks that come within it, the last is answered at its end.
inline constexpr UINT kDescribeTrayMessage = WM_APP + 4;
// An IPv6 address of this machine came, went or changed state; sent only while the address is watched.
inline constexpr UINT kIPv6ChangeMessage = WM_APP + 5;

inline constexpr ULONG_PTR kTrayPictureData = 0x54726179;  // "Tray"
// A second start's request: a WM_COPYDATA to the hidden window so marked, holding
// InstanceRequestText; the reply is TRUE when it was taken. Longer ones are no request.
inline constexpr ULONG_PTR kInstanceRequestData = 0x54617652;  // "TavR"
inline constexpr DWORD kMaxInstanceRequestBytes = 300;
inline constexpr UINT kTrayIconId = 1;
inline constexpr UINT kTimerId = 1;
inline constexpr UINT kNetworkTimerId = 2;
inline constexpr UINT kDescribeTimerId = 3;  // the end of the pause between tray descriptions
enum : UINT {
  kIdSave = IDOK,  // IsDialogMessage sends IDOK for Enter and IDCANCEL for Esc
  kIdCancel = IDCANCEL,
  kIdDomain = 101,
  kIdToken,
  kIdNotification,
  kIdInterval,
  kIdStatus,  // the status line below the controls
  kIdLabel = 0xFFFF,  // the hidden names of caption-less controls
  kIdMenuSettings = 201,
  kIdMenuEnabled,
  kIdMenuDisabled,
  kIdMenuForceUpdate,
  kIdMenuQuit,
  kIdMenuUpdateOnNetworkChange,
  kIdMenuOpenLog,
  kIdMenuUpdateIPv6,
  kIdMenuRetryFailedUpdates,
};

}  // namespace platform::win32

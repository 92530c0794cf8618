// The Win32 modal boxes: confirmations that close only as Windows closes them, errors,
// and the lookup of the box this thread shows.
#include "platform/win32/MessageBoxes.h"

#include <string_view>

#include "platform/AppTitle.h"
#include "platform/win32/Win32Host.h"
#include "support/WinText.h"

namespace platform::win32 {

namespace {
bool IsDialogClass(HWND Window)
{
  // A longer class name is cut to 15 characters, so it can't match by accident; if the call fails,
  // the buffer stays empty and the answer is false.
  wchar_t name[16] = {};
  GetClassNameW(Window, name, 16);
  return std::wstring_view(name) == L"#32770";
}

// Some Win32 implementations (Wine) end a Yes/No box on Esc or its close box; Windows
// keeps it open until a choice. The box's window is subclassed to do as Windows does.
thread_local HHOOK ChoiceHook = nullptr;
thread_local HWND ChoiceBox = nullptr;
thread_local WNDPROC ChoiceBoxProc = nullptr;

LRESULT CALLBACK ChoiceOnlyProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam)
{
  // The system uses the low four bits of a WM_SYSCOMMAND's WParam itself, so they are masked off:
  // 0xF063 still counts as SC_CLOSE (0xF060).
  const bool dismissal = (Message == WM_COMMAND && LOWORD(WParam) == IDCANCEL) || Message == WM_CLOSE ||
                         (Message == WM_SYSCOMMAND && (WParam & 0xFFF0) == SC_CLOSE);
  if (dismissal) return 0;
  return CallWindowProcW(ChoiceBoxProc, Window, Message, WParam, LParam);
}

LRESULT CALLBACK WatchForChoiceBox(int Code, WPARAM WParam, LPARAM LParam)
{
  // Only the first dialog activated is subclassed. Without the null test, a later activation of
  // the same box would store ChoiceOnlyProc as its own predecessor, and the next message passed on
  // would recurse without end.
  if (Code == HCBT_ACTIVATE && !ChoiceBox) {
    const HWND window = reinterpret_cast<HWND>(WParam);
    if (IsDialogClass(window)) {
      ChoiceBox = window;
      ChoiceBoxProc = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ChoiceOnlyProc)));
    }
  }
  return CallNextHookEx(ChoiceHook, Code, WParam, LParam);
}
}  // namespace

HWND OpenMessageBox()
{
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND Window, LPARAM Found) -> BOOL {
        // TRUE goes on to the thread's next window; FALSE below ends the search at the first
        // match.
        if (!IsDialogClass(Window) || !IsWindowVisible(Window)) return TRUE;
        *reinterpret_cast<HWND*>(Found) = Window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

TModalResult ConfirmBox(HWND Owner, const std::string& Text, TConfirmKind Kind)
{
  const bool yesNo = Kind == TConfirmKind::YesNo;
  if (yesNo) {
    ChoiceBox = nullptr;
    // The hook must be in place before MessageBoxW, which creates the box and returns only once it
    // is answered. If the hook is refused, the box is still shown, just without the subclass.
    ChoiceHook = SetWindowsHookExW(WH_CBT, &WatchForChoiceBox, nullptr, GetCurrentThreadId());
  }
  const int answer =
      MessageBoxW(Owner, Widen(Text).c_str(), L"Confirm", (yesNo ? MB_YESNO : MB_OKCANCEL) | MB_ICONQUESTION);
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
    // MessageBoxW returns 0 when it could not show the box, which ends up here as None.
    default: return TModalResult::None;
  }
}

void ErrorBox(HWND Owner, const std::string& Text)
{
  MessageBoxW(Owner, Widen(Text).c_str(), Widen(kApplicationTitle).c_str(), MB_OK | MB_ICONERROR);
}

TModalResult TWin32Host::Confirm(const std::string& Text, TConfirmKind Kind)
{
  // A named object, so it lasts until ConfirmBox has returned its answer.
  const TOpenBox open(Dispatch_);
  return ConfirmBox(BoxOwner(), Text, Kind);
}

void TWin32Host::ShowError(const std::string& Text)
{
  const TOpenBox open(Dispatch_);
  ErrorBox(BoxOwner(), Text);
}

}  // namespace platform::win32

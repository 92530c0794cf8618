// A second start on Windows: the running copy's hidden window found, and the request sent to it.
#include "platform/win32/RunningCopy.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/Win32Host.h"

namespace platform::win32 {

namespace {
// A copy still starting holds the guard a moment before its window exists.
constexpr int kFindAttempts = 50;
constexpr DWORD kFindPauseMSecs = 100;
// The running copy only queues the request: a copy that takes longer is hung.
constexpr UINT kSendMSecs = 5000;

struct TCloseHandle {
  void operator()(HANDLE Handle) const { CloseHandle(Handle); }
};
using THandle = std::unique_ptr<void, TCloseHandle>;

// The user a process runs as; empty when it cannot be read.
std::vector<BYTE> ProcessUser(HANDLE Process)
{
  HANDLE token = nullptr;
  if (!OpenProcessToken(Process, TOKEN_QUERY, &token)) return {};
  const THandle owned(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size)) return {};
  return user;
}

bool SameUser(DWORD ProcessId)
{
  const THandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ProcessId));
  if (!process) return false;
  const std::vector<BYTE> theirs = ProcessUser(process.get());
  const std::vector<BYTE> ours = ProcessUser(GetCurrentProcess());
  if (theirs.empty() || ours.empty()) return false;
  return EqualSid(reinterpret_cast<const TOKEN_USER*>(theirs.data())->User.Sid,
                  reinterpret_cast<const TOKEN_USER*>(ours.data())->User.Sid) != FALSE;
}
}  // namespace

HWND FindRunningCopy()
{
  // Top-level windows of this thread's desktop only, so never another session's.
  for (HWND window = FindWindowExW(nullptr, nullptr, kAppWindowClass, nullptr); window;
       window = FindWindowExW(nullptr, window, kAppWindowClass, nullptr)) {
    DWORD owner = 0;
    if (GetWindowThreadProcessId(window, &owner) && SameUser(owner)) return window;
  }
  return nullptr;
}

bool SendToRunningCopy(const TInstanceRequest& Request)
{
  HWND window = FindRunningCopy();
  for (int attempt = 1; !window && attempt < kFindAttempts; ++attempt) {
    Sleep(kFindPauseMSecs);
    window = FindRunningCopy();
  }
  if (!window) return false;
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // This start came from the user: the running copy may bring its window forward instead.
  AllowSetForegroundWindow(owner);
  const std::string text = InstanceRequestText(Request);
  COPYDATASTRUCT data{kInstanceRequestData, static_cast<DWORD>(text.size()), const_cast<char*>(text.data())};
  DWORD_PTR taken = FALSE;
  return SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, kSendMSecs,
                             &taken) &&
         taken == TRUE;
}

}  // namespace platform::win32

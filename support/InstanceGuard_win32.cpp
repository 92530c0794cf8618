// One running copy per session on Windows: a named mutex held while the process runs.
#include "support/InstanceGuard.h"

#include <windows.h>

#include "support/WinText.h"

TInstanceGuard AcquireInstanceGuard(const char* Name)
{
  TInstanceGuard guard;
  const std::wstring name = Widen(Name);
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  // Read at once: any later call may overwrite the code.
  const DWORD error = GetLastError();
  if (!mutex) {
    guard.ErrorCode = error;
    return guard;
  }
  // The handle is never closed: the name stays taken until the process ends.
  guard.State = error == ERROR_ALREADY_EXISTS ? TGuardState::AlreadyRunning : TGuardState::Acquired;
  return guard;
}

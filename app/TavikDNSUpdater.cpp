#include <clocale>
#include <cstdio>

#include "support/InstanceGuard.h"

int main()
{
  const TInstanceGuard guard = AcquireInstanceGuard(kInstanceGuardName);
  if (guard.State == TGuardState::AlreadyRunning) return 0;
  if (guard.State == TGuardState::Failed) {
    std::fprintf(stderr, "CreateMutex error: %u\n", guard.ErrorCode);
    return 1;
  }
  return 0;
}

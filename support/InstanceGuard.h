#pragma once
#include <cstdint>

enum class TGuardState { Acquired, AlreadyRunning, Failed };

struct TInstanceGuard {
  TGuardState State = TGuardState::Failed;
  uint32_t ErrorCode = 0;  // the system's error code when Failed
};

inline constexpr char kInstanceGuardName[] = "TavikDNSUpdaterMutex";

// Takes the per-session single-instance guard. It is held until the process
// ends and never released by hand.
TInstanceGuard AcquireInstanceGuard(const char* Name);

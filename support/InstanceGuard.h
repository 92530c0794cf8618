#pragma once
// One running copy per session: the guard a start takes or finds taken.
#include <cstdint>
#include <string>

enum class TGuardState { Acquired, AlreadyRunning, Failed };

struct TInstanceGuard {
  TGuardState State = TGuardState::Failed;
  uint32_t ErrorCode = 0;  // the system's error code when Failed
  std::string Path;  // Linux: the lock file, or the folder that could not be had
};

inline constexpr char kInstanceGuardName[] = "TavikDNSUpdaterMutex";

// Takes the per-session single-instance guard. It is held until the process
// ends and never released by hand.
TInstanceGuard AcquireInstanceGuard(const char* Name);

#ifndef _WIN32
// The folder that holds the guard: $XDG_RUNTIME_DIR, else a private folder (0700,
// this user's) in the user's cache folder. False with errno's code.
bool InstanceFolder(std::string& Folder, int& Error);
#endif

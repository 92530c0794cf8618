#pragma once
#include <filesystem>

// True when Path belongs to the current user and no other account may write it:
// on Linux the effective user owns it and its mode has no group or other write
// bit; on Windows the current user owns it and its access list grants write
// access to nobody but that user, SYSTEM and the Administrators.
bool OnlyOwnerCanWrite(const std::filesystem::path& Path);

#pragma once
// A file read only when nobody but the current user can change it, checked and read through one handle.
#include <filesystem>
#include <optional>
#include <string>

// The whole file at Path, read through the one open handle whose owner and access
// were checked, when only the current user can change it: on Linux the path is no
// link, the effective user owns the file, its mode has no group or other write bit
// and its folder is open to no other writer; on Windows the current user owns it and
// its access list grants write access to nobody but that user, SYSTEM and the
// Administrators. nullopt otherwise, or when it cannot be read.
std::optional<std::string> ReadIfOnlyOwnerCanWrite(const std::filesystem::path& Path);

#ifndef _WIN32
struct stat;
// The same rule for a file already opened and read as Path: Opened is its descriptor's status, and
// Path must still name that very file.
bool OnlyOwnerCanWrite(const std::filesystem::path& Path, const struct stat& Opened);
#endif

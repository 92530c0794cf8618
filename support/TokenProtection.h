#pragma once
// The account token at rest, protected for the current user: on Linux by a key of the user's own, on Windows by DPAPI.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The account token at rest, protected for the current user: Base64 on one line
// of a version byte, a 12-byte nonce, the AES-256-GCM ciphertext of the token's
// UTF-16LE code units and the 16-byte tag. The key is the user's own, created
// once in $XDG_DATA_HOME/TavikDNSUpdater/ (folder 0700, file 0600).

// ProtectToken's error when the user's key is there but refused and cannot be replaced
// (a folder in its place): what() names the key and its problem.
struct TTokenKeyRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws std::runtime_error when no key can be had; the token is then not stored. A key that
// is there but refused (others may read it, not this user's, damaged) is replaced by a new one:
// what it protected cannot be unprotected anyway.
std::string ProtectToken(std::string_view Plain);
// The token, or nullopt when Stored does not decode or does not authenticate for
// this user. Never creates the key.
std::optional<std::string> UnprotectToken(std::string_view Stored);
// True when Stored has the form ProtectToken gives, whether or not it unprotects here.
bool IsProtectedTokenForm(std::string_view Stored);
// Why the user's key is there but not used, as one line for the user ("The token key <path> is
// readable by other users"); empty when it is used, or not made yet. Windows: DPAPI keeps the key.
std::string TokenKeyProblem();


#ifndef _WIN32
// Where the user's key lives (it may not exist yet).
std::filesystem::path TokenKeyPath();
// Removes what a process killed while it made the key left beside it; at every start.
void RemoveStaleTokenKeyTemporaries();
#endif

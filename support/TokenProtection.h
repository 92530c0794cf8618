#pragma once
// The account token at rest, protected for the current user: on Linux by a key of the user's own, on Windows by DPAPI.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The account token at rest, protected for the current user: Base64 on one line
// of a version byte, a 12-byte nonce, the AES-256-GCM ciphertext of the token's
// UTF-16LE code units and the 16-byte tag. The key is the user's own, created
// once in $XDG_DATA_HOME/TavikDNSUpdater/ (folder 0700, file 0600).

// Throws std::runtime_error when no key can be had; the token is then not stored.
std::string ProtectToken(std::string_view Plain);
// The token, or nullopt when Stored does not decode or does not authenticate for
// this user. Never creates the key.
std::optional<std::string> UnprotectToken(std::string_view Stored);
// True when Stored has the form ProtectToken gives, whether or not it unprotects here.
bool IsProtectedTokenForm(std::string_view Stored);


#ifndef _WIN32
// Where the user's key lives (it may not exist yet).
std::filesystem::path TokenKeyPath();
#endif

#pragma once
// Base64 encoding, and strict decoding of what it encodes.
#include <optional>
#include <string>
#include <string_view>

// Standard alphabet, padded, one line.
std::string Base64Encode(std::string_view Bytes);
// Strict: nullopt for anything but canonical padded Base64.
std::optional<std::string> Base64Decode(std::string_view Text);

// Base64 encoding, and strict decoding of what it encodes.
#include "support/Base64.h"

#include <algorithm>
#include <cstdint>

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

// Packs three bytes into a 24-bit number and writes it as four 6-bit indexes into kAlphabet. The
// single byte "M" (0x4D) gives v = 0x4D0000, indexes 19 and 16, then two pads: "TQ==".
std::string Base64Encode(std::string_view Bytes)
{
  std::string out;
  // Rounded up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((Bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < Bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, Bytes.size() - i);
    uint32_t v = static_cast<unsigned char>(Bytes[i]) << 16;
    if (n > 1) v |= static_cast<unsigned char>(Bytes[i + 1]) << 8;
    if (n > 2) v |= static_cast<unsigned char>(Bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// Empty text decodes to an empty string, not to nullopt.
std::optional<std::string> Base64Decode(std::string_view Text)
{
  if (Text.size() % 4 != 0) return std::nullopt;
  const auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(Text.size() / 4 * 3);
  for (size_t i = 0; i < Text.size(); i += 4) {
    const bool last = i + 4 == Text.size();
    // Padding counts only at the very end, and a '=' in third place only when the fourth is one
    // too. Any other '=' reaches value(), gets -1 and fails the whole text.
    const int pad = last ? (Text[i + 3] == '=') + (Text[i + 2] == '=' && Text[i + 3] == '=') : 0;
    int v[4];
    for (int k = 0; k < 4 - pad; ++k)
      if ((v[k] = value(Text[i + k])) < 0) return std::nullopt;
    for (int k = 4 - pad; k < 4; ++k) v[k] = 0;
    // "TR==" gives 19 and 17, so bits is 0x4D1000; its low 16 bits are not zero and it is refused,
    // while "TQ==" passes.
    const uint32_t bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // Unused bits before padding must be zero, so each value has one spelling.
    if ((pad == 1 && (bits & 0xFF)) || (pad == 2 && (bits & 0xFFFF))) return std::nullopt;
    out += static_cast<char>(bits >> 16);
    if (pad < 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

/*
 * Checks token protection on Windows, where ProtectToken returns Base64 text over a DPAPI blob.
 * UnprotectedBytes opens that blob without UnprotectToken, so the round-trip test pins the stored
 * content, the token's UTF-16 units in little-endian order, as well as the way back. Other tests
 * feed in values that must give nullopt.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <dpapi.h>

#include <random>
#include <string>

#include "support/Base64.h"
#include "support/TokenProtection.h"
#include "support/Utf16.h"

namespace {

// What DPAPI holds under the stored text, unprotected by hand.
std::string UnprotectedBytes(const std::string& Stored)
{
  const std::optional<std::string> bytes = Base64Decode(Stored);
  if (!bytes) return {};
  DATA_BLOB in{static_cast<DWORD>(bytes->size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes->data()))};
  DATA_BLOB out{};
  // With CRYPTPROTECT_UI_FORBIDDEN the call fails instead of asking the user. DPAPI allocates the
  // output, which is copied and then has to go to LocalFree.
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return {};
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return plain;
}

std::string Utf16LeBytes(const std::string& Utf8)
{
  std::string bytes;
  for (const char16_t u : Utf8ToUtf16(Utf8)) {
    // Low byte first: the euro sign U+20AC becomes AC 20.
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

TEST(TokenProtectionWin32, RoundTripOverTheTokensUtf16Units)
{
  struct Case {
    const char* Name;
    std::string Token;
  } cases[] = {
      {"one letter", "a"},
      {"typical token", "0123456789abcdef0123456789abcdef"},
      {"blanks at both ends", "  spaced token  "},
      {"beyond ASCII", "t\xC3\xB6k\xE2\x82\xAC"},
      {"outside the BMP", "key-\xF0\x9F\x94\x91"},
      {"long", std::string(3000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string stored = ProtectToken(c.Token);
    EXPECT_EQ(stored.find('\n'), std::string::npos);
    EXPECT_EQ(stored.size() % 4, 0u);
    // A short token may occur in any Base64 text by chance.
    if (c.Token.size() >= 8) {
      EXPECT_EQ(stored.find(c.Token), std::string::npos);
    }
    EXPECT_EQ(UnprotectedBytes(stored), Utf16LeBytes(c.Token));
    EXPECT_EQ(UnprotectToken(stored), c.Token);
  }
}

TEST(TokenProtectionWin32, ValuesThatDoNotUnprotectAreRefused)
{
  // A fixed seed gives the same noise in each run.
  std::mt19937 random(42);
  std::string noise(200, '\0');
  for (char& b : noise) b = static_cast<char>(random());
  struct Case {
    const char* Name;
    // The cut row keeps 40 characters, a multiple of four, so it is still valid Base64 and the
    // refusal has to come from DPAPI.
    std::string Stored;
  } cases[] = {
      {"empty", ""},
      {"plain token", "my-plain-token"},
      {"not canonical Base64", "abc"},
      {"random bytes in Base64", Base64Encode(noise)},
      {"protected value cut short", ProtectToken("cut").substr(0, 40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(UnprotectToken(c.Stored), std::nullopt);
  }
}

TEST(TokenProtectionWin32, SameTokenProtectsDifferentlyEachTime)
{
  EXPECT_NE(ProtectToken("repeat"), ProtectToken("repeat"));
}

}  // namespace

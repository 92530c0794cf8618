// The token protected on Windows: DPAPI for the current user, Base64 on one line.
#include "support/TokenProtection.h"

#include <windows.h>
#include <dpapi.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "support/Base64.h"
#include "support/SecureWipe.h"
#include "support/Utf16.h"

namespace {
// Frees what DPAPI allocated for its output.
struct TLocalBlob {
  DATA_BLOB Blob{};
  ~TLocalBlob()
  {
    if (Blob.pbData) {
      SecureZeroMemory(Blob.pbData, Blob.cbData);
      LocalFree(Blob.pbData);
    }
  }
};

DATA_BLOB InputBlob(std::string_view Bytes)
{
  DATA_BLOB blob;
  blob.cbData = static_cast<DWORD>(Bytes.size());
  blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(Bytes.data()));
  return blob;
}
}  // namespace

std::string ProtectToken(std::string_view Plain)
{
  // DPAPI works on the token's UTF-16LE code units, without a terminator.
  std::u16string units = Utf8ToUtf16(Plain);
  const TWipeOnExit wipeUnits(units);
  std::string bytes;
  const TWipeOnExit wipeBytes(bytes);
  bytes.reserve(units.size() * 2);
  for (const char16_t u : units) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  DATA_BLOB in = InputBlob(bytes);
  TLocalBlob out;
  const BOOL ok = CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.Blob);
  if (!ok) throw std::runtime_error("CryptProtectData failed");
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(out.Blob.pbData), out.Blob.cbData));
}

bool IsProtectedTokenForm(std::string_view Stored)
{
  // A DPAPI blob: version 1, the provider's GUID, master key version 1, the master key's GUID, and more.
  static constexpr unsigned char kOne[] = {0x01, 0x00, 0x00, 0x00};
  const std::optional<std::string> bytes = Base64Decode(Stored);
  if (!bytes || bytes->size() <= 40) return false;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes->data());
  return std::equal(std::begin(kOne), std::end(kOne), data) && std::equal(std::begin(kOne), std::end(kOne), data + 20);
}

std::optional<std::string> UnprotectToken(std::string_view Stored)
{
  const std::optional<std::string> bytes = Base64Decode(Stored);
  if (!bytes || bytes->empty()) return std::nullopt;
  DATA_BLOB in = InputBlob(*bytes);
  TLocalBlob out;
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.Blob))
    return std::nullopt;
  if (out.Blob.cbData % 2 != 0) return std::nullopt;
  std::u16string units(out.Blob.cbData / 2, u'\0');
  const TWipeOnExit wipeUnits(units);
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(out.Blob.pbData[2 * i] | (out.Blob.pbData[2 * i + 1] << 8));
  return Utf16ToUtf8(units);
}

std::string TokenKeyProblem() { return {}; }

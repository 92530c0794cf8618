// On Windows: a file read only when the user owns it and its access list lets nobody else write it.
#include "support/FileAccess.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {
// Any right that lets an account change the file's contents, replace it or change its protection.
constexpr ACCESS_MASK kWriteRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The current user's SID, copied out of the process token.
std::vector<BYTE> CurrentUserSid()
{
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  const bool ok = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  if (!ok) return {};
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  std::vector<BYTE> copy(GetLengthSid(sid));
  if (!CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) return {};
  return copy;
}

bool IsWellKnown(PSID Sid, WELL_KNOWN_SID_TYPE Type)
{
  return IsWellKnownSid(Sid, Type) != FALSE;
}

// The security of the open file itself, so that what was checked is what gets read.
bool OnlyOwnerCanWrite(HANDLE File)
{
  std::vector<BYTE> user = CurrentUserSid();
  if (user.empty()) return false;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(File, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  std::unique_ptr<void, decltype(&LocalFree)> held(descriptor, LocalFree);
  if (!owner || !EqualSid(owner, user.data())) return false;
  // No access list at all grants everyone everything.
  if (!dacl) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
      return false;  // callback and object entries: not ours to judge, so not trusted
    }
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kWriteRights) == 0) continue;
    const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    // SYSTEM and the administrators can take any file anyway.
    if (EqualSid(sid, user.data()) || IsWellKnown(sid, WinLocalSystemSid) ||
        IsWellKnown(sid, WinBuiltinAdministratorsSid) || IsWellKnown(sid, WinCreatorOwnerSid))
      continue;
    return false;
  }
  return true;
}
}  // namespace

std::optional<std::string> ReadIfOnlyOwnerCanWrite(const std::filesystem::path& Path)
{
  // Sharing deletion: a writer's copy may replace the file meanwhile; this handle keeps what it checked.
  const HANDLE file = CreateFileW(Path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> contents;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file, &info) &&
      !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) && OnlyOwnerCanWrite(file)) {
    contents.emplace();
    char buffer[16384];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
        contents.reset();
        break;
      }
      if (n == 0) break;
      contents->append(buffer, n);
    }
  }
  CloseHandle(file);
  return contents;
}

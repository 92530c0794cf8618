// The token protected on Linux: AES-256-GCM under the user's own key file, Base64 on one line.
#include "support/TokenProtection.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "support/Base64.h"
#include "support/FileUtil.h"
#include "support/LogUtil.h"
#include "support/SecureWipe.h"
#include "support/Utf16.h"

namespace {
// Byte 0 of the blob; the nonce follows at 1, the ciphertext at 13 and the tag in the last 16
// bytes. Three ASCII characters give 1 + 12 + 6 + 16 = 35 bytes before Base64.
constexpr unsigned char kVersion = 1;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

using TKey = std::array<unsigned char, kKeySize>;

std::filesystem::path KeyFolder() { return XdgDataHome() / "TavikDNSUpdater"; }
std::filesystem::path KeyPath() { return KeyFolder() / "token.key"; }

// Wipes the key from memory when it goes out of scope.
struct TKeyHolder {
  TKey Key{};
  ~TKeyHolder() { OPENSSL_cleanse(Key.data(), Key.size()); }
};

// What a look at the key file found.
struct TKeyCheck {
  enum class TState { Usable, Missing, Refused };
  TState State = TState::Missing;
  std::string Problem;      // when Refused: the key's path and why, for a line of the user's
  bool Replaceable = true;  // a new key can take its place (no folder there)
};

TKeyCheck Refused(const std::filesystem::path& Path, const std::string& Why, bool Replaceable = true)
{
  return {TKeyCheck::TState::Refused, Path.string() + " " + Why, Replaceable};
}

TKeyCheck ReadKey(const std::filesystem::path& Path, TKey& Key)
{
  // Non-blocking: a FIFO put at that path must not hold the start.
  const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    if (errno == ELOOP) return Refused(Path, "is a symbolic link");
    const int error = errno;
    return Refused(Path, std::string("cannot be opened (") + std::strerror(error) + ")",
                   error == EACCES || error == EPERM);
  }
  // A key others could read or replace protects nothing.
  struct stat st {};
  TKeyCheck check;
  if (fstat(fd, &st) != 0) check = Refused(Path, std::string("cannot be read (") + std::strerror(errno) + ")", false);
  else if (S_ISDIR(st.st_mode)) check = Refused(Path, "is a folder", false);
  else if (!S_ISREG(st.st_mode)) check = Refused(Path, "is not a regular file");
  else if (st.st_uid != geteuid()) check = Refused(Path, "belongs to another user");
  else if ((st.st_mode & 044) != 0) check = Refused(Path, "is readable by other users");
  else if ((st.st_mode & 077) != 0) check = Refused(Path, "is open to other users");
  if (check.State == TKeyCheck::TState::Refused) {
    close(fd);
    return check;
  }
  size_t done = 0;
  while (done < Key.size()) {
    const ssize_t n = read(fd, Key.data() + done, Key.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  char extra;
  const bool exact = done == Key.size() && read(fd, &extra, 1) == 0;
  close(fd);
  if (!exact) return Refused(Path, "is not a key of 32 bytes");
  return {TKeyCheck::TState::Usable, {}, true};
}

// ReadKey, with a refused key's problem in the log.
TKeyCheck ReadKeyLogged(const std::filesystem::path& Path, TKey& Key)
{
  TKeyCheck check = ReadKey(Path, Key);
  if (check.State == TKeyCheck::TState::Refused) Log("- Token key not used: " + check.Problem);
  return check;
}

bool WriteAll(int Fd, const unsigned char* Data, size_t Size)
{
  size_t done = 0;
  while (done < Size) {
    const ssize_t n = write(Fd, Data + done, Size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A write may take only part of the data; the next round goes on from there.
    done += static_cast<size_t>(n);
  }
  return true;
}

// The key folder's own lock, taken on the folder itself (no file of its own beside the key): one
// maker or replacer of the key at a time, and nobody removes a temporary file another one still writes.
class TKeyFolderLock {
 public:
  TKeyFolderLock(const std::filesystem::path& Folder, std::chrono::milliseconds Wait)
  {
    Fd_ = open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + Wait;
    while (flock(Fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
        Busy_ = errno == EWOULDBLOCK || errno == EINTR;
        close(Fd_);
        Fd_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~TKeyFolderLock()
  {
    if (Fd_ >= 0) close(Fd_);
  }
  TKeyFolderLock(const TKeyFolderLock&) = delete;
  TKeyFolderLock& operator=(const TKeyFolderLock&) = delete;
  bool Locked() const { return Fd_ >= 0; }
  // Another holder kept it past the wait; a folder that takes no lock at all (NFS) is not busy.
  bool Busy() const { return Busy_; }

 private:
  int Fd_ = -1;
  bool Busy_ = false;
};

// Temporary files of a maker that was killed; only while the folder's lock is held.
void RemoveKeyTemporaries(const std::filesystem::path& Path)
{
  // A link in the key's place is no key: its target's folder is not ours to clean.
  std::error_code ec;
  if (!std::filesystem::is_symlink(Path, ec)) RemoveStaleTemporaries(Path);
}

void SyncFolder(const std::filesystem::path& Folder)
{
  if (const int dir = open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

// The user's key, made on first use or anew in place of a refused one; two processes racing end with the same key.
void LoadOrCreateKey(TKey& Key)
{
  const std::filesystem::path folder = KeyFolder();
  const std::filesystem::path path = KeyPath();
  if (ReadKey(path, Key).State == TKeyCheck::TState::Usable) return;
  const std::runtime_error failure("Unable to create the token key in " + folder.string());
  if (!CreateFolders(folder, 0700)) throw failure;
  const TKeyFolderLock lock(folder, std::chrono::seconds(5));
  if (lock.Busy()) throw failure;
  // Under the lock: another process may have made or replaced it meanwhile.
  const TKeyCheck check = ReadKeyLogged(path, Key);
  if (check.State == TKeyCheck::TState::Usable) return;
  if (lock.Locked()) RemoveKeyTemporaries(path);
  if (check.State == TKeyCheck::TState::Refused && !check.Replaceable)
    throw TTokenKeyRefused("The token key " + check.Problem);
  if (RAND_bytes(Key.data(), static_cast<int>(Key.size())) != 1) throw failure;

  // Write the whole key under a private name, then put it in place: the key file appears
  // complete or not at all. A first key is linked, which fails if another process won.
  std::string temp = (folder / ".token.key.XXXXXX").string();
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) throw failure;
  const bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, Key.data(), Key.size()) && fsync(fd) == 0;
  close(fd);
  const bool replace = check.State == TKeyCheck::TState::Refused;
  const bool placed =
      written && (replace ? rename(temp.c_str(), path.c_str()) : link(temp.c_str(), path.c_str())) == 0;
  const int placeError = errno;
  if (!placed || !replace) unlink(temp.c_str());
  if (placed) {
    SyncFolder(folder);
    if (replace) Log("- Token key made anew in place of the refused one.");
    return;
  }
  if (written && !replace && placeError == EEXIST && ReadKey(path, Key).State == TKeyCheck::TState::Usable) return;
  throw failure;
}

using TCipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Writes the low byte of each unit first whatever the host's byte order: "A" becomes 41 00. The
// caller has to wipe the result.
std::string Utf16LeBytes(std::string_view Text)
{
  std::u16string units = Utf8ToUtf16(Text);
  const TWipeOnExit wipeUnits(units);
  std::string bytes;
  // Reserved in full, because growing the string would free buffers still holding token text that
  // no wipe reaches.
  bytes.reserve(units.size() * 2);
  for (const char16_t u : units) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}
}  // namespace

std::string ProtectToken(std::string_view Plain)
{
  TKeyHolder key;
  LoadOrCreateKey(key.Key);
  std::string plain = Utf16LeBytes(Plain);
  const TWipeOnExit wipePlain(plain);
  // GCM ciphertext is as long as its plaintext, so the blob's final size is known here.
  std::string blob(1 + kNonceSize + plain.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  out[0] = kVersion;
  const std::runtime_error failure("Unable to protect the token");
  // A fresh nonce for each call: repeating one under the same key breaks GCM. The same token
  // therefore gives different text each time.
  if (RAND_bytes(out + 1, kNonceSize) != 1) throw failure;

  TCipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // The order of these calls matters: key and nonce, the version byte through a null output, the
  // token, the final step, and only then the tag, which does not exist earlier.
  int length = 0;
  // The version byte is authenticated too, so it cannot be swapped.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.Key.data(), out + 1) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, out, 1) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out + 1 + kNonceSize, &length,
                        reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + 1 + kNonceSize + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + 1 + kNonceSize + plain.size()) != 1)
    throw failure;
  return Base64Encode(blob);
}

bool IsProtectedTokenForm(std::string_view Stored)
{
  const std::optional<std::string> blob = Base64Decode(Stored);
  // The shortest form is 29 bytes, which is an empty token.
  if (!blob || blob->size() < 1 + kNonceSize + kTagSize) return false;
  if (static_cast<unsigned char>((*blob)[0]) != kVersion) return false;
  // UTF-16 units take two bytes each, so an odd ciphertext length cannot come from ProtectToken.
  return (blob->size() - 1 - kNonceSize - kTagSize) % 2 == 0;
}

std::optional<std::string> UnprotectToken(std::string_view Stored)
{
  if (!IsProtectedTokenForm(Stored)) return std::nullopt;
  const std::optional<std::string> blob = Base64Decode(Stored);
  const auto* in = reinterpret_cast<const unsigned char*>(blob->data());
  const size_t cipherSize = blob->size() - 1 - kNonceSize - kTagSize;

  TKeyHolder key;
  if (ReadKeyLogged(KeyPath(), key.Key).State != TKeyCheck::TState::Usable) return std::nullopt;
  std::string plain(cipherSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  TCipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int length = 0;
  std::array<unsigned char, kTagSize> tag;
  std::copy(in + 1 + kNonceSize + cipherSize, in + blob->size(), tag.begin());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.Key.data(), in + 1) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, in, 1) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &length, in + 1 + kNonceSize, static_cast<int>(cipherSize)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + length, &length) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  std::u16string units(cipherSize / 2, u'\0');
  const TWipeOnExit wipeUnits(units);
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(out[2 * i] | (out[2 * i + 1] << 8));
  OPENSSL_cleanse(plain.data(), plain.size());
  return Utf16ToUtf8(units);
}

std::filesystem::path TokenKeyPath() { return KeyPath(); }

std::string TokenKeyProblem()
{
  TKeyHolder key;
  const TKeyCheck check = ReadKey(KeyPath(), key.Key);
  return check.State == TKeyCheck::TState::Refused ? "The token key " + check.Problem : std::string();
}

void RemoveStaleTokenKeyTemporaries()
{
  // A maker at work now holds the lock and is not disturbed: its file is not stale.
  std::error_code ec;
  if (!std::filesystem::is_directory(KeyFolder(), ec)) return;
  const TKeyFolderLock lock(KeyFolder(), std::chrono::milliseconds(0));
  if (lock.Locked()) RemoveKeyTemporaries(KeyPath());
}

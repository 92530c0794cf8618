// The token protected on Linux: AES-256-GCM under the user's own key file, Base64 on one line.
#include "support/TokenProtection.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <fcntl.h>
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

// True only when the file holds exactly kKeySize bytes and passes the checks on its owner and
// mode. After false, Key may be partly filled and must not be used.
bool ReadKey(const std::filesystem::path& Path, TKey& Key)
{
  // Non-blocking: a FIFO put at that path must not hold the start.
  const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // A missing file is the normal state before first use, so it is not logged.
    if (errno != ENOENT) Log("- Token key not used: " + Path.string() + " cannot be opened (" + std::strerror(errno) + ")");
    return false;
  }
  // A key others could read or replace protects nothing.
  struct stat st {};
  // Checks the open descriptor rather than the path, so the file examined is the one read. The
  // mask 077 covers group and others: 0600 passes, 0640 does not.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    Log("- Token key not used: " + Path.string() + " is not a file that only this user can read and write");
    close(fd);
    return false;
  }
  size_t done = 0;
  while (done < Key.size()) {
    const ssize_t n = read(fd, Key.data() + done, Key.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  char extra;
  // One more read must meet the end of the file, so a longer file is refused rather than cut to
  // its first 32 bytes.
  const bool exact = done == Key.size() && read(fd, &extra, 1) == 0;
  close(fd);
  return exact;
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

// The user's key, made on first use; two processes racing end with the same key.
void LoadOrCreateKey(TKey& Key)
{
  const std::filesystem::path folder = KeyFolder();
  const std::filesystem::path path = KeyPath();
  if (ReadKey(path, Key)) return;
  const std::runtime_error failure("Unable to create the token key in " + folder.string());
  if (!CreateFolders(folder, 0700)) throw failure;
  // Another process may have made the key since the first look.
  if (ReadKey(path, Key)) return;
  if (RAND_bytes(Key.data(), static_cast<int>(Key.size())) != 1) throw failure;

  // Write the whole key under a private name, then link it into place: the key
  // file appears complete or not at all, and link fails if another process won.
  std::string temp = (folder / ".token.key.XXXXXX").string();
  // mkostemp fills in the X's in temp itself, so link and unlink below use the real name. The file
  // sits in the key's own folder because a hard link cannot cross file systems.
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) throw failure;
  // Synced before it is linked, so that a crash does not leave the final name on a file whose
  // bytes never reached the disk.
  const bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, Key.data(), Key.size()) && fsync(fd) == 0;
  close(fd);
  const bool linked = written && link(temp.c_str(), path.c_str()) == 0;
  // Kept now, since unlink may overwrite errno.
  const int linkError = errno;
  unlink(temp.c_str());
  if (linked) {
    // Syncing the folder makes the new name itself durable. A failure here is ignored, as the key
    // is already in place.
    if (const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      fsync(dir);
      close(dir);
    }
    return;
  }
  // The other process won: its key replaces the random one in Key, so both protect tokens under
  // the same key.
  if (written && linkError == EEXIST && ReadKey(path, Key)) return;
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
  // This check also lets the code below dereference the second decode and subtract the sizes
  // without underflow.
  if (!IsProtectedTokenForm(Stored)) return std::nullopt;
  const std::optional<std::string> blob = Base64Decode(Stored);
  const auto* in = reinterpret_cast<const unsigned char*>(blob->data());
  const size_t cipherSize = blob->size() - 1 - kNonceSize - kTagSize;

  TKeyHolder key;
  // Only reads: a newly made key could not authenticate a token stored under another one.
  if (!ReadKey(KeyPath(), key.Key)) return std::nullopt;
  std::string plain(cipherSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  TCipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int length = 0;
  std::array<unsigned char, kTagSize> tag;
  std::copy(in + 1 + kNonceSize + cipherSize, in + blob->size(), tag.begin());
  // Decrypted bytes reach plain before they are authenticated; only the final step compares the
  // tag. Until it succeeds they must not be used, and on failure they are wiped.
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
  // Joins the bytes low first, E9 00 giving 0x00E9. Reading through the unsigned out keeps a high
  // byte from being sign-extended.
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(out[2 * i] | (out[2 * i + 1] << 8));
  // Wiped only after the loop, since out points into plain. The returned UTF-8 string is left for
  // the caller to wipe.
  OPENSSL_cleanse(plain.data(), plain.size());
  return Utf16ToUtf8(units);
}

std::filesystem::path TokenKeyPath() { return KeyPath(); }

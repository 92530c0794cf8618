// File helpers on Linux: the XDG folders, whole-file reads, folder creation, atomic replacement and folder locks.
#include "support/FileUtil.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// An empty or relative HOME is passed over for the home folder in the user database; the root
// stands in when that gives nothing either, so the result is never empty.
std::filesystem::path HomeFolder()
{
  if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

// A relative value counts as unset: XDG_CONFIG_HOME=conf gives ~/.config, not a folder under the
// working directory.
std::filesystem::path XdgFolder(const char* Variable, const char* Fallback)
{
  if (const char* value = std::getenv(Variable); value && *value == '/') return value;
  return HomeFolder() / Fallback;
}

// Shared by WriteFileAtomically, which appends six random characters, and RemoveStaleTemporaries,
// which looks for that form; the two must keep agreeing. For settings.ini it is ".settings.ini.".
std::string TemporaryPrefix(const std::filesystem::path& Target)
{
  // Appended piece by piece: GCC 12 at -O3 warns falsely about "literal" + string.
  std::string prefix(1, '.');
  prefix += Target.filename().string();
  prefix += '.';
  return prefix;
}

// Nothing guards this shared state, so it must not be set while another thread reads or writes
// files.
TFileCallsForTests& FileCalls()
{
  static TFileCallsForTests calls;
  return calls;
}

ssize_t ReadCall(int Fd, void* Buffer, size_t Size)
{
  if (FileCalls().Read) return FileCalls().Read(Fd, Buffer, Size);
  return read(Fd, Buffer, Size);
}

int FsyncCall(int Fd) { return FileCalls().Fsync ? FileCalls().Fsync(Fd) : fsync(Fd); }

int RenameCall(const char* From, const char* To)
{
  return FileCalls().Rename ? FileCalls().Rename(From, To) : rename(From, To);
}

// Reads errno as it stands, so nothing that could change it may run between the failed call and
// this one.
[[noreturn]] void ThrowErrno(const char* What)
{
  throw std::system_error(errno, std::generic_category(), What);
}

// Closes the descriptor and removes the temporary file unless the rename happened.
struct TTempFile {
  // WriteFileAtomically can throw at any step and leave the cleanup to the destructor; -1 and an
  // empty Name mean there is nothing to undo.
  int Fd = -1;
  std::string Name;
  bool Renamed = false;
  ~TTempFile()
  {
    if (Fd >= 0) close(Fd);
    if (!Renamed && !Name.empty()) unlink(Name.c_str());
  }
};
}  // namespace

std::filesystem::path XdgConfigHome() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path XdgDataHome() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path XdgStateHome() { return XdgFolder("XDG_STATE_HOME", ".local/state"); }
std::filesystem::path XdgCacheHome() { return XdgFolder("XDG_CACHE_HOME", ".cache"); }

std::optional<std::string> ReadWholeFile(const std::filesystem::path& Path, bool* Missing)
{
  if (Missing) *Missing = false;
  const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR means that a parent in the path is no folder, so the file cannot exist either.
    if (Missing) *Missing = errno == ENOENT || errno == ENOTDIR;
    return std::nullopt;
  }
  std::string contents;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ReadCall(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    contents.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return contents;
}

TFileContents ReadFileUpTo(const std::filesystem::path& Path, size_t MaxBytes)
{
  TFileContents file;
  // Non-blocking: a FIFO at the path must not hold the program.
  const int fd = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    file.State = errno == ENOENT || errno == ENOTDIR ? TFileContents::TState::Missing
                                                     : TFileContents::TState::Unreadable;
    return file;
  }
  // Set ahead, so that the failure returns below need not set it; only TooLarge and the final Read
  // replace it.
  file.State = TFileContents::TState::Unreadable;
  if (fstat(fd, &file.Status) != 0) {
    close(fd);
    return file;
  }
  // Only a regular file's size can be relied on here; for anything else the bound in the loop
  // decides.
  if (S_ISREG(file.Status.st_mode) && static_cast<uintmax_t>(file.Status.st_size) > MaxBytes) {
    file.State = TFileContents::TState::TooLarge;
    close(fd);
    return file;
  }
  // One byte past the bound tells a file that grew since its size was read.
  char buffer[16384];
  for (;;) {
    // Never 0, as the loop returns once more than MaxBytes are held; a read of 0 bytes would look
    // like the end of the file. With MaxBytes 100 and 60 bytes held, room is 41.
    const size_t room = MaxBytes + 1 - file.Contents.size();
    const ssize_t n = ReadCall(fd, buffer, room < sizeof buffer ? room : sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A part of a file is never handed out, neither here nor when it proves too large.
      file.Contents.clear();
      close(fd);
      return file;
    }
    if (n == 0) break;
    file.Contents.append(buffer, static_cast<size_t>(n));
    if (file.Contents.size() > MaxBytes) {
      file.Contents.clear();
      file.State = TFileContents::TState::TooLarge;
      close(fd);
      return file;
    }
  }
  close(fd);
  file.State = TFileContents::TState::Read;
  return file;
}

std::filesystem::path ResolvedFilePath(const std::filesystem::path& Path)
{
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(Path, ec);
  if (ec) return Path;
  // Follows the part of the path that exists and appends the rest, so a file not made yet resolves
  // too.
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
  return ec ? absolute : resolved;
}

bool CreateFolders(const std::filesystem::path& Folder, unsigned Mode)
{
  struct stat st {};
  if (stat(Folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (errno != ENOENT) return false;
  const std::filesystem::path parent = Folder.parent_path();
  // The root is its own parent, which would otherwise recurse without end.
  if (!parent.empty() && parent != Folder && !CreateFolders(parent, Mode)) return false;
  // Another process may have made the folder since the first check; the stat below decides whether
  // what is there is a folder.
  if (mkdir(Folder.c_str(), Mode) != 0 && errno != EEXIST) return false;
  return stat(Folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void WriteFileAtomically(const std::filesystem::path& Path, std::string_view Contents, unsigned NewFileMode)
{
  std::filesystem::path target = Path;
  std::error_code ec;
  // Replace the file a link points to, not the link.
  if (std::filesystem::is_symlink(target, ec)) {
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  mode_t mode = static_cast<mode_t>(NewFileMode);
  struct stat st {};
  const bool existed = stat(target.c_str(), &st) == 0;
  if (existed) {
    if (!S_ISREG(st.st_mode)) {
      // stat succeeded, so errno has to be set by hand for ThrowErrno.
      errno = EISDIR;
      ThrowErrno("not a regular file");
    }
    // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes 0644.
    mode = st.st_mode & 07777;
  }

  // The temporary file must share the target's folder, because rename cannot cross file systems.
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  TTempFile temp;
  temp.Name = (folder / (TemporaryPrefix(target) + "XXXXXX")).string();
  // Writes the chosen name over the six X in place, so temp.Name then holds the real file's name.
  temp.Fd = mkostemp(temp.Name.data(), O_CLOEXEC);
  if (temp.Fd < 0) {
    // No file was made, so the destructor must not unlink the name.
    temp.Name.clear();
    ThrowErrno("create temporary file");
  }
  // mkostemp creates the file as 0600; fchmod sets the mode exactly, whatever the umask.
  if (fchmod(temp.Fd, mode) != 0) ThrowErrno("set mode");
  // Keep the owner too when we may (an administrator editing a user's file).
  if (existed && (st.st_uid != geteuid() || st.st_gid != getegid())) (void)!fchown(temp.Fd, st.st_uid, st.st_gid);
  size_t done = 0;
  // write may take less than it was given; the loop goes on from the first byte not yet written.
  while (done < Contents.size()) {
    const ssize_t n = write(temp.Fd, Contents.data() + done, Contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowErrno("write");
    done += static_cast<size_t>(n);
  }
  // Flushed before the rename: after a power loss the name holds the old or the new contents.
  if (FsyncCall(temp.Fd) != 0) ThrowErrno("flush");
  const int fd = temp.Fd;
  // Given up before the close, so that the destructor does not close the same number again when
  // close fails.
  temp.Fd = -1;
  if (close(fd) != 0) ThrowErrno("close");
  if (RenameCall(temp.Name.c_str(), target.c_str()) != 0) ThrowErrno("rename");
  temp.Renamed = true;
  // Make the rename itself survive a power loss.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failures from here on are ignored: Path already holds the new contents, and an exception would
  // promise that it is unchanged.
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

std::filesystem::path FolderLockPath(const std::filesystem::path& Folder) { return Folder / ".TavikDNSUpdater.lock"; }

TFolderLock::TFolderLock(const std::filesystem::path& Folder, std::chrono::milliseconds Wait)
{
  // A file only this user can open: nobody else can take the lock and hold us.
  const int fd = open(FolderLockPath(Folder).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  // Locked() and Busy() are then both false, which tells a missing lock file from a lock held
  // elsewhere.
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + Wait;
  // flock has no timeout, so the lock is polled without blocking. The deadline is checked only
  // after a failed try, so a Wait of 0 still tries once.
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
      Busy_ = errno == EWOULDBLOCK || errno == EINTR;
      close(fd);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Fd_ = fd;
}

TFolderLock::~TFolderLock()
{
  // Closing releases the lock. The file itself stays: if it were removed, a waiter holding the old
  // file and a newcomer making a new one could both be locked.
  if (Fd_ >= 0) close(Fd_);
}

// Without the lock this could delete a temporary file still being written, and that writer's
// rename would fail.
void RemoveStaleTemporaries(const std::filesystem::path& Path)
{
  std::error_code ec;
  std::filesystem::path target = Path;
  // Follows a link as the writer does, since the leftovers lie beside the real file and bear its
  // name.
  if (std::filesystem::is_symlink(target, ec)) target = std::filesystem::weakly_canonical(target, ec);
  const std::string prefix = TemporaryPrefix(target);
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // For settings.ini the prefix has 14 characters, so only regular files with names of exactly
    // 20 match.
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 && it->is_regular_file(ec))
      unlink(it->path().c_str());
  }
}

// Replaces the whole set; passing a default-made one brings the system's own calls back.
void SetFileCallsForTests(TFileCallsForTests Calls) { FileCalls() = std::move(Calls); }

#pragma once
// File helpers on Linux: the XDG folders, whole-file reads, folder creation, atomic replacement and folder locks.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

// The user's configuration, data and state folders after the XDG base directory rules:
// the variable when it holds an absolute path, else ~/.config, ~/.local/share, ~/.local/state and ~/.cache.
std::filesystem::path XdgConfigHome();
std::filesystem::path XdgDataHome();
std::filesystem::path XdgStateHome();
std::filesystem::path XdgCacheHome();

// The whole file; nullopt when it does not exist or cannot be read. Missing, when
// given, tells the two apart: true only when there is no such file.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& Path, bool* Missing = nullptr);

// What one read of a whole file found, through one descriptor.
struct TFileContents {
  enum class TState { Read, Missing, Unreadable, TooLarge };
  TState State = TState::Missing;
  std::string Contents;   // the whole file, when Read
  struct stat Status {};  // the descriptor's, when the file was opened
};

// The whole file at Path when it holds at most MaxBytes; a longer one is TooLarge, told by its size
// before any read or by the read itself, so that no more than MaxBytes + 1 are ever read.
TFileContents ReadFileUpTo(const std::filesystem::path& Path, size_t MaxBytes);

// The file Path names, absolute, with every link on the way and at its end followed; Path made
// absolute where nothing is there to follow.
std::filesystem::path ResolvedFilePath(const std::filesystem::path& Path);

// Creates Folder and its missing parents with Mode; false when it is not a folder afterwards.
bool CreateFolders(const std::filesystem::path& Folder, unsigned Mode);

// Replaces Path with Contents so that readers see the old or the new file, never a
// part: a temporary file in the same folder, flushed to disk, renamed over Path.
// An existing file keeps its mode, a new one gets NewFileMode. A symbolic link at
// Path is followed. Throws std::system_error on failure; Path is then unchanged.
void WriteFileAtomically(const std::filesystem::path& Path, std::string_view Contents, unsigned NewFileMode);

// Removes the temporary files WriteFileAtomically (or a writer of the same naming) left for Path
// when its process was killed mid-write. Call only while holding the lock Path's writers share.
void RemoveStaleTemporaries(const std::filesystem::path& Path);

// Holds an exclusive advisory lock on a private lock file in Folder (0600, made when
// missing) while it lives, so that two processes' read-change-replace cycles on files
// there do not interleave. Waits at most Wait for another holder; Locked() tells.
class TFolderLock {
 public:
  explicit TFolderLock(const std::filesystem::path& Folder,
                       std::chrono::milliseconds Wait = std::chrono::milliseconds(5000));
  ~TFolderLock();
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;
  bool Locked() const { return Fd_ >= 0; }
  // Not locked because another holder kept the lock past the wait (not for want of a lock file).
  bool Busy() const { return Busy_; }

 private:
  int Fd_ = -1;
  bool Busy_ = false;
};

// The lock file TFolderLock takes in Folder.
std::filesystem::path FolderLockPath(const std::filesystem::path& Folder);

// Tests only: stand-ins for the system calls above that a test must fail or watch
// (empty members: the system's own).
struct TFileCallsForTests {
  std::function<long(int Fd, void* Buffer, unsigned long Size)> Read;
  std::function<int(int Fd)> Fsync;
  std::function<int(const char* From, const char* To)> Rename;
};
void SetFileCallsForTests(TFileCallsForTests Calls);

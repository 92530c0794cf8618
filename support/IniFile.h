#pragma once
// INI files read and written by the rules of the Windows profile API.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The profile API's first read buffer, in UTF-16 code units (2047 and the terminator);
// longer values are read again with room for the whole value.
inline constexpr size_t kIniMaxValueUnits = 2047;

// A settings file is a few hundred bytes: one larger than this is refused unread.
inline constexpr size_t kMaxIniFileBytes = size_t{1} << 20;

// The words for a settings file refused for its size.
std::string IniTooLargeText(const std::filesystem::path& Path);

// An INI file with the Windows profile API's observable rules: every read looks
// at the file as it is now, every write replaces it at once with one key changed,
// new sections go at the end of the file and new keys at the end of their section,
// every other line stays as it was. Names match case-insensitively.
// UTF-8 with LF; a byte-order mark and CR LF line ends of an existing file are kept.
class TIniFile {
 public:
  // Opens nothing; only keeps the path.
  explicit TIniFile(std::filesystem::path Path) : Path_(std::move(Path)) {}
  // Windows: lets the profile API flush its cached copy of the file.
  ~TIniFile();
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;
  const std::filesystem::path& FileName() const { return Path_; }
  // The file is there but cannot be read now (no permission, a read error), or
  // an earlier read through this object found it so.
  bool ExistsButUnreadable() const;

  std::string ReadString(std::string_view Section, std::string_view Key, std::string_view Default) const;
  int32_t ReadInteger(std::string_view Section, std::string_view Key, int32_t Default) const;
  bool ReadBool(std::string_view Section, std::string_view Key, bool Default) const;

  // Throws std::runtime_error("Unable to write to <full path>") when the file cannot be written.
  void WriteString(std::string_view Section, std::string_view Key, std::string_view Value);
  void WriteInteger(std::string_view Section, std::string_view Key, int32_t Value);
  void WriteBool(std::string_view Section, std::string_view Key, bool Value);

 private:
  std::filesystem::path Path_;
  mutable bool ReadFailed_ = false;  // a read found the file there but could not read it
};

// One reading of an INI file, as a start makes it: the file is read once and its values taken from
// that (Linux: at most kMaxIniFileBytes into memory; Windows: its size checked once through one handle,
// then each value read by the profile API). A file larger than kMaxIniFileBytes is never parsed.
class TIniSnapshot {
 public:
  // Path as it was named; File the same file with its links followed (Path when empty), read instead.
  explicit TIniSnapshot(std::filesystem::path Path, const std::filesystem::path& File = {});
  const std::filesystem::path& FileName() const { return Path_; }
  bool TooLarge() const { return TooLarge_; }
  // There but not read: no permission, a read error (Windows: also one on the way), or too large.
  bool ExistsButUnreadable() const { return Unreadable_ || TooLarge_; }

  std::string ReadString(std::string_view Section, std::string_view Key, std::string_view Default) const;
  int32_t ReadInteger(std::string_view Section, std::string_view Key, int32_t Default) const;
  bool ReadBool(std::string_view Section, std::string_view Key, bool Default) const;
  // The whole text when nobody but the current user can change the file (ReadIfOnlyOwnerCanWrite's rule).
  std::optional<std::string> OwnerOnlyText() const;

 private:
  std::filesystem::path Path_;
  bool TooLarge_ = false;
  mutable bool Unreadable_ = false;
#ifdef _WIN32
  std::filesystem::path File_;
#else
  std::string Contents_;
  bool OwnerOnly_ = false;
#endif
};

#ifdef _WIN32
// The lock the program's writers of one INI file share on Windows: a named mutex with one name
// for the file, whatever path names it. Waits at most Wait; the thread holding it may take it again.
class TIniFileLock {
 public:
  TIniFileLock(const std::filesystem::path& Path, std::chrono::milliseconds Wait);
  ~TIniFileLock();
  TIniFileLock(const TIniFileLock&) = delete;
  TIniFileLock& operator=(const TIniFileLock&) = delete;
  bool Locked() const { return Locked_; }
  // Not locked because another holder kept it past the wait.
  bool Busy() const { return Busy_; }

 private:
  void* Mutex_ = nullptr;
  bool Locked_ = false;
  bool Busy_ = false;
};

// Removes the copy a write into Path left when its program ended midway; at every start.
void RemoveStaleIniCopy(const std::filesystem::path& Path);
#endif

#ifndef _WIN32
// TIniFile::WriteString for a caller that already holds the TFolderLock of File's folder. File is the
// file itself, its links followed; Path the name it was given, for the error.
void WriteIniStringLocked(const std::filesystem::path& Path, const std::filesystem::path& File,
                          std::string_view Section, std::string_view Key, std::string_view Value);
#endif

// A whole signed 32-bit integer: blanks, optional sign, decimal digits or hexadecimal
// digits after "$", "x" or "0x"; nullopt for anything else.
std::optional<int32_t> ParseIniInteger(std::string_view Text);

// The value of Key in Section of an INI text; nullopt when absent. Not truncated.
std::optional<std::string> FindIniValue(std::string_view Contents, std::string_view Section, std::string_view Key);
// Value on one line: CR, LF and NUL each become a blank.
std::string IniOneLine(std::string_view Value);
// Contents with Key in Section set to Value, created where the profile API puts it.
std::string SetIniValue(std::string_view Contents, std::string_view Section, std::string_view Key,
                        std::string_view Value);

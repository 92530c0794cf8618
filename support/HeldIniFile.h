#pragma once
// An INI file held for one read and at most one change in place: checked first, then locked against the program's other writers.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

class THeldIniFile {
 public:
  // Follows Path's links once, checks that the file is a readable regular file of this user's
  // of at most kMaxIniFileBytes, then takes the lock the program's writers of that file share,
  // waiting at most LockWait. Never writes the file.
  THeldIniFile(std::filesystem::path Path, std::chrono::milliseconds LockWait);
  ~THeldIniFile();
  THeldIniFile(const THeldIniFile&) = delete;
  THeldIniFile& operator=(const THeldIniFile&) = delete;

  // Empty when the file is held; else why it cannot be used, as one line for the user.
  const std::string& Problem() const { return Problem_; }
  // The file held, its links followed (Windows: Path, whose links the profile API follows itself):
  // read and written through this name while held.
  const std::filesystem::path& File() const { return File_; }
  // Sets Key in Section, every other line as it was, while the file is held.
  // Throws std::runtime_error("Unable to write to <full path>") when it cannot.
  void WriteString(std::string_view Section, std::string_view Key, std::string_view Value) const;

 private:
  struct TImpl;
  std::filesystem::path Path_;
  std::filesystem::path File_;
  std::string Problem_;
  std::unique_ptr<TImpl> Impl_;
};

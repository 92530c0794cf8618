// What the Linux program fixes at start: its own path, and no core dumps.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/CoreDumps.h"
#include "support/ExecutablePath.h"
#include "support/IniFile.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

namespace {

// Linux adds " (deleted)" to the path it reports for a running program whose file was removed or
// replaced. A file can also really bear that ending, so the suffix is cut only when nothing exists
// under the full name. The bare suffix stays, since cutting it would leave an empty path.
TEST(ExecutablePath, DeletedSuffixGoesOnlyWhenNoSuchFileIsThere)
{
  TTempDir dir;
  const std::string real = (dir.Path() / "Other (deleted)").string();
  WriteFile(real, "x");
  // Only a name: this file is not created, and the path without the suffix is expected all the
  // same.
  const std::string gone = (dir.Path() / "TavikDNSUpdater").string();
  struct Case {
    const char* Name;
    std::string Reported;
    std::string Expected;
  } cases[] = {
      {"a running file", gone, gone},
      {"replaced by an upgrade", gone + " (deleted)", gone},
      {"a file really named so", real, real},
      {"only the suffix", " (deleted)", " (deleted)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(WithoutDeletedSuffix(c.Reported), c.Expected);
  }
}

// A child process with its standard input and output on pipes.
class TChild {
 public:
  TChild(const std::string& Program, const std::vector<std::string>& Environment)
  {
    int in[2], out[2];
    // Close-on-exec drops the original descriptors in the new program, while the copies made by
    // dup2 stay open. Otherwise the child would hold the writing end of its own input and would
    // not see it close.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    Pid_ = fork();
    if (Pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // putenv stores the pointer, not a copy. The strings belong to the caller's vector, which
      // the forked child keeps until execl replaces it.
      for (const std::string& assignment : Environment) putenv(const_cast<char*>(assignment.c_str()));
      execl(Program.c_str(), Program.c_str(), nullptr);
      // Reached only when execl fails. _exit skips the exit handlers and stream buffers inherited
      // from the test program, which would otherwise run or be written twice.
      _exit(127);
    }
    // The parent gives up the child's ends. If it kept the writing end of the output, fgets in
    // Command would wait for ever once the child had ended.
    close(in[0]);
    close(out[1]);
    In_ = in[1];
    Out_ = fdopen(out[0], "r");
  }
  ~TChild()
  {
    if (In_ >= 0) close(In_);
    if (Out_) fclose(Out_);
    // Pid_ is -1 after Wait, so a child already collected is not signalled again under a number
    // that may have passed to another process. The waitpid after the kill leaves no zombie.
    if (Pid_ > 0) {
      kill(Pid_, SIGKILL);
      waitpid(Pid_, nullptr, 0);
    }
  }

  // Sends one command; the lines it answers, up to its "ok".
  std::vector<std::string> Command(const std::string& Line)
  {
    const std::string text = Line + "\n";
    EXPECT_EQ(write(In_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::vector<std::string> answer;
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, Out_)) {
      std::string got(buffer);
      if (!got.empty() && got.back() == '\n') got.pop_back();
      if (got == "ok") return answer;
      answer.push_back(got);
    }
    // The output ended before "ok" came. The lines read so far are still returned, so the caller's
    // own check can show them.
    ADD_FAILURE() << "the program ended during " << Line;
    return answer;
  }

  int Wait()
  {
    int status = 0;
    waitpid(Pid_, &status, 0);
    Pid_ = -1;
    // A child ended by a signal has no exit code and gives -1, which cannot be mistaken for a code
    // from 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t Pid_ = -1;
  int In_ = -1;
  FILE* Out_ = nullptr;
};

// The output of a shell command line and its exit code.
std::pair<std::string, int> RunCommandLine(const std::string& CommandLine)
{
  FILE* pipe = popen(CommandLine.c_str(), "r");
  std::string output;
  char buffer[4096];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) output += buffer;
  // When popen fails the status is -1, which WIFEXITED does not take for a normal exit, so the
  // code returned is -1 as well.
  const int status = pipe ? pclose(pipe) : -1;
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::vector<std::string> IniFilesUnder(const std::filesystem::path& Folder)
{
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Folder))
    if (entry.path().extension() == ".ini") found.push_back(entry.path().lexically_relative(Folder).string());
  // A directory is walked in no fixed order; sorting makes the list comparable.
  std::sort(found.begin(), found.end());
  return found;
}

TEST(ExecutablePath, ReplacedExecutableKeepsItsSettingsFileAndAutostartEntry)
{
  struct Case {
    const char* Name;
    bool Portable;  // a settings file beside the executable
  } cases[] = {
      {"settings in the user's configuration folder", false},
      {"settings beside the executable", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    const auto bin = dir.Path() / "bin";
    const auto config = dir.Path() / "config";
    std::filesystem::create_directories(bin);
    const auto exe = bin / "TavikDNSUpdater";
    std::filesystem::copy_file(TAVIK_EXECUTABLE_PROBE, exe);
    const auto ini = c.Portable ? bin / "TavikDNSUpdater.ini" : config / "TavikDNSUpdater" / "TavikDNSUpdater.ini";
    if (c.Portable) WriteFile(ini, "[User]\nDomain=old.example\n");

    // The settings, data and home folders are all moved below the temporary folder, so the test
    // leaves the user's own files alone and can search the whole tree for settings files
    // afterwards.
    TChild program(exe.string(), {"XDG_CONFIG_HOME=" + config.string(), "XDG_DATA_HOME=" + (dir.Path() / "data").string(),
                                  "HOME=" + (dir.Path() / "home").string()});
    EXPECT_TRUE(program.Command("start").empty());
    // A package upgrade: the new file is renamed over the running one.
    std::filesystem::copy_file(TAVIK_EXECUTABLE_PROBE, bin / ".TavikDNSUpdater.new");
    // The running process keeps the old file, which no longer has a name, so its reported path now
    // carries the deleted suffix. The save and the autostart entry that follow must both use the
    // path without it.
    std::filesystem::rename(bin / ".TavikDNSUpdater.new", exe);
    EXPECT_TRUE(program.Command("save new.example").empty());
    EXPECT_TRUE(program.Command("enable").empty());
    EXPECT_TRUE(program.Command("end").empty());
    EXPECT_EQ(program.Wait(), 0);

    EXPECT_EQ(FindIniValue(ReadFile(ini), "User", "Domain"), "new.example");
    std::vector<std::string> expected = {c.Portable ? "bin/TavikDNSUpdater.ini" : "config/TavikDNSUpdater/TavikDNSUpdater.ini"};
    EXPECT_EQ(IniFilesUnder(dir.Path()), expected) << "no other settings file";

    const std::string entry = ReadFile(config / "autostart" / "Tavik DNS Updater.desktop");
    const auto exec = FindIniValue(entry, "Desktop Entry", "Exec");
    ASSERT_TRUE(exec) << entry;
    EXPECT_EQ(*exec, std::string(1, '"').append(exe.string()).append(1, '"'));
    // The entry starts the program that is there now.
    const auto [output, code] = RunCommandLine(*exec + " --print");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(output, exe.string() + "\n");
  }
}

TEST(CoreDumps, OffOnceDisabled)
{
  // Done in a child because a hard limit lowered to 0 can't be raised again without privileges;
  // the test program keeps its own limits. The child reports the combined result through its exit
  // code.
  const pid_t child = fork();
  if (child == 0) {
    DisableCoreDumps();
    rlimit limit{};
    getrlimit(RLIMIT_CORE, &limit);
    _exit(prctl(PR_GET_DUMPABLE) == 0 && limit.rlim_cur == 0 && limit.rlim_max == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

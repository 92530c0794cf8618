// Starting at login on Linux: the entry written and deleted, its Exec and TryExec lines as launchers read them, failures.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/LogCapture.h"
#include "support/LogUtil.h"
#include "support/RegistryAutoStart.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

namespace {

// The name holds blanks and goes unchanged into both the file name, "Tavik DNS Updater.desktop",
// and the Name line, so the tests below cover a name that is more than one word.
constexpr char kName[] = "Tavik DNS Updater";

// The string-level unescaping every desktop entry value gets.
std::string UnescapeValue(const std::string& Value)
{
  // Undoes only the outer of the two escaping layers of an Exec value. The three characters \\$
  // come out as \$, which ExecArguments then reads as a plain dollar sign. A backslash at the very
  // end has nothing to escape and is copied as it is.
  std::string out;
  for (size_t i = 0; i < Value.size(); ++i) {
    if (Value[i] != '\\' || i + 1 == Value.size()) {
      out += Value[i];
      continue;
    }
    // The increment consumes the escaped character too, so of two backslashes the second is not
    // taken for the start of another escape.
    switch (Value[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: ADD_FAILURE() << "unknown escape in " << Value; out += Value[i];
    }
  }
  return out;
}

// The arguments of an Exec value as a launcher sees them.
std::vector<std::string> ExecArguments(const std::string& Exec)
{
  // The value's own escapes have to go first, before quotes are looked at. A single backslash in a
  // path stands as four in the file: this step leaves two, and the quoted branch below leaves one.
  const std::string line = UnescapeValue(Exec);
  std::vector<std::string> args;
  std::string current;
  bool inArg = false, quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Inside quotes a blank is an ordinary character. The closing quote ends the quoting but not
    // the argument, which goes on until a blank outside quotes or the end of the line.
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\') {
        // A backslash that ends the line yields a null character here, which fails the expectation
        // below instead of reading past the end.
        const char next = i + 1 < line.size() ? line[++i] : '\0';
        EXPECT_TRUE(next == '"' || next == '`' || next == '$' || next == '\\') << "bad escape in " << Exec;
        current += next;
      } else {
        current += c;
      }
      continue;
    }
    if (c == ' ') {
      // Clearing inArg along with the text means that a run of blanks ends one argument and adds
      // no empty ones.
      if (inArg) args.push_back(current), current.clear(), inArg = false;
      continue;
    }
    // Kept apart from whether current is empty, so that a pair of quotes with nothing between them
    // still counts as an argument.
    inArg = true;
    if (c == '"') {
      quoted = true;
    } else {
      EXPECT_EQ(std::string("\"'\\><~|&;$*?#()`").find(c), std::string::npos) << "reserved outside quotes: " << Exec;
      current += c;
    }
  }
  EXPECT_FALSE(quoted) << "unterminated quote in " << Exec;
  // The last argument has no blank after it, so the loop has not stored it yet.
  if (inArg) args.push_back(current);
  // Field codes: only the literal "%%" may appear.
  for (std::string& arg : args) {
    // Percent signs are undone last, on finished arguments: "100%%" becomes "100%", because the
    // first sign is skipped and the second copied. A lone sign at the end has already failed the
    // expectation, and the index then lands on the string's terminating null, which std::string
    // allows to be read.
    std::string plain;
    for (size_t i = 0; i < arg.size(); ++i) {
      if (arg[i] == '%') {
        EXPECT_TRUE(i + 1 < arg.size() && arg[i + 1] == '%') << "field code in " << Exec;
        ++i;
      }
      plain += arg[i];
    }
    arg = plain;
  }
  return args;
}

// The value of Key in an entry's text, as it stands there.
std::string EntryValue(const std::string& Entry, const std::string& Key)
{
  // The key has to stand at the start of the line, so asking for "Exec" does not match the TryExec
  // line. The first match wins, and further equals signs stay part of the value.
  std::istringstream in(Entry);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(Key + "=", 0) == 0) return line.substr(Key.size() + 1);
  ADD_FAILURE() << "no " << Key << " line in " << Entry;
  return {};
}

// Gives each test its own temporary folder and log capture. The autostart folder is only named
// here and not created, so a test that needs it to exist makes it first.
class AutoStart : public ::testing::Test {
 protected:
  // Declared first because Folder_ is built from it and Entry_ from Folder_, and members are
  // initialised in the order of their declaration.
  TTempDir Dir_;
  std::filesystem::path Folder_ = Dir_.Path() / "autostart";
  std::filesystem::path Entry_ = Folder_ / (std::string(kName) + ".desktop");
  TLogCapture Log_;
};

TEST_F(AutoStart, EnablingTwiceWritesTheSameEntry)
{
  // The folder does not exist yet at this point; that reads as disabled and is no error.
  EXPECT_FALSE(IsAutoStartEnabled(kName, Folder_));
  SetAutoStart("/opt/tavik/TavikDNSUpdater", kName, true, Folder_);
  // The same path stands bare in TryExec and quoted in Exec, since only Exec is split into
  // arguments.
  const std::string expected =
      "[Desktop Entry]\nType=Application\nName=Tavik DNS Updater\n"
      "Comment=Keep your host names at Tavik DNS pointed at this machine's address\n"
      "Icon=org.tavikdns.TavikDNSUpdater\nTryExec=/opt/tavik/TavikDNSUpdater\nExec=\"/opt/tavik/TavikDNSUpdater\"\n";
  EXPECT_EQ(ReadFile(Entry_), expected);
  SetAutoStart("/opt/tavik/TavikDNSUpdater", kName, true, Folder_);
  EXPECT_EQ(ReadFile(Entry_), expected);
  EXPECT_TRUE(IsAutoStartEnabled(kName, Folder_));
  // Counts what is in the folder, so a temporary file left by either write would show up as a
  // second item.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder_), {}), 1);
  // Four calls with two lines each, in call order. The second enabling logs that it writes
  // although the text of the entry stays the same.
  EXPECT_EQ(Log_.Lines(), (std::vector<std::string>{
                             "Reading AutoStart setting...",
                             "- AutoStart is: Disabled",
                             "About to change AutoStart key...",
                             "- Writing AutoStart key: Tavik DNS Updater",
                             "About to change AutoStart key...",
                             "- Writing AutoStart key: Tavik DNS Updater",
                             "Reading AutoStart setting...",
                             "- AutoStart is: Enabled",
                         }));
}

TEST_F(AutoStart, EntryShowsTheProgramsIconAndComment)
{
  SetAutoStart("/usr/bin/TavikDNSUpdater", kName, true, Folder_);
  std::istringstream in(ReadFile(Entry_));
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "[Desktop Entry]");
  // Comparing as a map leaves the order of the keys open; the test above fixes that order through
  // the whole text.
  std::map<std::string, std::string> keys;
  while (std::getline(in, line)) {
    const size_t equals = line.find('=');
    ASSERT_NE(equals, std::string::npos) << line;
    // A map would hide a repeated key by keeping the first value, so the result of emplace is
    // checked to report it.
    EXPECT_TRUE(keys.emplace(line.substr(0, equals), line.substr(equals + 1)).second) << "twice: " << line;
  }
  EXPECT_EQ(keys, (std::map<std::string, std::string>{
                      {"Type", "Application"},
                      {"Name", "Tavik DNS Updater"},
                      {"Comment", "Keep your host names at Tavik DNS pointed at this machine's address"},
                      {"Icon", "org.tavikdns.TavikDNSUpdater"},
                      {"TryExec", "/usr/bin/TavikDNSUpdater"},
                      {"Exec", "\"/usr/bin/TavikDNSUpdater\""},
                  }));
}

TEST_F(AutoStart, DisablingWhenNothingIsThereChangesNothing)
{
  // With the folder in place the call gets as far as the entry itself, and it logs the deletion
  // even though there is no entry to delete.
  std::filesystem::create_directories(Folder_);
  EXPECT_NO_THROW(SetAutoStart("/x", kName, false, Folder_));
  EXPECT_TRUE(std::filesystem::is_empty(Folder_));
  EXPECT_EQ(Log_.Lines(), (std::vector<std::string>{"About to change AutoStart key...",
                                                   "- Deleting AutoStart key: Tavik DNS Updater"}));
}

TEST_F(AutoStart, AnyEntryOfThatNameCountsAndIsDeleted)
{
  std::filesystem::create_directories(Folder_);
  // The text is no valid entry, which shows that the file's existence alone counts as enabled. The
  // unnamed stream closes at the end of the statement, so the file is complete before it is looked
  // at.
  std::ofstream(Entry_) << "not even a desktop entry";
  std::ofstream(Folder_ / "Other.desktop") << "[Desktop Entry]\n";
  EXPECT_TRUE(IsAutoStartEnabled(kName, Folder_));
  SetAutoStart("/x", kName, false, Folder_);
  EXPECT_FALSE(std::filesystem::exists(Entry_));
  EXPECT_TRUE(std::filesystem::exists(Folder_ / "Other.desktop")) << "other names are left alone";
  EXPECT_FALSE(IsAutoStartEnabled(kName, Folder_));
}

TEST_F(AutoStart, ExecLineStartsAndTryExecNamesExactlyThePath)
{
  // Each path aims at one kind of trouble: blanks, quotes, dollar and backtick, backslashes single
  // and double, percent signs, tab and newline, the other reserved characters, and UTF-8 beyond
  // ASCII.
  const char* paths[] = {
      "/usr/bin/TavikDNSUpdater",
      "/home/user/My Programs/Tavik DNS Updater",
      "/opt/\"quoted\"/app",
      "/opt/$HOME/`id`/app",
      "/opt/back\\slash\\\\twice/app",
      "/opt/100%/%f %u/app",
      "/opt/tab\there/new\nline/app",
      "/opt/'single' ;&|<>*?#()~/app",
      "/opt/\xC3\xA4\xE2\x82\xAC/app",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    SetAutoStart(path, kName, true, Folder_);
    const std::string entry = ReadFile(Entry_);
    // Seven lines are the header and six keys. A newline copied raw from the path would add one
    // for TryExec and one for Exec.
    EXPECT_EQ(std::count(entry.begin(), entry.end(), '\n'), 7) << "every value stays on its line";
    // Comparing the whole list also catches a path split at its blanks, which would give several
    // arguments.
    EXPECT_EQ(ExecArguments(EntryValue(entry, "Exec")), std::vector<std::string>{path});
    // A launcher skips the entry when this file is gone: the program itself, unquoted.
    EXPECT_EQ(UnescapeValue(EntryValue(entry, "TryExec")), path);
  }
}

TEST_F(AutoStart, DesktopLauncherStartsTheQuotedPath)
{
  if (access("/usr/bin/gio", X_OK) != 0) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
  // GLib cannot launch a path holding "%" at all, so that character is left to the parser test above.
  const auto folder = Dir_.Path() / "my apps" / "\"q\" $HOME `id` back\\slash";
  // The folder name brings blanks, double quotes, a dollar sign, backticks and a backslash
  // together, so each has to survive a real launcher.
  std::filesystem::create_directories(folder);
  const auto program = folder / "Tavik DNS Updater";
  const auto marker = Dir_.Path() / "started";
  // The script records the path it was started under. It writes to a ".part" file and renames it,
  // so once the marker exists its text is complete, and waiting for its existence is enough.
  std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$0\" > '" << marker.string() << ".part' && mv '"
                         << marker.string() << ".part' '" << marker.string() << "'\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  SetAutoStart(program.string(), kName, true, Folder_);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No shell stands in between, so the blanks in the entry's path need no quoting here.
    execl("/usr/bin/gio", "gio", "launch", Entry_.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit keeps the child from running on through the remaining
    // tests, and 127 makes the status check in the parent fail.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "gio could not load the entry";
  // The launcher does not wait for the program; give it a generous while to appear.
  for (int i = 0; i < 400 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The wait lasts at most 400 times 50 ms, or 20 seconds. The comparison proves that the launcher
  // passed the path on unchanged.
  EXPECT_EQ(ReadFile(marker), program.string());
}

TEST_F(AutoStart, MissingFolderIsCreatedButNotByReading)
{
  // Two levels are missing, so enabling has to create the parent as well, and the check on the
  // parent shows that reading created neither.
  const auto nested = Dir_.Path() / "config" / "autostart";
  EXPECT_FALSE(IsAutoStartEnabled(kName, nested));
  EXPECT_FALSE(std::filesystem::exists(nested.parent_path()));
  SetAutoStart("/x", kName, true, nested);
  EXPECT_TRUE(IsAutoStartEnabled(kName, nested));
}

TEST_F(AutoStart, FolderThatCannotBeMadeIsLoggedAndSkipped)
{
  std::ofstream(Dir_.Path() / "file") << "in the way";
  // Two ways to be blocked: the folder's own name is taken by a regular file, or its parent is a
  // regular file.
  for (const auto& folder : {Dir_.Path() / "file", Dir_.Path() / "file" / "autostart"}) {
    SCOPED_TRACE(folder.string());
    // The whole log is compared in each round, so the lines of the round before have to go first.
    Log_.Clear();
    EXPECT_NO_THROW(SetAutoStart("/x", kName, true, folder));
    EXPECT_NO_THROW(SetAutoStart("/x", kName, false, folder));
    EXPECT_FALSE(IsAutoStartEnabled(kName, folder));
    EXPECT_EQ(Log_.Lines(), (std::vector<std::string>{
                               "About to change AutoStart key...",
                               "- Failed to access registry!",
                               "About to change AutoStart key...",
                               "- Failed to access registry!",
                               "Reading AutoStart setting...",
                               "- Failed to access registry!",
                           }));
  }
  EXPECT_EQ(ReadFile(Dir_.Path() / "file"), "in the way");
}

TEST_F(AutoStart, FailedWriteNamesTheValue)
{
  // This creates the autostart folder as well, so the failure comes from the entry file and not
  // from the folder.
  std::filesystem::create_directories(Entry_);  // a folder where the entry file would go
  try {
    SetAutoStart("/x", kName, true, Folder_);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to set data for 'Tavik DNS Updater'");
  }
  EXPECT_TRUE(std::filesystem::is_directory(Entry_));
  // The one item is the blocking folder itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder_), {}), 1) << "no temporary file left";
}

TEST_F(AutoStart, NameThatWouldLeaveTheFolderIsRefused)
{
  // Joined to the folder, this name would give "escape.desktop" one level up, which is the path
  // checked next.
  EXPECT_THROW(SetAutoStart("/x", "../escape", true, Folder_), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(Dir_.Path() / "escape.desktop"));
  // This name goes up and back into the same folder. Asking about it gives false, while writing
  // under such a name throws.
  EXPECT_FALSE(IsAutoStartEnabled("../autostart/x", Folder_));
}

TEST(AutoStartFolder, FollowsTheConfigHome)
{
  TTempDir dir;
  // Both variables are set at first, which shows that XDG_CONFIG_HOME takes precedence over HOME.
  // Once it is unset, the folder is looked for in ".config" under HOME.
  setenv("HOME", (dir.Path() / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir.Path() / "cfg").c_str(), 1);
  EXPECT_EQ(AutoStartFolder(), dir.Path() / "cfg" / "autostart");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(AutoStartFolder(), dir.Path() / "home" / ".config" / "autostart");
  // The environment belongs to the whole process, so the variable must not go on pointing to a
  // folder that is removed with dir.
  unsetenv("HOME");
}

}  // namespace

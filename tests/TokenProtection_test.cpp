/*
 * Checks strict Base64 coding and the protection of a token under a key file in the user's data
 * folder. The fixture points XDG_DATA_HOME into a temporary folder, so keys are made, spoilt and
 * replaced there. Tests of the key first call ProtectToken, which makes the key when none exists,
 * then change the stored text, the key file or the data home and see what UnprotectToken still
 * returns. The last two tests plant leftovers of key making and let two processes race for the
 * first key.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/Base64.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TokenProtection.h"

namespace {

// The mask drops the file type and keeps the permission, set-id and sticky bits, so a result of
// 0600 also rules those out. stat follows symbolic links, so a caller that cares about a link
// checks for it separately.
unsigned ModeOf(const std::filesystem::path& Path)
{
  struct stat st {};
  EXPECT_EQ(stat(Path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

std::vector<std::string> FilesIn(const std::filesystem::path& Folder)
{
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class TokenProtection : public ::testing::Test {
 protected:
  void SetUp() override { UseDataHome(Dir_.Path() / "data"); }
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }
  static void UseDataHome(const std::filesystem::path& Path) { setenv("XDG_DATA_HOME", Path.c_str(), 1); }
  std::filesystem::path KeyFolder() const { return Dir_.Path() / "data" / "TavikDNSUpdater"; }
  TTempDir Dir_;
};

TEST(Base64, EncodesAndDecodesStrictly)
{
  // The last row needs the explicit length 3, as its bytes end in NUL. FB FF 00 splits into the
  // six-bit values 62, 63, 60 and 0, which are "+/8A", so both symbols of the alphabet occur.
  struct Case {
    std::string Bytes;
    std::string Text;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xFB\xFF\x00", 3), "+/8A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Base64Encode(c.Bytes), c.Text);
    EXPECT_EQ(Base64Decode(c.Text), c.Bytes);
  }
  // "Zh==" fails on spare bits: h is 33, binary 100001, and the four low bits left over after the
  // single byte must be zero, as in g (32). "Zm9=" is the same with two spare bits.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm 9v", "Zh==", "Zm9=", "Zg==Zg==", "Zm-v", "=Zm9"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Base64Decode(bad), std::nullopt);
  }
}

TEST_F(TokenProtection, RoundTripsAndHidesTheToken)
{
  struct Case {
    const char* Name;
    std::string Token;
    // The token's length in UTF-16, which sets the stored size. The non-ASCII row has five
    // characters of one unit and a last one beyond U+FFFF that takes two, so 7.
    size_t Utf16Units;
  } cases[] = {
      {.Name = "ASCII", .Token = "0123456789abcdef0123456789abcdef", .Utf16Units = 32},
      {.Name = "non-ASCII", .Token = "p\xC3\xA4ss\xE2\x82\xAC\xF0\x9F\x94\x91", .Utf16Units = 7},
      {.Name = "one character", .Token = "x", .Utf16Units = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string stored = ProtectToken(c.Token);
    // A single letter may well occur in random Base64; longer tokens must not.
    if (c.Token.size() > 4) {
      EXPECT_EQ(stored.find(c.Token), std::string::npos);
    }
    const auto blob = Base64Decode(stored);
    ASSERT_TRUE(blob);
    // 29 fixed bytes and two for each UTF-16 unit: 93 for the 32 ASCII characters, 31 for the
    // single letter.
    EXPECT_EQ(blob->size(), 1 + 12 + 2 * c.Utf16Units + 16);
    EXPECT_EQ((*blob)[0], '\x01');
    EXPECT_EQ(UnprotectToken(stored), c.Token);
    EXPECT_NE(ProtectToken(c.Token), stored) << "a fresh nonce each time";
  }
}

TEST_F(TokenProtection, TamperedOrForeignValuesDoNotUnprotect)
{
  const std::string stored = ProtectToken("secret-token");
  std::string blob = *Base64Decode(stored);
  // Twelve characters make a blob of 53 bytes, and one bit is flipped in each in turn. The changed
  // blob is encoded again, so the refusal comes from the check of the blob and not from Base64.
  for (size_t i = 0; i < blob.size(); ++i) {
    SCOPED_TRACE(i);
    std::string changed = blob;
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    EXPECT_EQ(UnprotectToken(Base64Encode(changed)), std::nullopt);
  }
  EXPECT_EQ(UnprotectToken(Base64Encode(blob.substr(0, blob.size() - 1))), std::nullopt);
  EXPECT_EQ(UnprotectToken("secret-token"), std::nullopt);
  EXPECT_EQ(UnprotectToken(""), std::nullopt);

  UseDataHome(Dir_.Path() / "other-user");
  EXPECT_EQ(UnprotectToken(stored), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(Dir_.Path() / "other-user")) << "reading never makes a key";
}

TEST_F(TokenProtection, KeyIsPrivateAndMadeOnce)
{
  EXPECT_FALSE(std::filesystem::exists(KeyFolder()));
  const std::string first = ProtectToken("t");
  EXPECT_EQ(ModeOf(KeyFolder()), 0700u);
  const auto key = KeyFolder() / "token.key";
  EXPECT_EQ(ModeOf(key), 0600u);
  EXPECT_EQ(std::filesystem::file_size(key), 32u);
  // An unchanged write time shows that the second token used the existing key; the count of one
  // entry shows that making it left no temporary.
  const auto written = std::filesystem::last_write_time(key);
  ProtectToken("u");
  EXPECT_EQ(std::filesystem::last_write_time(key), written);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(KeyFolder()), {}), 1);
  EXPECT_EQ(UnprotectToken(first), "t");
}

TEST_F(TokenProtection, NoKeyNoProtectedToken)
{
  std::filesystem::create_directories(Dir_.Path() / "data");
  std::ofstream(KeyFolder()) << "in the way";
  EXPECT_THROW(ProtectToken("t"), std::runtime_error);
}

TEST_F(TokenProtection, OnlyAPrivateKeyFileOfTheUserIsUsed)
{
  const std::string stored = ProtectToken("tok-private");
  const std::filesystem::path key = KeyFolder() / "token.key";
  // Kept so that the loop can put the same key back after each case, since stored can be read
  // under these bytes alone.
  const std::string bytes = [&] {
    std::ifstream in(key, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  struct Case {
    const char* Name;
    void (*Spoil)(const std::filesystem::path& Key);
    const char* Problem;  // after the key's path
    bool Replaced;        // a new token gets a new key in its place
  } cases[] = {
      {"readable by the group and others", [](const std::filesystem::path& Key) { chmod(Key.c_str(), 0644); },
       " is readable by other users", true},
      {"writable by the group", [](const std::filesystem::path& Key) { chmod(Key.c_str(), 0620); },
       " is open to other users", true},
      {"cut short",
       [](const std::filesystem::path& Key) { std::filesystem::resize_file(Key, 31); },
       " is not a key of 32 bytes", true},
      {"a link to a private key",
       [](const std::filesystem::path& Key) {
         // The target keeps its private mode and right size, so being a link is the one thing
         // wrong. The relative target is resolved from the link's own folder.
         std::filesystem::rename(Key, Key.parent_path() / "elsewhere");
         std::filesystem::create_symlink("elsewhere", Key);
       },
       " is a symbolic link", true},
      {"a FIFO in its place, nobody writing",
       [](const std::filesystem::path& Key) {
         std::filesystem::remove(Key);
         // Opening a FIFO to read normally blocks until a writer comes, and none does here. A
         // failed ASSERT leaves the lambda, not the test.
         ASSERT_EQ(mkfifo(Key.c_str(), 0600), 0);
       },
       " is not a regular file", true},
      {"a folder in its place",
       [](const std::filesystem::path& Key) {
         std::filesystem::remove(Key);
         std::filesystem::create_directory(Key);
       },
       " is a folder", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Spoil(key);
    TLogCapture log;
    EXPECT_EQ(UnprotectToken(stored), std::nullopt) << "no hang, no use";
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_EQ(log.Lines()[0], "- Token key not used: " + key.string() + c.Problem);
    EXPECT_EQ(TokenKeyProblem(), "The token key " + key.string() + c.Problem);
    if (c.Replaced) {
      // What the old key protected is lost with it; the new token is protected under a private key.
      const std::string fresh = ProtectToken("new");
      EXPECT_FALSE(std::filesystem::is_symlink(key));
      EXPECT_EQ(ModeOf(key), 0600u);
      EXPECT_EQ(std::filesystem::file_size(key), 32u);
      EXPECT_EQ(UnprotectToken(fresh), "new");
      EXPECT_EQ(UnprotectToken(stored), std::nullopt);
      EXPECT_EQ(TokenKeyProblem(), "");
    } else {
      try {
        ProtectToken("new");
        ADD_FAILURE() << "protected";
      } catch (const TTokenKeyRefused& e) {
        EXPECT_EQ(std::string(e.what()), "The token key " + key.string() + c.Problem);
      }
      EXPECT_TRUE(std::filesystem::is_directory(key)) << "never a new key beside a spoilt one";
    }
    std::filesystem::remove_all(key);
    std::filesystem::remove(KeyFolder() / "elsewhere");
    std::ofstream(key, std::ios::binary) << bytes;
    // A new file gets its mode from the umask, and a key that others can read would be refused.
    chmod(key.c_str(), 0600);
    EXPECT_EQ(UnprotectToken(stored), "tok-private");
    EXPECT_EQ(FilesIn(KeyFolder()), std::vector<std::string>{"token.key"}) << "no temporary file left";
  }
}

TEST_F(TokenProtection, WhatAKilledMakerOfTheKeyLeftGoesAtTheNextStart)
{
  struct Case {
    const char* Name;
    bool KeyPlaced;    // killed after the key was linked into place, before its temporary went
    bool MakerAtWork;  // another process holds the folder while it makes the key
    bool Removed;
  } cases[] = {
      {"killed before the key was in place", false, false, true},
      {"killed after the key was in place", true, false, true},
      {"a maker still at work", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(KeyFolder());
    std::string stored;
    if (c.KeyPlaced) stored = ProtectToken("kept");
    std::filesystem::create_directories(KeyFolder());
    // Six characters after the last dot mark a temporary of the key; of the look-alikes below, one
    // has seven and one lacks the leading dot.
    const std::filesystem::path temporary = KeyFolder() / ".token.key.Ab3xYz";
    std::ofstream(temporary, std::ios::binary) << std::string(32, 'k');
    chmod(temporary.c_str(), 0600);
    // Names that only look alike stay.
    for (const char* other : {".token.key.longer7", "token.key.Ab3xYz", "notes"})
      std::ofstream(KeyFolder() / other) << "mine";
    // A flock belongs to the open file, not to the process, so a lock held here also stops a
    // second open of the folder in this process and can play the other maker. Closing the
    // descriptor releases it.
    const int folder = open(KeyFolder().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    if (c.MakerAtWork) {
      ASSERT_EQ(flock(folder, LOCK_EX), 0);
    }
    RemoveStaleTokenKeyTemporaries();
    close(folder);
    EXPECT_EQ(std::filesystem::exists(temporary), !c.Removed);
    for (const char* other : {".token.key.longer7", "token.key.Ab3xYz", "notes"})
      EXPECT_TRUE(std::filesystem::exists(KeyFolder() / other)) << other;
    if (c.KeyPlaced) {
      EXPECT_EQ(UnprotectToken(stored), "kept");
    }
  }
  std::filesystem::remove_all(KeyFolder());
  RemoveStaleTokenKeyTemporaries();
  EXPECT_FALSE(std::filesystem::exists(KeyFolder())) << "a start without a key makes no folder";
}

TEST_F(TokenProtection, RacingProcessesEndWithOneKey)
{
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const auto home = Dir_.Path() / ("race" + std::to_string(round));
    UseDataHome(home);
    // start is the gate: both children block on it until the parent has forked them both and
    // writes two bytes, one for each. results carries their stored texts back.
    int start[2], results[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(results), 0);
    pid_t children[2];
    for (pid_t& child : children) {
      child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(start[1]);
        char go;
        // _exit leaves without running the exit handlers and destructors of the copied test
        // program; the codes 2, 3 and 4 tell which step failed.
        if (read(start[0], &go, 1) != 1) _exit(2);
        std::string line;
        try {
          line = ProtectToken("race-token") + "\n";
        } catch (...) {
          _exit(3);
        }
        // One write of 69 bytes, below the size up to which pipe writes are atomic, so the two
        // lines cannot mix.
        if (write(results[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
        _exit(0);
      }
    }
    close(start[0]);
    close(results[1]);
    ASSERT_EQ(write(start[1], "gg", 2), 2);
    close(start[1]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string output;
    char buffer[512];
    for (ssize_t n; (n = read(results[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
    close(results[0]);
    const size_t split = output.find('\n');
    ASSERT_NE(split, std::string::npos);
    EXPECT_EQ(UnprotectToken(output.substr(0, split)), "race-token");
    // With two lines of 68 characters the output has 138 bytes and split is 68, so the second text
    // starts at 69 and is 138 - 68 - 2 = 68 long, without its newline.
    EXPECT_EQ(UnprotectToken(output.substr(split + 1, output.size() - split - 2)), "race-token");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home / "TavikDNSUpdater"), {}), 1);
  }
}

}  // namespace

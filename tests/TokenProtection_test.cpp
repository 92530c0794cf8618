/*
 * Checks that tokens are stored as encrypted Base64 text under a key file private to the user, and
 * that altered or foreign values, or a key that cannot be used, give nullopt. The fixture points
 * XDG_DATA_HOME at a temporary folder, under which ProtectToken makes the key on first use and
 * finds it again later. Further tests spoil that key file or let two processes make it at once,
 * after which one key must be left.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/Base64.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TokenProtection.h"

namespace {

// A failed stat is reported and gives 0, since st starts zeroed; ASSERT would not compile in a
// function that returns a value.
unsigned ModeOf(const std::filesystem::path& Path)
{
  struct stat st {};
  EXPECT_EQ(stat(Path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

class TokenProtection : public ::testing::Test {
 protected:
  void SetUp() override { UseDataHome(Dir_.Path() / "data"); }
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }
  static void UseDataHome(const std::filesystem::path& Path) { setenv("XDG_DATA_HOME", Path.c_str(), 1); }
  // Stays under data even after a test has pointed XDG_DATA_HOME elsewhere.
  std::filesystem::path KeyFolder() const { return Dir_.Path() / "data" / "TavikDNSUpdater"; }
  TTempDir Dir_;
};

TEST(Base64, EncodesAndDecodesStrictly)
{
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
  // Decoding accepts a single spelling per value. Zh== is refused because h has a set bit among
  // the four that belong to no byte, and Zm9= likewise among its two; the hyphen belongs to the
  // URL alphabet.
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
    // Two bytes per UTF-16 unit and 29 more. The non-ASCII token has five characters of one unit
    // and a key symbol of two, which makes 7 units and 43 bytes.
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
  // Flipping one bit in each byte in turn shows that no byte of the value, the first included,
  // goes unchecked.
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
  const auto written = std::filesystem::last_write_time(key);
  ProtectToken("u");
  // An unchanged write time shows that the second call reused the key, and the single folder entry
  // that no temporary file is left.
  EXPECT_EQ(std::filesystem::last_write_time(key), written);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(KeyFolder()), {}), 1);
  EXPECT_EQ(UnprotectToken(first), "t");
}

TEST_F(TokenProtection, NoKeyNoProtectedToken)
{
  std::filesystem::create_directories(Dir_.Path() / "data");
  // A plain file where the key folder belongs keeps the folder from being made; ProtectToken must
  // then throw, not hand out a token without protection.
  std::ofstream(KeyFolder()) << "in the way";
  EXPECT_THROW(ProtectToken("t"), std::runtime_error);
}

TEST_F(TokenProtection, OnlyAPrivateKeyFileOfTheUserIsUsed)
{
  const std::string stored = ProtectToken("tok-private");
  const std::filesystem::path key = KeyFolder() / "token.key";
  const std::string bytes = [&] {
    std::ifstream in(key, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  struct Case {
    const char* Name;
    void (*Spoil)(const std::filesystem::path& Key);
  } cases[] = {
      {"readable by the group and others", [](const std::filesystem::path& Key) { chmod(Key.c_str(), 0644); }},
      {"a FIFO in its place, nobody writing",
       [](const std::filesystem::path& Key) {
         std::filesystem::remove(Key);
         // Opening a FIFO for reading normally blocks until a writer comes, so a plain open of the
         // key would hang here.
         ASSERT_EQ(mkfifo(Key.c_str(), 0600), 0);
       }},
      {"a folder in its place",
       [](const std::filesystem::path& Key) {
         std::filesystem::remove(Key);
         std::filesystem::create_directory(Key);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Spoil(key);
    TLogCapture log;
    EXPECT_EQ(UnprotectToken(stored), std::nullopt) << "no hang, no use";
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_TRUE(log.Lines()[0].starts_with("- Token key not used: " + key.string())) << log.Lines()[0];
    EXPECT_THROW(ProtectToken("new"), std::runtime_error) << "never a new key beside a spoilt one";
    std::filesystem::remove_all(key);
    std::ofstream(key, std::ios::binary) << bytes;
    // A new file gets its mode from the umask, so 0600 is set by hand. The old bytes must then
    // work again, which shows that the refusal was about the file and not the stored value.
    chmod(key.c_str(), 0600);
    EXPECT_EQ(UnprotectToken(stored), "tok-private");
  }
}

TEST_F(TokenProtection, RacingProcessesEndWithOneKey)
{
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const auto home = Dir_.Path() / ("race" + std::to_string(round));
    UseDataHome(home);
    // Both children block on start until the parent writes two bytes, one for each, so their calls
    // to ProtectToken begin nearly together; results carries the stored texts back.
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
        // _exit ends the child at once, without the exit handlers and buffered output it
        // inherited; returning would let it run on through the tests as a second runner.
        if (read(start[0], &go, 1) != 1) _exit(2);
        std::string line;
        try {
          line = ProtectToken("race-token") + "\n";
        } catch (...) {
          _exit(3);
        }
        // Each line goes out in one small write, which a pipe keeps in one piece, so the two lines
        // cannot mix.
        if (write(results[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
        _exit(0);
      }
    }
    close(start[0]);
    // While the parent held its own write end, the read loop below would never see the end.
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
    // Both texts must unprotect with the key that is left; a process that had used a key since
    // replaced would fail here.
    EXPECT_EQ(UnprotectToken(output.substr(0, split)), "race-token");
    EXPECT_EQ(UnprotectToken(output.substr(split + 1, output.size() - split - 2)), "race-token");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home / "TavikDNSUpdater"), {}), 1);
  }
}

}  // namespace

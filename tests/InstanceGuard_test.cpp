// The Linux single-instance guard: where it lives when the session gives no runtime folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/InstanceGuard.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Checks where the guard's lock file lands and what the caller learns, under a replaced
// environment. The fixture saves three variables, unsets the runtime folder and aims the cache and
// temporary folders into a fresh TTempDir. Its destructor puts the saved values back, so a test
// may set them again. Each test lays out folders first, then calls AcquireInstanceGuard and
// compares its result.
class InstanceGuardTest : public ::testing::Test {
 protected:
  InstanceGuardTest()
  {
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "TMPDIR"}) {
      const char* value = std::getenv(name);
      // Copied, because setenv below may invalidate the pointer. nullopt keeps an unset variable
      // apart from one set to an empty text.
      Saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    unsetenv("XDG_RUNTIME_DIR");
    setenv("XDG_CACHE_HOME", (Dir_.Path() / "cache").c_str(), 1);
    setenv("TMPDIR", (Dir_.Path() / "tmp").c_str(), 1);
    // Only the temporary folder is made here. The cache folder stays missing, so the guard has to
    // create it.
    fs::create_directory(Dir_.Path() / "tmp");
  }
  ~InstanceGuardTest() override
  {
    for (const auto& [name, value] : Saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  static unsigned ModeOf(const fs::path& Path)
  {
    struct stat st {};
    EXPECT_EQ(lstat(Path.c_str(), &st), 0) << Path;
    return st.st_mode & 07777;
  }

  TTempDir Dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> Saved_;
};

TEST_F(InstanceGuardTest, WithoutARuntimeFolderTheUsersCacheHoldsIt)
{
  const fs::path planted = Dir_.Path() / "tmp" / ("TavikDNSUpdater-" + std::to_string(getuid()));
  fs::create_directory(planted);
  // What another user could leave in the shared temporary folder; only root can show it here.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
  }
  // Set explicitly because the umask limits the mode create_directory gives.
  chmod(planted.c_str(), 0777);

  const fs::path folder = Dir_.Path() / "cache" / "TavikDNSUpdater";
  // Kept in a variable, so the guard is still held when the second call below looks for the name.
  const TInstanceGuard first = AcquireInstanceGuard("TestGuard");
  EXPECT_EQ(first.State, TGuardState::Acquired) << first.ErrorCode;
  EXPECT_EQ(first.Path, (folder / "TestGuard").string());
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(AcquireInstanceGuard("TestGuard").State, TGuardState::AlreadyRunning);
  EXPECT_TRUE(fs::is_empty(planted)) << "nothing goes into the planted folder";
}

TEST_F(InstanceGuardTest, AnOpenCacheFolderIsMadePrivate)
{
  const fs::path folder = Dir_.Path() / "cache" / "TavikDNSUpdater";
  fs::create_directories(folder);
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(AcquireInstanceGuard("TestGuard").State, TGuardState::Acquired);
  EXPECT_EQ(ModeOf(folder), 0700u);
}

TEST_F(InstanceGuardTest, FailureNamesTheLockFileAndTheReason)
{
  setenv("XDG_RUNTIME_DIR", Dir_.Path().c_str(), 1);
  // A folder takes the lock file's name, and opening a folder for writing fails with EISDIR.
  fs::create_directory(Dir_.Path() / "TestGuard");
  const TInstanceGuard guard = AcquireInstanceGuard("TestGuard");
  EXPECT_EQ(guard.State, TGuardState::Failed);
  EXPECT_EQ(guard.Path, (Dir_.Path() / "TestGuard").string());
  EXPECT_EQ(guard.ErrorCode, static_cast<uint32_t>(EISDIR));
}

}  // namespace

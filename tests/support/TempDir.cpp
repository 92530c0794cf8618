/*
 * Makes a uniquely named folder in the constructor, which throws when it cannot, and deletes it
 * with everything inside in the destructor.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <random>

TTempDir::TTempDir()
{
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        std::filesystem::temp_directory_path() / ("tavik-test-" + std::to_string(random()));
    // create_directory is false for a folder that was already there.
    if (std::filesystem::create_directory(candidate)) {
      Path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder");
}
#else
TTempDir::TTempDir()
{
  std::string pattern = (std::filesystem::temp_directory_path() / "tavik-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  Path_ = pattern;
}
#endif

TTempDir::~TTempDir()
{
  // Taking an error code keeps a failed removal from throwing out of the destructor, which would
  // end the process; leftovers simply stay.
  std::error_code ec;
  std::filesystem::remove_all(Path_, ec);
}

#include "support/TempDir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

TTempDir::TTempDir()
{
  std::string pattern = (std::filesystem::temp_directory_path() / "tavik-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  Path_ = pattern;
}

TTempDir::~TTempDir()
{
  std::error_code ec;
  std::filesystem::remove_all(Path_, ec);
}

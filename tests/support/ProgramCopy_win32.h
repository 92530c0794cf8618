#pragma once
// The built program, copied into a temporary folder for each test so that its
// settings file is the test's own.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "support/TempDir.h"

// The program as the build leaves it, one folder above the tests.
inline std::filesystem::path BuiltProgram()
{
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self).parent_path().parent_path() / "TavikDNSUpdater.exe";
}

class TProgramCopyTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    ASSERT_TRUE(std::filesystem::exists(BuiltProgram())) << BuiltProgram();
    std::filesystem::copy_file(BuiltProgram(), Exe());
  }
  std::filesystem::path Exe() const { return Dir_.Path() / "TavikDNSUpdater.exe"; }
  std::filesystem::path Ini() const { return Dir_.Path() / "TavikDNSUpdater.ini"; }

  TTempDir Dir_;
};

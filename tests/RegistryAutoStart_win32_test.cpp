/*
 * Checks starting at login on Windows against the Run key of the current user in the real
 * registry. The tests switch the setting through SetAutoStart and IsAutoStartEnabled, while the
 * helpers read, write and delete values straight through the Windows API, so that the code under
 * test does not vouch for itself. The tests share one value name, which the fixture deletes before
 * and after each of them; a value of that name from before the run is therefore gone afterwards.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/LogUtil.h"
#include "support/RegistryAutoStart.h"
#include "support/WinText.h"

namespace {

constexpr char kName[] = "Tavik DNS Updater";
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Holds the raw bytes and the type so that a test can check the terminator and the kind of value,
// which a plain string would hide. Exists stays false if the key or the value is missing.
struct TStoredValue {
  bool Exists = false;
  DWORD Type = 0;
  std::vector<BYTE> Data;
};

TStoredValue ReadRunValue(const std::wstring& Name)
{
  TStoredValue value;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
  DWORD size = 0;
  // The first query passes no buffer and only learns the size; the second fetches the bytes.
  if (RegQueryValueExW(key, Name.c_str(), nullptr, &value.Type, nullptr, &size) == ERROR_SUCCESS) {
    value.Data.resize(size);
    value.Exists = RegQueryValueExW(key, Name.c_str(), nullptr, &value.Type, value.Data.data(), &size) == ERROR_SUCCESS;
    // The call replaces size by the number of bytes it delivered, so the buffer is cut to that.
    value.Data.resize(size);
  }
  RegCloseKey(key);
  return value;
}

// Returns void because the ASSERT macros need it. A failed one leaves only this helper, and the
// calling test goes on.
void WriteRunValue(const std::wstring& Name, DWORD Type, const void* Data, DWORD Size)
{
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, Name.c_str(), 0, Type, static_cast<const BYTE*>(Data), Size), ERROR_SUCCESS);
  RegCloseKey(key);
}

// A missing key or value is passed over in silence, so this also serves as cleanup when there is
// nothing to clean.
void DeleteRunValue(const std::wstring& Name)
{
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, Name.c_str());
  RegCloseKey(key);
}

class RunKeyTest : public ::testing::Test {
 protected:
  // Deleting beforehand too removes what a run that broke off may have left.
  void SetUp() override { DeleteRunValue(Widen(kName)); }
  void TearDown() override { DeleteRunValue(Widen(kName)); }
};

TEST_F(RunKeyTest, EnableStoresTheQuotedPathAsStringWithItsTerminator)
{
  struct Case {
    const char* Name;
    std::string Path;
  } cases[] = {
      {"plain path", "C:\\Tools\\TavikDNSUpdater.exe"},
      {"path with blanks", "C:\\Program Files\\Tavik DNS\\TavikDNSUpdater.exe"},
      {"path beyond ASCII", "C:\\Users\\J\xC3\xBCrgen\\TavikDNSUpdater.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SetAutoStart(c.Path, kName, true);
    const TStoredValue stored = ReadRunValue(Widen(kName));
    ASSERT_TRUE(stored.Exists);
    EXPECT_EQ(stored.Type, static_cast<DWORD>(REG_SZ));
    const std::wstring expected = L"\"" + Widen(c.Path) + L"\"";
    // Two bytes for each UTF-16 unit, terminator included. The first path has 28 characters, 30
    // with its quotes and 31 with the terminator, which makes 62 bytes.
    ASSERT_EQ(stored.Data.size(), (expected.size() + 1) * 2);
    // The explicit length takes the terminator into the string, so the comparison covers it. The
    // size check above must come first, or this could read past the data.
    const std::wstring data(reinterpret_cast<const wchar_t*>(stored.Data.data()), expected.size() + 1);
    EXPECT_EQ(data, expected + L'\0');
    EXPECT_TRUE(IsAutoStartEnabled(kName));
  }
}

TEST_F(RunKeyTest, EnablingAgainStoresTheNewPath)
{
  SetAutoStart("C:\\Old\\TavikDNSUpdater.exe", kName, true);
  SetAutoStart("C:\\New\\TavikDNSUpdater.exe", kName, true);
  const TStoredValue stored = ReadRunValue(Widen(kName));
  ASSERT_TRUE(stored.Exists);
  // Built without a length, so it reads up to the stored terminator.
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(stored.Data.data())), L"\"C:\\New\\TavikDNSUpdater.exe\"");
}

TEST_F(RunKeyTest, DisableDeletesTheValueAndAMissingValueIsNoError)
{
  SetAutoStart("C:\\Tools\\TavikDNSUpdater.exe", kName, true);
  SetAutoStart("C:\\Tools\\TavikDNSUpdater.exe", kName, false);
  EXPECT_FALSE(ReadRunValue(Widen(kName)).Exists);
  EXPECT_FALSE(IsAutoStartEnabled(kName));
  // Created only now, so that the lines of the two calls above are not in it.
  TLogCapture log;
  EXPECT_NO_THROW(SetAutoStart("C:\\Tools\\TavikDNSUpdater.exe", kName, false));
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"About to change AutoStart key...",
                                                   "- Deleting AutoStart key: Tavik DNS Updater"}));
}

TEST_F(RunKeyTest, AValueOfAnyTypeCountsAsEnabledAndDisableDeletesIt)
{
  // A number instead of a path: the presence of the value decides, whatever its type.
  const DWORD number = 7;
  WriteRunValue(Widen(kName), REG_DWORD, &number, sizeof number);
  EXPECT_TRUE(IsAutoStartEnabled(kName));
  SetAutoStart("C:\\Tools\\TavikDNSUpdater.exe", kName, false);
  EXPECT_FALSE(ReadRunValue(Widen(kName)).Exists);
}

TEST_F(RunKeyTest, OnlyTheValueOfThatNameIsSeenOrDeleted)
{
  const std::wstring other = L"Another Program";
  const wchar_t data[] = L"\"C:\\Other\\other.exe\"";
  // sizeof counts the whole array, so the terminator is stored as well.
  WriteRunValue(other, REG_SZ, data, sizeof data);
  EXPECT_FALSE(IsAutoStartEnabled(kName));
  SetAutoStart("C:\\Tools\\TavikDNSUpdater.exe", kName, false);
  EXPECT_TRUE(ReadRunValue(other).Exists);
  // The fixture deletes only the value named kName, so this one must be removed by hand.
  DeleteRunValue(other);
}

TEST_F(RunKeyTest, LogLinesOfEnableAndRead)
{
  TLogCapture log;
  SetAutoStart("C:\\Tools\\TavikDNSUpdater.exe", kName, true);
  EXPECT_TRUE(IsAutoStartEnabled(kName));
  SetAutoStart("C:\\Tools\\TavikDNSUpdater.exe", kName, false);
  EXPECT_FALSE(IsAutoStartEnabled(kName));
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"About to change AutoStart key...", "- Writing AutoStart key: Tavik DNS Updater",
                                      "Reading AutoStart setting...", "- AutoStart is: Enabled",
                                      "About to change AutoStart key...", "- Deleting AutoStart key: Tavik DNS Updater",
                                      "Reading AutoStart setting...", "- AutoStart is: Disabled"}));
}

}  // namespace

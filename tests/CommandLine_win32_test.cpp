// The real program's command line: --version and --help on standard output when it has one,
// a message box otherwise, exit code 0; a wrong argument the same way with exit code 2; nothing touched.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "TavikVersion.h"
#include "support/InstanceGuard.h"
#include "support/ProgramCopy_win32.h"
#include "support/WinText.h"

namespace {

using namespace std::chrono_literals;

struct TRun {
  std::optional<DWORD> ExitCode;  // nullopt: still running after the wait
  std::string Output;
  std::string BoxText;  // the message box's text, when one showed (it is then closed with OK)
};

// Starts Exe with Argument; with CaptureOutput its standard output is a pipe,
// otherwise it has no standard handles and no console.
TRun StartProgram(const std::filesystem::path& Exe, const std::wstring& Argument, bool CaptureOutput)
{
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (CaptureOutput) {
    EXPECT_TRUE(CreatePipe(&read, &write, &inherit, 0));
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = write;
  std::wstring commandLine = L"\"" + Exe.wstring() + L"\" " + Argument;
  PROCESS_INFORMATION info{};
  TRun result;
  if (!CreateProcessW(Exe.wstring().c_str(), commandLine.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                      Exe.parent_path().wstring().c_str(), &startup, &info)) {
    ADD_FAILURE() << "CreateProcess failed: " << GetLastError();
    return result;
  }
  if (write) CloseHandle(write);
  if (CaptureOutput) {
    // Until the program has ended and the pipe is drained: a process it started could hold the pipe open.
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (bool ended = false; std::chrono::steady_clock::now() < until;) {
      DWORD available = 0;
      if (!PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr)) break;
      if (available == 0) {
        if (ended) break;
        ended = WaitForSingleObject(info.hProcess, 20) == WAIT_OBJECT_0;
        continue;
      }
      char buffer[4096];
      DWORD n = 0;
      if (!ReadFile(read, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr)) break;
      result.Output.append(buffer, n);
    }
    CloseHandle(read);
  } else {
    // The box: a dialog of that process, found by its thread's windows.
    for (auto until = std::chrono::steady_clock::now() + 30s;
         result.BoxText.empty() && std::chrono::steady_clock::now() < until;) {
      EnumThreadWindows(
          info.dwThreadId,
          [](HWND Window, LPARAM Out) -> BOOL {
            wchar_t cls[32] = {};
            GetClassNameW(Window, cls, 32);
            if (std::wstring(cls) != L"#32770" || !IsWindowVisible(Window)) return TRUE;
            std::string text;
            for (HWND c = GetWindow(Window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
              wchar_t part[2048] = {};
              GetClassNameW(c, cls, 32);
              if (std::wstring(cls) == L"Static" && GetWindowTextW(c, part, 2048) > 0) text += Narrow(part);
            }
            if (text.empty()) return TRUE;
            *reinterpret_cast<std::string*>(Out) = text;
            PostMessageW(Window, WM_COMMAND, IDOK, 0);
            return FALSE;
          },
          reinterpret_cast<LPARAM>(&result.BoxText));
      if (result.BoxText.empty()) std::this_thread::sleep_for(50ms);
    }
  }
  if (WaitForSingleObject(info.hProcess, 30'000) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    result.ExitCode = code;
  } else {
    TerminateProcess(info.hProcess, 99);
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return result;
}

class CommandLineProgram : public TProgramCopyTest {
 protected:
  void SetUp() override
  {
    TProgramCopyTest::SetUp();
    if (HasFatalFailure()) return;
    // As if a copy were running already: the answer comes before the instance guard.
    Guard_ = CreateMutexW(nullptr, FALSE, Widen(kInstanceGuardName).c_str());
    ASSERT_NE(Guard_, nullptr);
  }
  void TearDown() override
  {
    if (Guard_) CloseHandle(Guard_);
    EXPECT_FALSE(std::filesystem::exists(Ini())) << "an answer wrote the settings";
  }
  HANDLE Guard_ = nullptr;
};

}  // namespace

TEST_F(CommandLineProgram, AnswersOnStandardOutputWhileACopyRuns)
{
  const std::string version = std::string("Tavik DNS Updater ") + TAVIK_VERSION + "\r\n";
  struct Case {
    const wchar_t* Argument;
    std::string Expected;  // the whole output, or a part of it
    bool Whole;
  } cases[] = {
      {.Argument = L"--version", .Expected = version, .Whole = true},
      {.Argument = L"--force-update --version", .Expected = version, .Whole = true},
      {.Argument = L"--help",
       .Expected = "Usage: TavikDNSUpdater [--force-update | --settings | --help | --version]\r\n",
       .Whole = false},
      {.Argument = L"-h", .Expected = Ini().string(), .Whole = false},
      {.Argument = L"--help",
       .Expected = "  Log:                " + (Dir_.Path() / "TavikDNSUpdater.log").string() + "\r\n",
       .Whole = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.Argument));
    const TRun run = StartProgram(Exe(), c.Argument, true);
    EXPECT_EQ(run.ExitCode, 0u);
    if (c.Whole) EXPECT_EQ(run.Output, c.Expected);
    else EXPECT_NE(run.Output.find(c.Expected), std::string::npos) << run.Output;
  }
}

TEST_F(CommandLineProgram, WithoutStandardOutputTheAnswerIsAMessageBox)
{
  const TRun version = StartProgram(Exe(), L"--version", false);
  EXPECT_EQ(version.BoxText, std::string("Tavik DNS Updater ") + TAVIK_VERSION + "\n");
  EXPECT_EQ(version.ExitCode, 0u);
  const TRun help = StartProgram(Exe(), L"--help", false);
  EXPECT_NE(help.BoxText.find("Start with Windows:"), std::string::npos) << help.BoxText;
  EXPECT_EQ(help.ExitCode, 0u);
}

TEST_F(CommandLineProgram, AWrongArgumentIsAnErrorAndNothingIsHandedOver)
{
  struct Case {
    const wchar_t* Argument;
    std::string Expected;
  } cases[] = {
      {L"--force", "Unknown option: --force (see --help)\r\n"},
      {L"--force-update -platform offscreen", "Unknown option: -platform (see --help)\r\n"},
      {L"--settings now", "Unexpected argument: now (see --help)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.Argument));
    const TRun run = StartProgram(Exe(), c.Argument, true);
    EXPECT_EQ(run.ExitCode, 2u);
    EXPECT_EQ(run.Output, c.Expected);
  }
  const TRun boxed = StartProgram(Exe(), L"--force", false);
  EXPECT_EQ(boxed.BoxText, "Unknown option: --force (see --help)\n");
  EXPECT_EQ(boxed.ExitCode, 2u);
}

TEST_F(CommandLineProgram, ForceUpdateThatNoRunningCopyTakesEndsWithOne)
{
  // The guard is held, but no copy's window ever takes the request.
  const TRun run = StartProgram(Exe(), L"--force-update", true);
  EXPECT_EQ(run.ExitCode, 1u);
  EXPECT_EQ(run.Output,
            "Tavik DNS Updater runs already, but the running copy did not take the request. "
            "Wait a moment and try again, or end the other copy.\r\n");
}

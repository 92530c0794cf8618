// The console program under Windows as a script meets it: started through cmd /c from a copy in a
// temporary folder, against the loopback HTTPS servers; its exit codes, output and settings file.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "support/Base64.h"
#include "support/IniFile.h"
#include "support/LoopbackServers_win32.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"
#include "support/TokenProtection.h"
#include "support/WinText.h"

namespace {

// The console program as the build leaves it, one folder above the tests.
std::filesystem::path BuiltConsoleProgram()
{
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The first parent_path drops the file name and the second the tests folder: C:\out\tests\t.exe
  // becomes C:\out\tests, then C:\out.
  return std::filesystem::path(self).parent_path().parent_path() / "tavik-dns-update.exe";
}

// ExitCode is also empty when the pipes or the process could not be created. The texts hold the
// raw bytes from the pipes, so line ends stay \r\n and the expected strings must spell them so.
struct TRun {
  std::optional<DWORD> ExitCode;  // nullopt: still running after the wait
  std::string Output;
  std::string Errors;
};

// Drains a pipe's read end into Text until the writers have gone.
DWORD WINAPI Drain(LPVOID Parameter)
{
  // The pair and its string belong to RunThroughCmd's stack frame, so that function may not return
  // before this thread has ended.
  auto* pipe = static_cast<std::pair<HANDLE, std::string*>*>(Parameter);
  char buffer[4096];
  // ReadFile fails once the last write handle is closed and the pipe is empty. That failure is the
  // normal end of the loop.
  DWORD n = 0;
  while (ReadFile(pipe->first, buffer, sizeof buffer, &n, nullptr) && n > 0) pipe->second->append(buffer, n);
  return 0;
}

// "cmd /c" with the program and Arguments, its standard output and error on pipes of their own.
TRun RunThroughCmd(const std::filesystem::path& Exe, const std::wstring& Arguments)
{
  // TRUE makes the handles inheritable, without which the child could not use the write ends.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  TRun run;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    ADD_FAILURE() << "CreatePipe failed";
    return run;
  }
  // Both ends were created inheritable, but the child has use for the write ends alone, so the
  // read ends are taken out of the inheritance.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  // cmd keeps the outer quotes of /c's line only when it sees them as one pair around the whole.
  std::wstring commandLine = L"cmd.exe /c \"\"" + Exe.wstring() + L"\" " + Arguments + L"\"";
  PROCESS_INFORMATION info{};
  // For x.exe in C:\t with --quiet the line is cmd.exe /c ""C:\t\x.exe" --quiet", of which cmd
  // strips the outer pair. CreateProcessW may write into the buffer, so it gets the string's own
  // data. Handle inheritance must be TRUE for the standard handles set above to work.
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                      Exe.parent_path().wstring().c_str(), &startup, &info)) {
    ADD_FAILURE() << "CreateProcess failed: " << GetLastError();
    return run;
  }
  // The child has its own copies now. While these stayed open the pipes would still have a writer,
  // and the Drain threads would never see the end.
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  std::pair<HANDLE, std::string*> out{outRead, &run.Output}, err{errRead, &run.Errors};
  // One thread per pipe, started before the wait: a program that fills a pipe nobody reads blocks
  // in its write, and reading the pipes in turn could leave it stuck on the other one.
  HANDLE readers[] = {CreateThread(nullptr, 0, Drain, &out, 0, nullptr),
                      CreateThread(nullptr, 0, Drain, &err, 0, nullptr)};
  // The process waited for is cmd, which passes on the exit code of the program it ran. On a
  // timeout ExitCode stays empty, so the 99 below is never reported as a result.
  if (WaitForSingleObject(info.hProcess, 60'000) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    run.ExitCode = code;
  } else {
    TerminateProcess(info.hProcess, 99);
  }
  // The process may end with output still in the pipes. The strings are complete, and free to be
  // returned, once both readers are done.
  WaitForMultipleObjects(2, readers, TRUE, 60'000);
  for (HANDLE reader : readers) CloseHandle(reader);
  CloseHandle(outRead);
  CloseHandle(errRead);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return run;
}

// A loopback port nobody listens on.
int ClosedLoopbackPort()
{
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // The zeroed port lets bind pick a free one, which getsockname then reads back before the socket
  // is closed.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  int size = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  closesocket(probe);
  return ntohs(address.sin_port);
}

// Each test runs its own copy of the program in its own folder, so the settings file beside it is
// shared neither with other tests nor with the build folder.
class UpdateOnceProgram : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // A fatal failure in SetUp keeps gtest from running the test body, as the skip below does. The
    // bodies can therefore dereference Servers_ without a check.
    ASSERT_TRUE(std::filesystem::exists(BuiltConsoleProgram())) << BuiltConsoleProgram();
    std::filesystem::copy_file(BuiltConsoleProgram(), Exe());
    Servers_ = LoopbackServers();
    if (!Servers_) GTEST_SKIP() << "no loopback servers (run through scripts/test-windows)";
  }
  std::filesystem::path Exe() const { return Dir_.Path() / "tavik-dns-update.exe"; }
  // The tray program's settings file: beside it, in the same folder.
  std::filesystem::path Ini() const { return Dir_.Path() / "TavikDNSUpdater.ini"; }
  // Ends with a line break and leaves the section open, so a caller can add keys to it before the
  // next header, as the stalled case does with WaitSeconds=1.
  std::string Service(int Port) const { return "[Service]\r\nHost=localhost:" + std::to_string(Port) + "\r\n"; }

  TTempDir Dir_;
  std::optional<TLoopbackServers> Servers_;
};

}  // namespace

TEST_F(UpdateOnceProgram, ExitCodesAndOutputThroughCmd)
{
  const std::string trusted = Service(Servers_->TrustedPort);
  const std::string token = ProtectToken("tok");
  std::string broken = *Base64Decode(token);
  // XOR with a nonzero value is certain to change the byte. The result is encoded again below, so
  // it is still valid Base64 and fails at unprotecting, not at decoding.
  broken.back() ^= 0x5A;
  const auto user = [&](const std::string& Domain, const std::string& Token) {
    return "[User]\r\nDomain=" + Domain + "\r\nToken=" + Token + "\r\n";
  };
  // The shared middle of two messages; the rows add the file's path before it and the missing key
  // after it.
  const std::string enter = ": enter it in the settings window of Tavik DNS Updater, or as ";
  // The two size rows pad with line feeds, which add bytes but no settings. The one with
  // 50,000,000 must be refused, the one with 1,047,000 must still update as usual.
  struct Case {
    const char* Name;
    std::optional<std::string> Settings;  // nullopt: no settings file
    std::wstring Arguments;
    // The rows fix the meaning of the codes: 0 for an update, no change or --version, 1 when no
    // reply came, 2 when the service refused or an option is unknown, 3 when the settings cannot
    // be used.
    DWORD ExitCode;
    std::string Output;
    std::string Errors;
    std::string Request;  // the request line's target the service saw; empty: none
  } cases[] = {
      {"updated", trusted + user("home.example.org", token), L"", 0, "New IPv4: 203.0.113.7\r\n", "",
       "/update?domains=home.example.org&token=tok&verbose=true"},
      {"no change", trusted + user("nochange", token), L"", 0, "No update needed (203.0.113.7).\r\n", "",
       "/update?domains=nochange&token=tok&verbose=true"},
      {"refused (404)", trusted + user("missing", token), L"", 2, "",
       "Failed to connect: the service answered HTTP 404\r\n", "/update?domains=missing&token=tok&verbose=true"},
      {"refused token (401)", trusted + user("unauthorized", token), L"", 2, "",
       "Failed to connect: the service refused the token (HTTP 401): check the token\r\n",
       "/update?domains=unauthorized&token=tok&verbose=true"},
      {"quiet", trusted + user("missing", token), L"--quiet", 2, "", "", "/update?domains=missing&token=tok&verbose=true"},
      {"refused port", Service(ClosedLoopbackPort()) + user("home.example.org", token), L"", 1, "",
       "Connection failed: the service could not be reached (connection refused)\r\n", ""},
      {"stalled", Service(Servers_->SilentPort) + "WaitSeconds=1\r\n" + user("home.example.org", token), L"", 1, "",
       "Connection failed: no reply from the service within 1 s\r\n", ""},
      {"no settings file", std::nullopt, L"", 3, "", "No settings file at " + Ini().string() + "\r\n", ""},
      // A plain token beside an empty domain stays as it is: nothing is written when nothing can be sent.
      {"an empty domain", trusted + user("", "tok"), L"", 3, "",
       "No domain is set in " + Ini().string() + enter + "Domain= under [User]\r\n", ""},
      {"an empty token", trusted + user("home.example.org", ""), L"", 3, "",
       "No token is set in " + Ini().string() + enter + "Token= under [User]\r\n", ""},
      {"a token that cannot be unprotected", trusted + user("home.example.org", Base64Encode(broken)), L"", 3, "",
       "The token in " + Ini().string() +
           " cannot be unprotected for this user; enter it again in the settings window\r\n",
       ""},
      {"a file too large", trusted + user("home.example.org", token) + std::string(50'000'000, '\n'), L"", 3, "",
       "The settings file " + Ini().string() + " is too large\r\n", ""},
      {"just under the size bound", trusted + user("home.example.org", token) + std::string(1'047'000, '\n'), L"",
       0, "New IPv4: 203.0.113.7\r\n", "", "/update?domains=home.example.org&token=tok&verbose=true"},
      {"an unknown option", trusted + user("home.example.org", token), L"--force", 2, "",
       "Unknown option: --force (see --help)\r\n", ""},
      {"version", std::nullopt, L"--version", 0, "tavik-dns-update (Tavik DNS Updater) 1.2.0\r\n", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Clears the previous case's file, which the rows without settings would otherwise find.
    // Removing a file that is not there is no error.
    std::filesystem::remove(Ini());
    if (c.Settings) WriteFile(Ini(), *c.Settings);
    // The servers keep counting across cases and tests, so the count is compared with its value
    // just before the run.
    const int before = Servers_->RequestsWith("/update?");
    const TRun run = RunThroughCmd(Exe(), c.Arguments);
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    EXPECT_EQ(run.Output, c.Output);
    EXPECT_EQ(run.Errors, c.Errors);
    // Exactly one more, or none: a second attempt after a 404 would show here as two.
    EXPECT_EQ(Servers_->RequestsWith("/update?"), before + (c.Request.empty() ? 0 : 1));
    if (!c.Request.empty()) {
      // The space after the target marks its end, so a target with something appended does not
      // match.
      EXPECT_NE(Servers_->LastRequest().find("GET " + c.Request + " "), std::string::npos);
    }
    if (c.Settings) {
      // Compares the whole file, so a run with an already protected token may not rewrite even its
      // layout.
      EXPECT_EQ(ReadFile(Ini()), *c.Settings) << "the settings file changed";
    } else {
      EXPECT_FALSE(std::filesystem::exists(Ini())) << "a settings file was made";
    }
  }
}

TEST_F(UpdateOnceProgram, AFileTheTrayProgramWritesIsLeftAlonePastTheWait)
{
  // The plain token matters: a run that got past the lock would protect it in place, and the
  // comparison at the end would show that.
  const std::string settings = Service(Servers_->TrustedPort) + "[User]\r\nDomain=home.example.org\r\nToken=plain\r\n";
  WriteFile(Ini(), settings);
  // Another writer of the file that does not let go.
  const TIniFileLock held(Ini(), std::chrono::milliseconds(0));
  // If the lock was not obtained, the program would run normally and the checks below would say
  // nothing about locking.
  ASSERT_TRUE(held.Locked());
  const int before = Servers_->RequestsWith("/update?");
  // The lock object lives until the end of the test, so the file stays locked for the program's
  // whole run.
  const TRun run = RunThroughCmd(Exe(), L"");
  EXPECT_EQ(run.ExitCode, 3u);
  EXPECT_EQ(run.Errors, "The settings file " + Ini().string() + " is locked by another program\r\n");
  EXPECT_EQ(Servers_->RequestsWith("/update?"), before);
  EXPECT_EQ(ReadFile(Ini()), settings);
}

TEST_F(UpdateOnceProgram, APlainTokenIsProtectedInPlaceAndSent)
{
  const std::string before = Service(Servers_->TrustedPort) + "[User]\r\nDomain=nochange\r\nToken=plain\r\n";
  WriteFile(Ini(), before);
  // The first run finds the plain token and the second the protected form the first has left. Both
  // must send the same plain text, so the stored form has to be readable by a later process.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const TRun result = RunThroughCmd(Exe(), L"");
    EXPECT_EQ(result.ExitCode, 0u);
    EXPECT_EQ(result.Errors, "");
    EXPECT_NE(Servers_->LastRequest().find("GET /update?domains=nochange&token=plain&verbose=true "),
              std::string::npos);
  }
  const std::string stored = TIniFile(Ini()).ReadString("User", "Token", "");
  // Checks the form before the content: the token must no longer be stored as typed, and
  // unprotecting it must give back exactly what was.
  EXPECT_TRUE(IsProtectedTokenForm(stored)) << stored;
  EXPECT_EQ(UnprotectToken(stored), "plain");
  EXPECT_EQ(TIniFile(Ini()).ReadString("User", "Domain", ""), "nochange") << "the other keys stay";
}

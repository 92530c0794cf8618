// A document viewer for the host's tests, started by the shell for a file type of the test's own.
// "ViewerProbe <code> <file>" ends at once with that exit code. "ViewerProbe <code> <name> <file>"
// first sets the event <name>-started and runs until <name>-end is set, then sets <name>-ended.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {
// False when the test's events are missing or it never said to end.
bool StayUntilTold(const std::wstring& Name)
{
  const HANDLE started = OpenEventW(EVENT_MODIFY_STATE, FALSE, (Name + L"-started").c_str());
  const HANDLE end = OpenEventW(SYNCHRONIZE, FALSE, (Name + L"-end").c_str());
  const HANDLE ended = OpenEventW(EVENT_MODIFY_STATE, FALSE, (Name + L"-ended").c_str());
  if (!started || !end || !ended) return false;
  SetEvent(started);
  // A test that never says so does not leave its viewer behind for long.
  const bool told = WaitForSingleObject(end, 120'000) == WAIT_OBJECT_0;
  SetEvent(ended);
  return told;
}
}  // namespace

int WINAPI WinMain(HINSTANCE /*Instance*/, HINSTANCE /*Previous*/, LPSTR /*CommandLine*/, int /*Show*/)
{
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv || count < 3) return 100;
  const int code = _wtoi(argv[1]);
  const bool told = count < 4 || StayUntilTold(argv[2]);
  LocalFree(argv);
  return told ? code : 101;
}

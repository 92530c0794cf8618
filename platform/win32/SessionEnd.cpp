// The end of the Windows session as each window hears of it: the settings window answers
// the query through the form; the hidden window runs the end sequence and ends the process.
#include "platform/win32/Win32Host.h"

namespace platform::win32 {

LRESULT TWin32Host::FormSessionMessage(UINT Message, WPARAM WParam)
{
  if (Message == WM_QUERYENDSESSION) return Dispatch_.QueryEndSession() ? 1 : 0;
  // The application window's own WM_ENDSESSION ends the process.
  Dispatch_.EndSession(WParam != 0);
  return 0;
}

LRESULT TWin32Host::AppSessionMessage(UINT Message, WPARAM WParam)
{
  if (Message == WM_QUERYENDSESSION) return 1;
  // The session ends: the end sequence runs here, then the process ends without returning.
  if (WParam) {
    Dispatch_.EndProgram();
    if (ProcessEnd_) ProcessEnd_();
  }
  return 0;
}

}  // namespace platform::win32

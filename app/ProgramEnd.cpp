// The end after the message loop: the end sequence, then the process exits at once.
#include "app/ProgramEnd.h"

#include <cstdio>
#include <cstdlib>

#include "app/MainUnit.h"

void FinishProgram(platform::IFormHost& Host, const std::function<void()>& EndSequence)
{
  EndSequence();
  // No message may reach the form once it is gone.
  Host.Attach(nullptr);
  MainForm = nullptr;
  // No static destructors and no join: a detached update may still be inside the TLS library.
  std::fflush(nullptr);
  std::_Exit(0);
}

// The main window on the scripted backend, with the executable's path taken as
// the Linux program takes it. Reads one command a line from standard input and
// answers "ok" (or the error boxes shown): start, save <domain>, enable, end.
// With --print it only prints its own path, as a started program would.
#include <cstdio>
#include <iostream>
#include <string>

#include "app/MainUnit.h"
#include "fake/FakeHost.h"
#include "support/ExecutablePath.h"

namespace {
class TProbeHost : public fake::TFakeHost {
 public:
  std::string ExecutablePath() const override { return ExecutablePathAtStart(); }
};

void Answer(TProbeHost& Host)
{
  for (const std::string& error : Host.ErrorBoxes) std::cout << "error: " << error << '\n';
  Host.ErrorBoxes.clear();
  std::cout << "ok" << std::endl;
}
}  // namespace

int main(int argc, char** argv)
{
  ExecutablePathAtStart();
  if (argc > 1 && std::string(argv[1]) == "--print") {
    std::cout << ExecutablePathAtStart() << std::endl;
    return 0;
  }
  TProbeHost host;
  TMainFormOptions options;
  options.Update = [](const std::string&, const std::string&) { return TUpdateResult{}; };
  TMainForm form(host, options);
  host.Attach(&form);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "start") {
      host.Create();
    } else if (line.rfind("save ", 0) == 0) {
      host.Fire(&TMainForm::SettingsClick);
      host.SetDomainText(line.substr(5));
      host.SelectInterval("30");
      host.Fire(&TMainForm::SaveBtnClick);
    } else if (line == "enable") {
      host.Fire(&TMainForm::EnabledClick);
    } else if (line == "end") {
      host.Destroy();
      Answer(host);
      return 0;
    }
    Answer(host);
  }
  return 0;
}

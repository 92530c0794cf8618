// Time of one ReadSettings and one WriteSettings (eight atomic, flushed key
// writes) on the local disk, in a temporary folder.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/MainUnit.h"
#include "app/SettingsFile.h"

namespace {
// Holds the window place in memory, so the settings calls get a placement to read and set without
// a real window.
struct TPlacement : platform::IWindowPlacement {
  int TopEdge = 100, LeftEdge = 200;
  int Top() const override { return TopEdge; }
  int Left() const override { return LeftEdge; }
  void SetTop(int Value) override { TopEdge = Value; }
  void SetLeft(int Value) override { LeftEdge = Value; }
};

// Gives the mean, loop overhead included: 200 calls taking 50 ms in all yield 250 us. Count is the
// divisor, so it has to be above zero.
template <class F>
double MicrosPerCall(int Count, F&& Call)
{
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < Count; ++i) Call(i);
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / Count;
}
}  // namespace

int main(int argc, char** argv)
{
  const int count = argc > 1 ? std::atoi(argv[1]) : 200;
  std::string pattern = (std::filesystem::temp_directory_path() / "tavik-bench-XXXXXX").string();
  // mkdtemp fills in the X's inside pattern itself, so the folder's real name can be taken from it
  // only after this call.
  if (!mkdtemp(pattern.data())) return 1;
  const std::filesystem::path dir = pattern;
  // Set before the first settings call, so that whatever looks up the data folder through this
  // variable stays inside the temporary folder.
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  const std::filesystem::path ini = dir / "TavikDNSUpdater.ini";

  TPlacement window;
  TSettingsFileState lastRead;
  Domain = "a.example.org,b.example.org";
  Token = "0123456789abcdef0123456789abcdef";
  UpdateInterval = 30;
  UpdateNotificationsEnabled = true;
  LastUpdate = {49'500'000, 739'234};
  const double write = MicrosPerCall(count, [&](int i) {
    // A new time on each pass keeps successive writes from carrying identical settings.
    LastUpdate.Time = i;
    WriteSettingsFile(ini, window, lastRead);
  });
  // Runs after the writes, which leave the file it reads.
  const double read = MicrosPerCall(count, [&](int) { ReadSettingsFile(ini, window, lastRead); });
  std::printf("WriteSettings: %.1f us per call (%d calls)\n", write, count);
  std::printf("ReadSettings:  %.1f us per call (%d calls)\n", read, count);
  std::filesystem::remove_all(dir);
  return 0;
}

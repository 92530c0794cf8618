// The Qt backend's reading of logind's and NetworkManager's signals, and of the kernel's address events.
#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/qt/AddressWatch.h"
#include "platform/qt/NetworkWatch.h"

namespace {

// The signals are given by calling the watch's slots by name over a direct connection, so both
// counters are final once the loops end and no event loop has to run.
TEST(QtNetworkOption, SignalsThatMeanResumedOrBackOnline)
{
  struct Case {
    const char* Name;
    std::vector<bool> Sleep;  // PrepareForSleep arguments
    std::vector<uint> States;  // StateChanged arguments
    // Only a false argument, the end of a sleep, counts: {true} gives 0 and {true, false} gives 1.
    int Resumed;
    // A step into 70 from something else counts, not each 70 received: {70, 20, 70} gives 2, {70,
    // 70} gives 1 and {20, 40, 50, 60} gives 0.
    int Up;
  } cases[] = {
      {.Name = "going to sleep", .Sleep = {true}, .States = {}, .Resumed = 0, .Up = 0},
      {.Name = "sleep and resume", .Sleep = {true, false}, .States = {}, .Resumed = 1, .Up = 0},
      {.Name = "connected global", .Sleep = {}, .States = {70}, .Resumed = 0, .Up = 1},
      {.Name = "connecting, then global", .Sleep = {}, .States = {40, 70}, .Resumed = 0, .Up = 1},
      {.Name = "site only, then global", .Sleep = {}, .States = {60, 70}, .Resumed = 0, .Up = 1},
      {.Name = "global repeated", .Sleep = {}, .States = {70, 70}, .Resumed = 0, .Up = 1},
      {.Name = "lost and back", .Sleep = {}, .States = {70, 20, 70}, .Resumed = 0, .Up = 2},
      {.Name = "never global", .Sleep = {}, .States = {20, 40, 50, 60}, .Resumed = 0, .Up = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    int resumed = 0, up = 0;
    platform::TNetworkWatch watch([&] { ++resumed; }, [&] { ++up; });
    watch.SetWatching(true);  // the signals are given by hand, whatever bus there is
    for (const bool starting : c.Sleep)
      QMetaObject::invokeMethod(&watch, "PrepareForSleep", Qt::DirectConnection, Q_ARG(bool, starting));
    for (const uint state : c.States)
      QMetaObject::invokeMethod(&watch, "StateChanged", Qt::DirectConnection, Q_ARG(uint, state));
    EXPECT_EQ(resumed, c.Resumed);
    EXPECT_EQ(up, c.Up);
    // A false argument counts while watching, so sending one after the watch ends shows that the
    // slot itself goes quiet, even when called directly.
    watch.SetWatching(false);
    QMetaObject::invokeMethod(&watch, "PrepareForSleep", Qt::DirectConnection, Q_ARG(bool, false));
    EXPECT_EQ(resumed, c.Resumed) << "nothing once the watch ends";
  }
}

TEST(QtNetworkOption, EachWatchStartsWithoutALastState)
{
  // No system bus here: switched off while online and on again while offline, the next return still counts.
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
  int up = 0;
  platform::TNetworkWatch watch([] {}, [&] { ++up; });
  watch.SetWatching(true);
  QMetaObject::invokeMethod(&watch, "StateChanged", Qt::DirectConnection, Q_ARG(uint, 70));
  EXPECT_EQ(up, 1);
  // Ending the watch has to forget the 70 seen before. If it were kept, the next 70 would pass for
  // a repeat and up would stay at 1.
  watch.SetWatching(false);
  watch.SetWatching(true);
  QMetaObject::invokeMethod(&watch, "StateChanged", Qt::DirectConnection, Q_ARG(uint, 70));
  EXPECT_EQ(up, 2) << "the reconnect after the option came back on was lost";
  qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// In a private network namespace: an interface with a stable global address and the default route.
TEST(QtAddressWatch, StartingIsNoChangeAndOnlyANewAddressToPublishIs)
{
  // The test runs in two processes. The outer one finds the variable unset, builds the namespace
  // and starts this same test again inside it; the inner one takes this branch and does the
  // checks.
  if (const char* inside = std::getenv("TAVIK_INSIDE_NETNS"); inside && *inside) {
    int changes = 0;
    platform::TAddressWatch watch([&changes] { ++changes; });
    watch.SetWatching(true);
    struct Step {
      const char* Name;
      const char* Ip;
      int Changes;  // counted from the start
    } steps[] = {
        {"a unique-local address comes", "-6 addr add fd00::5/64 dev tv0 nodad", 0},
        {"a deprecated global one comes", "-6 addr add 2001:db8:1::4/64 dev tv0 nodad preferred_lft 0", 0},
        {"the published address goes, none takes its place", "-6 addr del 2001:db8:1::5/64 dev tv0", 0},
        {"a new stable global address comes", "-6 addr add 2001:db8:1::7/64 dev tv0 nodad", 1},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.Name);
      // Each step builds on the addresses left by the ones before, so a failed ip command ends the
      // test.
      ASSERT_EQ(std::system((std::string("ip ") + step.Ip).c_str()), 0) << step.Ip;
      // The kernel has told every listener by the time ip returns.
      QCoreApplication::processEvents();
      QCoreApplication::processEvents();
      if (step.Changes > changes) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return changes >= step.Changes; }));
      }
      EXPECT_EQ(changes, step.Changes);
    }
    return;
  }
  // sh -c takes the argument after the script as $0, here the test binary. The script is put
  // between single quotes below, so it must contain none itself. The filter repeats this test's
  // name and has to be renamed with it: a filter that matches nothing runs no test and still exits
  // with 0.
  const std::string script =
      "set -e; ip link add tv0 type veth peer name tv1; ip link set tv1 up; ip link set tv0 up; "
      "ip -6 addr add 2001:db8:1::5/64 dev tv0 nodad; ip -6 route add default via 2001:db8:1::1 dev tv0; "
      "TAVIK_INSIDE_NETNS=1 exec \"$0\" --gtest_filter=QtAddressWatch.StartingIsNoChangeAndOnlyANewAddressToPublishIs";
  if (std::system("unshare -rn true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no private network namespace here";
  // Resolved here because /proc/self names whichever process reads it, which in the shell would no
  // longer be the test.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "unshare -rn sh -c '" + script + "' '" + self + "' >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << "the check inside the namespace failed; run: " << command;
}

}  // namespace

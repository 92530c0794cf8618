// The Qt backend's reading of logind's and NetworkManager's signals.
#include <QObject>
#include <gtest/gtest.h>

#include <vector>

#include "platform/qt/NetworkWatch.h"

namespace {

TEST(QtNetworkOption, SignalsThatMeanResumedOrBackOnline)
{
  struct Case {
    const char* Name;
    std::vector<bool> Sleep;  // PrepareForSleep arguments
    std::vector<uint> States;  // StateChanged arguments
    int Resumed;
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
  watch.SetWatching(false);
  watch.SetWatching(true);
  QMetaObject::invokeMethod(&watch, "StateChanged", Qt::DirectConnection, Q_ARG(uint, 70));
  EXPECT_EQ(up, 2) << "the reconnect after the option came back on was lost";
  qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace

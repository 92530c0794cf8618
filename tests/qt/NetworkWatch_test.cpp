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
      {"going to sleep", {true}, {}, 0, 0},
      {"sleep and resume", {true, false}, {}, 1, 0},
      {"connected global", {}, {70}, 0, 1},
      {"connecting, then global", {}, {40, 70}, 0, 1},
      {"site only, then global", {}, {60, 70}, 0, 1},
      {"global repeated", {}, {70, 70}, 0, 1},
      {"lost and back", {}, {70, 20, 70}, 0, 2},
      {"never global", {}, {20, 40, 50, 60}, 0, 0},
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

}  // namespace

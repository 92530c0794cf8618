// The wake-up and reconnect option on the Qt backend: its menu item and the
// reading of logind's and NetworkManager's signals.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/qt/NetworkWatch.h"
#include "platform/qt/QtFormHost.h"

namespace {

// Counts the events the backend raises.
struct TRecorder final : platform::IFormEvents {
  std::map<std::string, int> Count;
  void FormCreate() override { ++Count["FormCreate"]; }
  void FormDestroy() override { ++Count["FormDestroy"]; }
  void FormShow() override { ++Count["FormShow"]; }
  void FormHide() override { ++Count["FormHide"]; }
  void Close() override { ++Count["Close"]; }
  void TrayIconDblClick() override { ++Count["TrayIconDblClick"]; }
  void SettingsClick() override { ++Count["SettingsClick"]; }
  void EnabledClick() override { ++Count["EnabledClick"]; }
  void DisabledClick() override { ++Count["DisabledClick"]; }
  void ForceupdateClick() override { ++Count["ForceupdateClick"]; }
  void UpdateOnNetworkChangeClick() override { ++Count["UpdateOnNetworkChangeClick"]; }
  void QuitClick() override { ++Count["QuitClick"]; }
  void TimerTimer() override { ++Count["TimerTimer"]; }
  void SystemResumed() override { ++Count["SystemResumed"]; }
  void NetworkUp() override { ++Count["NetworkUp"]; }
  void NetworkTimerTimer() override { ++Count["NetworkTimerTimer"]; }
  void SaveBtnClick() override { ++Count["SaveBtnClick"]; }
  void CancelBtnClick() override { ++Count["CancelBtnClick"]; }
  bool WMQueryEndSession() override { return true; }
  void WMEndSession(bool) override {}
};

QMenu* TrayMenu()
{
  for (QWidget* w : QApplication::allWidgets())
    if (auto* menu = qobject_cast<QMenu*>(w); menu && !menu->actions().isEmpty()) return menu;
  return nullptr;
}

TEST(QtNetworkOption, CheckItemStandsAboveForceUpdateAndOnlyTheFormMovesItsMark)
{
  platform::TQtFormHost host;
  TRecorder events;
  host.Attach(&events);
  QMenu* menu = TrayMenu();
  ASSERT_NE(menu, nullptr);
  std::vector<QString> texts;
  for (QAction* a : menu->actions()) texts.push_back(a->isSeparator() ? QStringLiteral("-") : a->text());
  const auto item = std::find(texts.begin(), texts.end(), QStringLiteral("Update after &wake-up or reconnect"));
  ASSERT_NE(item, texts.end());
  ASSERT_NE(item + 1, texts.end());
  EXPECT_EQ(*(item + 1), QStringLiteral("&Force update"));

  QAction* action = menu->actions().at(static_cast<qsizetype>(item - texts.begin()));
  EXPECT_TRUE(action->isCheckable());
  EXPECT_FALSE(action->isChecked());
  action->trigger();
  EXPECT_EQ(events.Count["UpdateOnNetworkChangeClick"], 1);
  EXPECT_FALSE(action->isChecked()) << "a click alone does not move the mark";
  host.SetUpdateOnNetworkChangeChecked(true);
  EXPECT_TRUE(action->isChecked());
  EXPECT_TRUE(host.UpdateOnNetworkChangeChecked());
}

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

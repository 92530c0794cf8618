#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "platform/qt/QtFormHost.h"
#include "platform/qt/QtMainLoop.h"
#include "platform/qt/SettingsWindow.h"

using platform::TQtPoster;
using platform::TQtTimer;

namespace {

// ---- Timer ---------------------------------------------------------------

TEST(QtTimer, FollowsTheScheduleRules)
{
  struct Case {
    const char* Name;
    uint32_t StartPeriod;
    bool StartRunning;
    std::function<void(TQtTimer&)> Change;
    bool Running;
    uint32_t Period;
    // More time left than the old period allows (with Qt's 5 % slack): the countdown restarted.
    bool FreshLongerCountdown;
  } cases[] = {
      {"same period while running", 300'000, true, [](TQtTimer& t) { t.SetInterval(300'000); }, true, 300'000, false},
      {"new period while running", 300'000, true, [](TQtTimer& t) { t.SetInterval(600'000); }, true, 600'000, true},
      {"running set running again", 300'000, true, [](TQtTimer& t) { t.SetEnabled(true); }, true, 300'000, false},
      {"stopped to running", 300'000, false, [](TQtTimer& t) { t.SetEnabled(true); }, true, 300'000, false},
      {"stopping", 300'000, true, [](TQtTimer& t) { t.SetEnabled(false); }, false, 300'000, false},
      {"new period while stopped", 300'000, false, [](TQtTimer& t) { t.SetInterval(900'000); }, false, 900'000, false},
      {"period beyond Qt's range", 300'000, false, [](TQtTimer& t) { t.SetInterval(4'000'000'000u); }, false,
       4'000'000'000u, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TQtTimer timer([] {});
    timer.SetInterval(c.StartPeriod);
    timer.SetEnabled(c.StartRunning);
    c.Change(timer);
    EXPECT_EQ(timer.Enabled(), c.Running);
    EXPECT_EQ(timer.Interval(), c.Period);
    if (c.Running) {
      EXPECT_EQ(timer.Native().remainingTime() > static_cast<int>(c.StartPeriod * 11 / 10), c.FreshLongerCountdown);
    }
  }
}

TEST(QtTimer, StartsStoppedWithOneSecond)
{
  TQtTimer timer([] {});
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 1000u);
}

// ---- Poster ----------------------------------------------------------------

TQtPoster::TRunner Direct()
{
  return [](const std::function<void()>& Call) { Call(); };
}

TEST(QtPoster, RunsCallsFromWorkersOnTheMainThreadInPostingOrder)
{
  TQtPoster poster(Direct());
  constexpr int kWorkers = 4, kCalls = 200;
  std::map<int, std::vector<int>> seen;
  bool offMainThread = false;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < kCalls; ++i)
        poster.Post([&, w, i] {
          offMainThread |= QThread::currentThread() != qApp->thread();
          seen[w].push_back(i);
        });
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_TRUE(seen.empty()) << "a call ran before the loop did";
  QCoreApplication::processEvents();
  EXPECT_FALSE(offMainThread);
  ASSERT_EQ(seen.size(), static_cast<size_t>(kWorkers));
  for (const auto& [worker, calls] : seen) {
    SCOPED_TRACE(worker);
    ASSERT_EQ(calls.size(), static_cast<size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(calls[i], i);
  }
}

TEST(QtPoster, CloseDropsQueuedAndLaterCalls)
{
  auto poster = std::make_shared<TQtPoster>(Direct());
  int ran = 0;
  poster->Post([&] { ++ran; });
  poster->Close();
  std::thread late([keep = std::shared_ptr<platform::IMainThreadPoster>(poster), &ran] { keep->Post([&] { ++ran; }); });
  late.join();
  poster->Close();  // a second close is harmless
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, 0);
}

TEST(QtPoster, RunsEachCallThroughTheRunner)
{
  int wrapped = 0, ran = 0;
  TQtPoster poster([&](const std::function<void()>& Call) {
    ++wrapped;
    Call();
  });
  poster.Post([&] { ++ran; });
  poster.Post([&] { ++ran; });
  QCoreApplication::processEvents();
  EXPECT_EQ(wrapped, 2);
  EXPECT_EQ(ran, 2);
}

// ---- Settings window -------------------------------------------------------

struct TClicks {
  int Save = 0;
  int Cancel = 0;
};

void CountClicks(TSettingsWindow& Window, TClicks& Clicks)
{
  QObject::connect(Window.SaveBtn, &QPushButton::clicked, [&Clicks] { ++Clicks.Save; });
  QObject::connect(Window.CancelBtn, &QPushButton::clicked, [&Clicks] { ++Clicks.Cancel; });
}

TEST(SettingsWindow, EnterSavesOutsideButtonsAndEscCancels)
{
  struct Case {
    const char* Name;
    QWidget* (*Focus)(TSettingsWindow&);
    Qt::Key Key;
    int Save;
    int Cancel;
  } cases[] = {
      {"Enter in the domain edit", [](TSettingsWindow& w) -> QWidget* { return w.DomainTextEdit; }, Qt::Key_Return, 1, 0},
      {"keypad Enter in the token edit", [](TSettingsWindow& w) -> QWidget* { return w.TokenTextEdit; }, Qt::Key_Enter, 1,
       0},
      {"Enter on the check box", [](TSettingsWindow& w) -> QWidget* { return w.NotificationCheckBox; }, Qt::Key_Return, 1,
       0},
      {"Enter on the interval list", [](TSettingsWindow& w) -> QWidget* { return w.IntervalComboBox; }, Qt::Key_Return,
       1, 0},
      {"Enter on Cancel presses Cancel", [](TSettingsWindow& w) -> QWidget* { return w.CancelBtn; }, Qt::Key_Return, 0,
       1},
      {"Enter on Save", [](TSettingsWindow& w) -> QWidget* { return w.SaveBtn; }, Qt::Key_Return, 1, 0},
      {"Esc in the domain edit", [](TSettingsWindow& w) -> QWidget* { return w.DomainTextEdit; }, Qt::Key_Escape, 0, 1},
      {"Esc on Save", [](TSettingsWindow& w) -> QWidget* { return w.SaveBtn; }, Qt::Key_Escape, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TSettingsWindow window;
    window.IntervalComboBox->addItems({"No update", "5", "10"});
    window.IntervalComboBox->setCurrentIndex(-1);
    TClicks clicks;
    CountClicks(window, clicks);
    window.show();
    QWidget* target = c.Focus(window);
    target->setFocus();
    QTest::keyClick(target, c.Key);
    EXPECT_EQ(clicks.Save, c.Save);
    EXPECT_EQ(clicks.Cancel, c.Cancel);
    EXPECT_TRUE(window.isVisible()) << "the window hid itself";
  }
}

TEST(SettingsWindow, TabOrderFollowsTheDesign)
{
  TSettingsWindow window;
  const std::vector<QWidget*> expected{window.SaveBtn,           window.DomainTextEdit,   window.TokenTextEdit,
                                       window.NotificationCheckBox, window.IntervalComboBox, window.CancelBtn};
  std::vector<QWidget*> chain;
  QWidget* w = window.SaveBtn;
  do {
    if (w->focusPolicy() & Qt::TabFocus) chain.push_back(w);
    w = w->nextInFocusChain();
  } while (w != window.SaveBtn && chain.size() < 20);
  EXPECT_EQ(chain, expected);
}

// A normal window, so the desktop gives it a taskbar entry that minimises and restores it.
TEST(SettingsWindow, IsANormalWindowWithTitleMinimiseAndClose)
{
  TSettingsWindow window;
  const Qt::WindowFlags flags = window.windowFlags();
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(window.windowTitle().toStdString(), "Tavik DNS Updater");
}

TEST(TrayActivation, OpensTheSettingsAsEachKindOfTrayIntends)
{
  struct Case {
    const char* Name;
    QSystemTrayIcon::ActivationReason Reason;
    bool XEmbed;
    bool Opens;
  } cases[] = {
      {"StatusNotifierItem Activate (left click)", QSystemTrayIcon::Trigger, false, true},
      {"StatusNotifierItem SecondaryActivate (middle click)", QSystemTrayIcon::MiddleClick, false, true},
      {"StatusNotifierItem ContextMenu", QSystemTrayIcon::Context, false, false},
      {"XEmbed single left click", QSystemTrayIcon::Trigger, true, false},
      {"XEmbed double click", QSystemTrayIcon::DoubleClick, true, true},
      {"XEmbed middle click", QSystemTrayIcon::MiddleClick, true, true},
      {"XEmbed right click", QSystemTrayIcon::Context, true, false},
      {"unknown", QSystemTrayIcon::Unknown, false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::OpensSettings(c.Reason, c.XEmbed), c.Opens) << c.Name;
}

TEST(SettingsWindow, CloseBoxAsksAndNeverClosesByItself)
{
  TSettingsWindow window;
  int requests = 0;
  window.OnCloseRequest = [&] { ++requests; };
  window.show();
  EXPECT_FALSE(window.close());
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(window.isVisible());
}

TEST(SettingsWindow, OnlyAReturnFromMinimisedCountsAsRestore)
{
  TSettingsWindow window;
  int restores = 0;
  window.OnRestore = [&] { ++restores; };
  window.show();
  window.showMinimized();
  EXPECT_EQ(restores, 0) << "minimising";
  window.setWindowState(Qt::WindowNoState);
  EXPECT_EQ(restores, 1) << "restoring";
  window.setWindowState(Qt::WindowMaximized);
  window.setWindowState(Qt::WindowNoState);
  EXPECT_EQ(restores, 1) << "leaving the maximised state";
  window.setWindowState(Qt::WindowMinimized);
  window.setWindowState(Qt::WindowMaximized);
  EXPECT_EQ(restores, 2) << "from minimised straight to maximised";

  // Made active by the desktop while it still counts as minimised (Wayland): restored.
  window.showMinimized();
  QApplication::setActiveWindow(nullptr);
  QApplication::setActiveWindow(&window);
  EXPECT_EQ(restores, 3) << "activated while minimised";
  EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
}

}  // namespace

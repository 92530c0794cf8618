// The Qt backend on Wayland, on a headless Weston of the test's own (tavik_desktop.py --on-weston):
// the launcher's activation token reaches Qt without the environment changing while a worker runs.
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/qt/QtFormHost.h"
#include "platform/qt/SettingsWindow.h"
#include "support/HostContract.h"

namespace {

// Only its recorder serves here; the contract's tests run in the backend suites.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(HostContract);

TEST(QtWayland, TheLaunchersTokenStaysOutOfTheEnvironmentWhileAWorkerRuns)
{
  ASSERT_TRUE(QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
      << "runs on Wayland only: tests/support/tavik_desktop.py --on-weston";
  qunsetenv("XDG_ACTIVATION_TOKEN");
  platform::TQtFormHost host;
  std::atomic<bool> release{false}, seen{false}, done{false};
  std::atomic<long> reads{0};
  host.StartWorker([&] {
    // As a name lookup or OpenSSL does on an update's thread: the environment read while the window comes forward.
    while (!release) {
      if (std::getenv("XDG_ACTIVATION_TOKEN")) seen = true;
      ++reads;
      std::this_thread::yield();
    }
    done = true;
  });
  ASSERT_TRUE(QTest::qWaitFor([&reads] { return reads > 0; }));
  // A second start's request with its launcher's token, then the window shows (the form would show it).
  host.InstanceRequest({TInstanceRequestKind::Show, "launcher-token-1"});
  host.Show();
  EXPECT_TRUE(host.Visible());
  // The worker reads the environment again after the window came forward.
  const long shown = reads;
  EXPECT_TRUE(QTest::qWaitFor([&] { return reads > shown + 1; }));
  release = true;
  EXPECT_TRUE(QTest::qWaitFor([&done] { return done.load(); }));
  QTest::qWait(0);
  EXPECT_FALSE(seen) << "the environment changed while the worker ran";
  EXPECT_FALSE(qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN")) << "the token stayed for a later window";
}

TEST(QtWayland, ATokenHeldBackByAnUpdateIsLetGoAfterASecond)
{
  ASSERT_TRUE(QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
      << "runs on Wayland only: tests/support/tavik_desktop.py --on-weston";
  platform::TQtFormHost host;
  std::atomic<bool> release{false}, done{false};
  // An update on a dead network: its thread runs on long after the window came forward.
  host.StartWorker([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    done = true;
  });
  host.InstanceRequest({TInstanceRequestKind::Show, "launcher-token-2"});
  host.Show();
  EXPECT_TRUE(host.ActivationTokenHeld());
  // Taken later, the focus would jump to the window while the user types elsewhere.
  EXPECT_TRUE(QTest::qWaitFor([&host] { return !host.ActivationTokenHeld(); }, 5000));
  release = true;
  EXPECT_TRUE(QTest::qWaitFor([&done] { return done.load(); }));
  QTest::qWait(0);
  EXPECT_FALSE(host.ActivationTokenHeld());
  EXPECT_FALSE(qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"));
}

// Counts the times a widget is hidden (on Wayland: unmapped).
class THideCounter : public QObject {
 public:
  int Hides = 0;
  bool eventFilter(QObject* Watched, QEvent* Event) override
  {
    if (Event->type() == QEvent::Hide) ++Hides;
    return QObject::eventFilter(Watched, Event);
  }
};

TEST(QtWayland, ARestoreFromTheTaskbarLeavesTheWindowMapped)
{
  ASSERT_TRUE(QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
      << "runs on Wayland only: tests/support/tavik_desktop.py --on-weston";
  platform::TQtFormHost host;
  contract::TRecorder events(host);
  // As the form does for a window that waits minimised in place of the tray.
  events.OnFormRestore = [&host] { host.Show(); };
  host.Attach(&events);
  host.Minimize();
  TSettingsWindow* window = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* settings = dynamic_cast<TSettingsWindow*>(widget)) window = settings;
  ASSERT_NE(window, nullptr);
  THideCounter counter;
  window->installEventFilter(&counter);
  // What the window does when the compositor makes it active again from the taskbar.
  window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  QTest::qWait(100);
  EXPECT_NE(std::find(events.Calls.begin(), events.Calls.end(), "FormRestore"), events.Calls.end());
  EXPECT_TRUE(host.Visible());
  EXPECT_EQ(counter.Hides, 0) << "unmapped and mapped anew: it comes back without the focus";
  window->removeEventFilter(&counter);
  host.Attach(nullptr);
}

}  // namespace

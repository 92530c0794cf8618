// The Qt backend on Wayland, on a headless Weston of the test's own (tavik_desktop.py --on-weston):
// the launcher's activation token reaches Qt without the environment changing while a worker runs.
#include <QGuiApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/qt/QtFormHost.h"

namespace {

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

}  // namespace

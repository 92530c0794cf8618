#pragma once
// A dbus-daemon of the test's own as the session bus, started before anything in the program opens it.
#include <QProcess>
#include <QString>
#include <gtest/gtest.h>

inline QString PrivateBusAddress() { return qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"); }

// One for the whole run: add it with ::testing::AddGlobalTestEnvironment.
class TPrivateSessionBus final : public ::testing::Environment {
 public:
  void SetUp() override
  {
    constexpr int kWaitMSecs = 5000;
    Daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    ASSERT_TRUE(Daemon_.waitForStarted(kWaitMSecs)) << "dbus-daemon does not start";
    while (!Daemon_.canReadLine() && Daemon_.waitForReadyRead(kWaitMSecs)) {
    }
    const QByteArray address = Daemon_.readLine().trimmed();
    ASSERT_FALSE(address.isEmpty()) << "dbus-daemon printed no address";
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  }
  void TearDown() override
  {
    Daemon_.terminate();
    Daemon_.waitForFinished(5000);
  }

 private:
  QProcess Daemon_;
};

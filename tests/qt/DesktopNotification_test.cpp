// Notices on a private session bus with a notification service of the test's own: each one replaces the one
// before, and its body arrives as plain text whatever markup the service reads.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QTest>
#include <QVariantMap>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/qt/DesktopNotification.h"
#include "qt/PrivateSessionBus.h"

namespace {

constexpr int kWaitMSecs = 5000;

[[maybe_unused]] ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new TPrivateSessionBus);

// The desktop's notification service, reduced to what a sender meets: it records each notice and
// answers with a new id, at once or when the test says.
class TFakeNotifications final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  TFakeNotifications() : Connection_(QDBusConnection::connectToBus(PrivateBusAddress(), QStringLiteral("service")))
  {
    Connection_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots);
    Connection_.registerService(QStringLiteral("org.freedesktop.Notifications"));
  }
  ~TFakeNotifications() override { QDBusConnection::disconnectFromBus(Connection_.name()); }
  TFakeNotifications(const TFakeNotifications&) = delete;
  TFakeNotifications& operator=(const TFakeNotifications&) = delete;

  struct TCall {
    QString Body;
    uint ReplacesId = 0;
    friend bool operator==(const TCall&, const TCall&) = default;
  };
  std::vector<TCall> Calls;
  bool HoldAnswers = false;

  void AnswerHeld()
  {
    Connection_.send(*Held_);
    Held_.reset();
  }

 public Q_SLOTS:
  uint Notify(const QString& AppName, uint ReplacesId, const QString& AppIcon, const QString& Summary,
              const QString& Body, const QStringList& Actions, const QVariantMap& Hints, int Timeout,
              const QDBusMessage& Message)
  {
    Q_UNUSED(AppName);
    Q_UNUSED(AppIcon);
    Q_UNUSED(Summary);
    Q_UNUSED(Actions);
    Q_UNUSED(Hints);
    Q_UNUSED(Timeout);
    Calls.push_back({Body, ReplacesId});
    const uint id = NextId_++;
    if (!HoldAnswers) return id;
    Message.setDelayedReply(true);
    Held_ = Message.createReply(QVariant::fromValue(id));
    return 0;
  }

 private:
  QDBusConnection Connection_;
  uint NextId_ = 41;
  std::optional<QDBusMessage> Held_;
};

std::ostream& operator<<(std::ostream& Out, const TFakeNotifications::TCall& Call)
{
  return Out << "{" << Call.Body.toStdString() << ", replaces " << Call.ReplacesId << "}";
}

TEST(DesktopNotification, EachNoticeReplacesTheOneBeforeAndWaitsForItsId)
{
  TFakeNotifications service;
  const auto send = [](const char* Text) {
    platform::SendDesktopNotification(QStringLiteral("Tavik DNS Updater"), QString::fromUtf8(Text), bfInfo);
  };
  const auto calls = [&service](size_t Count) {
    return QTest::qWaitFor([&] { return service.Calls.size() >= Count; }, kWaitMSecs);
  };
  send("first");
  ASSERT_TRUE(calls(1));
  send("second");
  ASSERT_TRUE(calls(2));

  // Asked for before the service named the last one: only the newest goes, once the id is known.
  service.HoldAnswers = true;
  send("third");
  ASSERT_TRUE(calls(3));
  send("superseded");
  send("fourth");
  service.HoldAnswers = false;
  service.AnswerHeld();
  ASSERT_TRUE(calls(4));
  send("fifth");
  ASSERT_TRUE(calls(5));
  EXPECT_EQ(service.Calls, (std::vector<TFakeNotifications::TCall>{
                               {"first", 0}, {"second", 41}, {"third", 42}, {"fourth", 43}, {"fifth", 44}}));
}

// The service's reply text goes into the body: its markup characters arrive as entities, its line breaks stay.
TEST(DesktopNotification, TheBodyArrivesWithMarkupEscaped)
{
  TFakeNotifications service;
  platform::SendDesktopNotification(QStringLiteral("Tavik DNS Updater"),
                                    QStringLiteral("<b>Failed</b> & \"done\"\nResponse code: 500"), bfWarning);
  ASSERT_TRUE(QTest::qWaitFor([&service] { return !service.Calls.empty(); }, kWaitMSecs));
  EXPECT_EQ(service.Calls.front().Body.toStdString(),
            "&lt;b&gt;Failed&lt;/b&gt; &amp; &quot;done&quot;\nResponse code: 500");
}

}  // namespace

#include "DesktopNotification_test.moc"

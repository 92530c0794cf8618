// A StatusNotifierItem watcher that comes after the program, on a private session bus:
// our own item registers, reads back as a host reads it, and follows the form.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "qt/PrivateSessionBus.h"
#include "qt/QtFormFixture.h"

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
constexpr int kWaitMSecs = 5000;

QString BusAddress() { return PrivateBusAddress(); }

[[maybe_unused]] ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new TPrivateSessionBus);

// A panel's watcher, reduced to what an item meets: it owns the name and records each registration.
class TFakeWatcher final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
  Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)

 public:
  TFakeWatcher()
      : Connection_(QDBusConnection::connectToBus(BusAddress(), QStringLiteral("watcher-%1").arg(++Count_)))
  {
    Connection_.registerObject(QStringLiteral("/StatusNotifierWatcher"), this, QDBusConnection::ExportAllContents);
    Connection_.registerService(kWatcherService);
  }
  ~TFakeWatcher() override { QDBusConnection::disconnectFromBus(Connection_.name()); }
  TFakeWatcher(const TFakeWatcher&) = delete;
  TFakeWatcher& operator=(const TFakeWatcher&) = delete;

  QStringList RegisteredStatusNotifierItems() const { return Services; }
  bool IsStatusNotifierHostRegistered() const { return true; }
  int ProtocolVersion() const { return 0; }

  QStringList Services;  // as the items gave them
  QStringList Senders;  // the connections that called

 public Q_SLOTS:
  void RegisterStatusNotifierItem(const QString& Service, const QDBusMessage& Message)
  {
    Services << Service;
    Senders << Message.service();
    emit StatusNotifierItemRegistered(Service);
  }
  void RegisterStatusNotifierHost(const QString& Service) { Q_UNUSED(Service); }

 Q_SIGNALS:
  void StatusNotifierItemRegistered(const QString& Service);
  void StatusNotifierItemUnregistered(const QString& Service);
  void StatusNotifierHostRegistered();

 private:
  static inline int Count_ = 0;
  QDBusConnection Connection_;
};

// The signals a host hears from the item and its menu.
class TSignalLog final : public QObject {
  Q_OBJECT
 public:
  QStringList Names;
 public Q_SLOTS:
  void Seen(const QDBusMessage& Message) { Names << Message.member(); }
};

struct TImage {
  int Width = 0;
  int Height = 0;
  QByteArray Bytes;
};

// Read field by field as a host reads them, not through the program's own types.
std::vector<TImage> ReadImages(const QDBusArgument& Argument)
{
  std::vector<TImage> images;
  Argument.beginArray();
  while (!Argument.atEnd()) {
    TImage image;
    Argument.beginStructure();
    Argument >> image.Width >> image.Height >> image.Bytes;
    Argument.endStructure();
    images.push_back(image);
  }
  Argument.endArray();
  return images;
}

struct TNode {
  int Id = 0;
  QVariantMap Properties;
  std::vector<TNode> Children;
};

TNode ReadNode(const QDBusArgument& Argument)
{
  TNode node;
  Argument.beginStructure();
  Argument >> node.Id >> node.Properties;
  Argument.beginArray();
  while (!Argument.atEnd()) {
    QDBusVariant child;
    Argument >> child;
    node.Children.push_back(ReadNode(qvariant_cast<QDBusArgument>(child.variant())));
  }
  Argument.endArray();
  Argument.endStructure();
  return node;
}

class QtStatusNotifier : public TQtFormTest<TTray::Watched> {
 protected:
  void SetUp() override
  {
    TQtFormTest::SetUp();
    ASSERT_FALSE(Host_->TrayAvailable()) << "no watcher, no tray";
    // The incomplete setup opened the settings; the item waits until they close.
    ASSERT_TRUE(Host_->Visible());
    Reader_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(BusAddress(), QStringLiteral("host")));
  }
  void TearDown() override
  {
    Host_->SetTrayVisible(false);
    // The next test starts on the same bus: the item's name is gone before it begins.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !OnBus(ItemService()); }, kWaitMSecs));
    Reader_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("host"));
    Watcher_.reset();
    TQtFormTest::TearDown();
  }

  QString ItemService() const { return QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid()); }
  bool OnBus(const QString& Service) { return Reader_->interface()->isServiceRegistered(Service); }

  // A watcher comes while the settings show; at Cancel they close to the item, which registers.
  void WatcherComes()
  {
    Watcher_ = std::make_unique<TFakeWatcher>();
    ASSERT_TRUE(QTest::qWaitFor([this] { return Host_->TrayAvailable(); }, kWaitMSecs)) << "the watcher went unseen";
    EXPECT_FALSE(OnBus(ItemService())) << "the item shows beside the settings window";
    QTest::mouseClick(Window().CancelBtn, Qt::LeftButton);
    EXPECT_FALSE(Host_->Visible()) << "Cancel with a tray keeps a window";
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Watcher_->Services.isEmpty(); }, kWaitMSecs))
        << "the item did not register with the watcher that came";
  }

  // A blocking call would hold the loop that serves the item: wait while it runs.
  QDBusMessage Call(const QString& Path, const QString& Interface, const QString& Method, const QVariantList& Args)
  {
    QDBusMessage message = QDBusMessage::createMethodCall(ItemService(), Path, Interface, Method);
    message.setArguments(Args);
    QDBusPendingCall pending = Reader_->asyncCall(message, kWaitMSecs);
    EXPECT_TRUE(QTest::qWaitFor([&pending] { return pending.isFinished(); }, kWaitMSecs + 1000)) << Method.toStdString();
    const QDBusMessage reply = pending.reply();
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << Method.toStdString() << ": " << reply.errorMessage().toStdString();
    return reply;
  }
  QVariant Property(const QString& Name)
  {
    const QDBusMessage reply = Call(QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {kItemInterface, Name});
    return reply.arguments().isEmpty() ? QVariant() : reply.arguments().first().value<QDBusVariant>().variant();
  }
  QString MenuPath() { return Property(QStringLiteral("Menu")).value<QDBusObjectPath>().path(); }
  TNode Layout()
  {
    const QDBusMessage reply = Call(MenuPath(), kMenuInterface, QStringLiteral("GetLayout"), {0, -1, QStringList()});
    if (reply.arguments().size() != 2) return {};
    return ReadNode(reply.arguments().at(1).value<QDBusArgument>());
  }
  std::vector<TImage> Pixmaps()
  {
    const QVariant value = Property(QStringLiteral("IconPixmap"));
    EXPECT_EQ(value.value<QDBusArgument>().currentSignature(), QStringLiteral("a(iiay)"));
    return ReadImages(value.value<QDBusArgument>());
  }
  // Every item of the layout by its label, separators by their place.
  static void Flatten(const TNode& Node, std::vector<const TNode*>& Into)
  {
    for (const TNode& child : Node.Children) {
      Into.push_back(&child);
      Flatten(child, Into);
    }
  }
  int IdOf(const QString& Label)
  {
    const TNode root = Layout();
    std::vector<const TNode*> all;
    Flatten(root, all);
    for (const TNode* node : all)
      if (node->Properties.value(QStringLiteral("label")).toString() == Label) return node->Id;
    ADD_FAILURE() << "no menu item " << Label.toStdString();
    return -1;
  }
  void Click(const QString& Label)
  {
    Call(MenuPath(), kMenuInterface, QStringLiteral("Event"),
         {IdOf(Label), QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
  }

  std::unique_ptr<TFakeWatcher> Watcher_;
  std::unique_ptr<QDBusConnection> Reader_;
};

TEST_F(QtStatusNotifier, ALateWatcherGetsOurItemWhichReadsAsAHostExpects)
{
  WatcherComes();
  EXPECT_EQ(Watcher_->Services, QStringList{ItemService()});
  EXPECT_EQ(Reader_->interface()->serviceOwner(ItemService()).value(), Watcher_->Senders.first())
      << "registered under a name the caller owns";
  EXPECT_TRUE(Host_->TrayVisible());

  const struct {
    const char* Name;
    QVariant Value;
  } plain[] = {
      {"Category", QStringLiteral("ApplicationStatus")},
      {"Id", QCoreApplication::applicationName()},
      {"Title", QCoreApplication::applicationName()},
      {"Status", QStringLiteral("Active")},
      {"IconName", QString()},
      {"ItemIsMenu", false},
  };
  for (const auto& expected : plain) EXPECT_EQ(Property(QString::fromUtf8(expected.Name)), expected.Value) << expected.Name;

  const QDBusArgument tip = Property(QStringLiteral("ToolTip")).value<QDBusArgument>();
  ASSERT_EQ(tip.currentSignature(), QStringLiteral("(sa(iiay)ss)"));
  QString iconName, title, text;
  tip.beginStructure();
  tip >> iconName;
  ReadImages(tip);
  tip >> title >> text;
  tip.endStructure();
  // As Qt's own item: the whole tooltip in the title, lines broken by "\n".
  EXPECT_EQ(title, QString::fromStdString(Host_->TrayHint()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  EXPECT_TRUE(title.startsWith(QStringLiteral("Tavik DNS Updater\nLast update: "))) << title.toStdString();
  EXPECT_EQ(text, QString());

  // Every size the icon has, ARGB32 with the most significant byte first.
  const std::vector<TImage> images = Pixmaps();
  std::vector<int> sizes;
  const QIcon icon = platform::ApplicationIcon();
  for (const TImage& image : images) {
    sizes.push_back(image.Width);
    ASSERT_EQ(image.Width, image.Height);
    ASSERT_EQ(image.Bytes.size(), image.Width * image.Height * 4);
    const QImage expected = icon.pixmap(QSize(image.Width, image.Width), 1.0).toImage();
    for (const QPoint at : {QPoint(0, 0), QPoint(image.Width / 2, image.Width / 2), QPoint(image.Width / 3, image.Width - 1)}) {
      const QRgb pixel = expected.pixel(at);
      const auto* bytes = reinterpret_cast<const uchar*>(image.Bytes.constData()) + (at.y() * image.Width + at.x()) * 4;
      EXPECT_EQ((std::vector<int>{bytes[0], bytes[1], bytes[2], bytes[3]}),
                (std::vector<int>{qAlpha(pixel), qRed(pixel), qGreen(pixel), qBlue(pixel)}))
          << image.Width << " px at " << at.x() << "," << at.y();
    }
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64, 128, 256}));

  // The menu as the tray's: labels with "_", the radio pair in a submenu, a check item, a separator.
  EXPECT_EQ(Call(MenuPath(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                 {kMenuInterface, QStringLiteral("Version")}).arguments().value(0).value<QDBusVariant>().variant(),
            QVariant(3u));
  const TNode root = Layout();
  std::vector<const TNode*> all;
  Flatten(root, all);
  std::vector<std::string> rows;
  for (const TNode* node : all) {
    const QVariantMap& p = node->Properties;
    std::string row = p.value(QStringLiteral("type")).toString() == QLatin1String("separator")
                          ? "-"
                          : p.value(QStringLiteral("label")).toString().toStdString();
    if (p.contains(QStringLiteral("toggle-type")))
      row += " [" + p.value(QStringLiteral("toggle-type")).toString().toStdString() + " " +
             std::to_string(p.value(QStringLiteral("toggle-state")).toInt()) + "]";
    if (p.value(QStringLiteral("children-display")).toString() == QLatin1String("submenu"))
      row += " {" + std::to_string(node->Children.size()) + "}";
    rows.push_back(row);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"_Settings", "Start at _login {2}", "_Enabled [radio 0]",
                                            "_Disabled [radio 1]", "Also update the IPv6 _address [checkmark 0]",
                                            "_Update at start, after wake-up or reconnect [checkmark 0]",
                                            "_Retry failed updates sooner [checkmark 0]",
                                            "_Force update", "_Open log", "-", "_Quit"}));
  EXPECT_EQ(root.Properties.value(QStringLiteral("children-display")).toString(), QStringLiteral("submenu"));
}

TEST_F(QtStatusNotifier, ClicksOnTheItemAndItsMenuReachTheForm)
{
  WatcherComes();
  TSignalLog log;
  Reader_->connect(ItemService(), MenuPath(), kMenuInterface, QString(), &log, SLOT(Seen(QDBusMessage)));

  Click(QStringLiteral("_Force update"));
  EXPECT_TRUE(QTest::qWaitFor([this] { return Updates_ == 1; }, kWaitMSecs)) << "Force update brought no update";

  // The handlers move the check marks; the host hears of it and reads them anew.
  Click(QStringLiteral("_Update at start, after wake-up or reconnect"));
  EXPECT_TRUE(QTest::qWaitFor([&log] { return log.Names.contains(QStringLiteral("ItemsPropertiesUpdated")); },
                              kWaitMSecs));
  EXPECT_TRUE(log.Names.contains(QStringLiteral("LayoutUpdated")));
  bool networkChecked = false;
  for (const QAction* action : Host_->Menu().actions())
    if (action->text() == QStringLiteral("&Update at start, after wake-up or reconnect")) networkChecked = action->isChecked();
  EXPECT_TRUE(networkChecked);
  Host_->SetMenuChecked(platform::TMenuRole::Enabled, true);
  QTest::qWait(0);
  const TNode root = Layout();
  std::vector<const TNode*> all;
  Flatten(root, all);
  std::map<std::string, int> states;
  for (const TNode* node : all)
    if (node->Properties.contains(QStringLiteral("toggle-state")))
      states[node->Properties.value(QStringLiteral("label")).toString().toStdString()] =
          node->Properties.value(QStringLiteral("toggle-state")).toInt();
  EXPECT_EQ(states, (std::map<std::string, int>{
                        {"_Enabled", 1},
                        {"_Disabled", 0},
                        {"Also update the IPv6 _address", 0},
                        {"_Update at start, after wake-up or reconnect", 1},
                        {"_Retry failed updates sooner", 0}}));

  // A left click opens the settings; the item leaves the bus while they show, and comes back after Cancel.
  Call(QStringLiteral("/StatusNotifierItem"), kItemInterface, QStringLiteral("Activate"), {0, 0});
  ASSERT_TRUE(QTest::qWaitFor([this] { return Host_->Visible(); }, kWaitMSecs));
  EXPECT_TRUE(QTest::qWaitFor([this] { return !OnBus(ItemService()); }, kWaitMSecs));
  QTest::mouseClick(Window().CancelBtn, Qt::LeftButton);
  EXPECT_FALSE(Host_->Visible());
  EXPECT_TRUE(QTest::qWaitFor([this] { return Watcher_->Services.size() == 2; }, kWaitMSecs))
      << "the item did not register again";
}

TEST_F(QtStatusNotifier, TheBadgeChangesEveryPixmap)
{
  WatcherComes();
  TSignalLog log;
  Reader_->connect(ItemService(), QStringLiteral("/StatusNotifierItem"), kItemInterface, QString(), &log,
                   SLOT(Seen(QDBusMessage)));
  const std::vector<TImage> plain = Pixmaps();
  Host_->SetTrayWarning(true);
  EXPECT_TRUE(QTest::qWaitFor([&log] { return log.Names.contains(QStringLiteral("NewIcon")); }, kWaitMSecs));
  const std::vector<TImage> badged = Pixmaps();
  ASSERT_EQ(badged.size(), plain.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(badged[i].Width, plain[i].Width);
    EXPECT_NE(badged[i].Bytes, plain[i].Bytes) << plain[i].Width << " px lacks the badge";
  }
  Host_->SetTrayWarning(false);
  const std::vector<TImage> again = Pixmaps();
  ASSERT_EQ(again.size(), plain.size());
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(again[i].Bytes, plain[i].Bytes) << plain[i].Width << " px";
}

TEST_F(QtStatusNotifier, APanelRestartRegistersAgainAndAWatcherThatGoesTakesTheTray)
{
  WatcherComes();
  Watcher_.reset();
  EXPECT_TRUE(QTest::qWaitFor([this] { return !Host_->TrayAvailable(); }, kWaitMSecs)) << "the tray stayed";
  EXPECT_TRUE(Host_->Visible()) << "the window is not back on the taskbar";
  EXPECT_FALSE(OnBus(ItemService())) << "the item stays on the bus without a tray";

  // The user opens the settings from the taskbar, and the panel is back.
  Host_->InstanceRequest({TInstanceRequestKind::Show, ""});
  WatcherComes();
  EXPECT_EQ(Watcher_->Services, QStringList{ItemService()});
}

}  // namespace

#include "StatusNotifierItem_test.moc"

// A StatusNotifierItem watcher that comes after the program, on a private session bus:
// our own item registers, reads back as a host reads it, answers every call, and follows the form.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/qt/DBusMenu.h"
#include "platform/qt/StatusNotifierItem.h"
#include "qt/PrivateSessionBus.h"
#include "qt/QtBoxes.h"
#include "qt/QtFormFixture.h"
#include "support/IniFile.h"
#include "support/LogCapture.h"

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
// An upper limit, not a delay: QTest::qWaitFor returns as soon as its condition holds, so a
// passing run rarely spends this time. A larger value slows failing runs alone.
constexpr int kWaitMSecs = 5000;

// The watcher, the reader and the observer connect by this address under names of their own. They
// are thus separate clients of the bus, with unique names that differ from the one the item has on
// the process's session bus connection.
QString BusAddress() { return PrivateBusAddress(); }

// The variable exists for its initialiser: the environment has to be added before RUN_ALL_TESTS
// starts, and a namespace-scope initialiser runs ahead of main. GoogleTest takes ownership of the
// object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new TPrivateSessionBus);

// A panel's watcher, reduced to what an item meets: it owns the name and records each registration.
class TFakeWatcher final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
  Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)

 public:
  // TakeOver: the name passes straight from the watcher that holds it to this one, as a panel's replacement does.
  explicit TFakeWatcher(bool TakeOver = false)
      : Connection_(QDBusConnection::connectToBus(BusAddress(), QStringLiteral("watcher-%1").arg(++Count_)))
  {
    // The object goes on the connection before the name is claimed. An item that reacts to the
    // name's new owner can call at once, and in the opposite order that call could meet a
    // connection without the object.
    Connection_.registerObject(QStringLiteral("/StatusNotifierWatcher"), this, QDBusConnection::ExportAllContents);
    // Without TakeOver the claim fails while another connection holds the name, and it is not
    // queued for later. So the earlier watcher must be gone first, or TakeOver must be set.
    // AllowReplacement is what lets a later watcher take the name from this one.
    Connection_.interface()->registerService(kWatcherService,
                                             TakeOver ? QDBusConnectionInterface::ReplaceExistingService
                                                      : QDBusConnectionInterface::DontQueueService,
                                             QDBusConnectionInterface::AllowReplacement);
  }
  // The bus gives this name to the connection itself, so comparing it with the owner of the
  // watcher name tells which of two living watchers holds that name.
  QString UniqueName() const { return Connection_.baseService(); }
  // This drops Qt's own reference to the connection by its name. Connection_ is the other one and
  // goes right after this body; then the connection closes and the bus releases the watcher name.
  // That is how a test makes the watcher go away.
  ~TFakeWatcher() override { QDBusConnection::disconnectFromBus(Connection_.name()); }
  TFakeWatcher(const TFakeWatcher&) = delete;
  TFakeWatcher& operator=(const TFakeWatcher&) = delete;

  QStringList RegisteredStatusNotifierItems() const { return Services; }
  // True from the start, so StatusNotifierHostRegistered is declared for the interface but not
  // emitted here.
  bool IsStatusNotifierHostRegistered() const { return true; }
  int ProtocolVersion() const { return 0; }

  // One entry is added per call and none is removed or merged, so a second registration of the
  // same item shows as a second entry. Several tests rely on that count.
  QStringList Services;  // as the items gave them
  QStringList Senders;  // the connections that called

 public Q_SLOTS:
  // QtDBus fills in the trailing QDBusMessage itself; on the bus the method takes one string. The
  // message gives the caller's unique name, which the string argument cannot prove. Services and
  // Senders grow together, so equal indexes belong to the same call.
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
  // It is not reset between tests, so the connection names run watcher-1, watcher-2 and so on.
  // connectToBus returns the existing connection for a name already in use, and two watchers alive
  // at once would then share one unique name and could not compete for the service.
  static inline int Count_ = 0;
  QDBusConnection Connection_;
};

// The signals a host hears from the item and its menu.
class TSignalLog final : public QObject {
  Q_OBJECT
 public:
  // Names stay in order of arrival with repeats kept, so a test can count a signal as well as look
  // for it. Clear the list before the action under test, or an older signal satisfies the wait.
  QStringList Names;
 public Q_SLOTS:
  // The tests connect this slot with an empty signal name, which matches all signals of the
  // interface. The message parameter is therefore needed to tell which one came.
  void Seen(const QDBusMessage& Message) { Names << Message.member(); }
};

// One entry of an a(iiay) value: width, height and the raw pixel bytes, four to a pixel. A 16 by
// 16 image has 16 * 16 * 4 = 1024 bytes.
struct TImage {
  int Width = 0;
  int Height = 0;
  QByteArray Bytes;
};

// Read field by field as a host reads them, not through the program's own types.
std::vector<TImage> ReadImages(const QDBusArgument& Argument)
{
  // The reads follow the signature a(iiay) exactly, because a QDBusArgument is a cursor that moves
  // with each read, even through a const reference. A caller in the middle of a larger structure
  // finds the cursor behind the array afterwards. An empty array gives an empty vector.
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

// One menu item as GetLayout sends it. The defaults, id 0 without properties or children, are also
// what Layout returns when the reply does not have its two arguments.
struct TNode {
  int Id = 0;
  QVariantMap Properties;
  std::vector<TNode> Children;
};

// Reads one (ia{sv}av) structure. The children come as variants, each wrapping another structure
// of the same shape, so every child is unwrapped and read by a recursive call. The array has to be
// read to its end and closed before the structure around it can be closed.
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

// When the panel's watcher comes: before the program starts, so the tray is there at once, or while it runs.
enum class TWatcherComes { BeforeTheProgram, Later };

// The program, the watcher and the reading host all live in this process and share its event loop,
// though on separate bus connections. Waits therefore have to keep the loop running. Tests written
// with TEST_F get the default, Later: they begin with the settings window open and no tray.
class QtStatusNotifier : public TQtFormTest<TTray::Watched> {
 protected:
  explicit QtStatusNotifier(TWatcherComes Comes = TWatcherComes::Later) : Comes_(Comes) {}
  void SetUp() override
  {
    // This has to come before the base class's SetUp, which starts the program: a watcher made
    // afterwards would be the Later case.
    if (Comes_ == TWatcherComes::BeforeTheProgram) Watcher_ = std::make_unique<TFakeWatcher>();
    TQtFormTest::SetUp();
    // The panel's side of the conversation: calls to the item and subscriptions to its signals go
    // through this connection. Its name is fixed, so TearDown has to disconnect it before the next
    // test can get a fresh one.
    Reader_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(BusAddress(), QStringLiteral("host")));
    // The item has to have registered before SetUp ends, since TrayComes does nothing in this case
    // and the tests go straight on to read the item. A failed ASSERT in SetUp also keeps the test
    // body from running.
    if (Comes_ == TWatcherComes::BeforeTheProgram) {
      ASSERT_TRUE(Host_->TrayAvailable()) << "a watcher at start, and no tray";
      EXPECT_FALSE(Host_->Visible()) << "the tray holds the program, not a window";
      ASSERT_TRUE(QTest::qWaitFor([this] { return !Watcher_->Services.isEmpty(); }, kWaitMSecs))
          << "no item registered with the watcher there at start";
      return;
    }
    ASSERT_FALSE(Host_->TrayAvailable()) << "no watcher, no tray";
    // The incomplete setup opened the settings; the item waits until they close.
    ASSERT_TRUE(Host_->Visible());
  }
  void TearDown() override
  {
    // The order matters. The item goes first, while Reader_ can still ask the bus about its name.
    // The watcher goes after it, because a watcher lost while the program wants its tray would
    // bring the window back. The base class ends its part last.
    Host_->SetTrayVisible(false);
    // The next test starts on the same bus: the item's name is gone before it begins.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !OnBus(ItemService()); }, kWaitMSecs));
    // Our reference goes before the disconnect by name. The connection can then really close, and
    // the next test's connectToBus under the name "host" opens a new one without old
    // subscriptions.
    Reader_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("host"));
    Watcher_.reset();
    TQtFormTest::TearDown();
  }

  // The name is built from the process id and a fixed 1: process 4242 gives
  // org.kde.StatusNotifierItem-4242-1. It is the same for each test in the process, so a name left
  // over from one test would look like the next test's item.
  QString ItemService() const { return QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid()); }
  // This call blocks, which is harmless here: the bus answers it, not the program's event loop.
  bool OnBus(const QString& Service) { return Reader_->interface()->isServiceRegistered(Service); }

  // A watcher comes while the settings show; at Cancel they close to the item, which registers.
  void WatcherComes()
  {
    // The settings window must be showing, because the Cancel click below closes it, and an
    // earlier watcher must already be reset. The new watcher is built before the assignment
    // destroys the old one, so an old one still holding the name would make the new claim fail. A
    // failed ASSERT leaves this helper, not the test that called it.
    Watcher_ = std::make_unique<TFakeWatcher>();
    ASSERT_TRUE(QTest::qWaitFor([this] { return Host_->TrayAvailable(); }, kWaitMSecs)) << "the watcher went unseen";
    EXPECT_FALSE(OnBus(ItemService())) << "the item shows beside the settings window";
    // The click is delivered before mouseClick returns, so the window's state can be checked at
    // once. The registration travels over the bus and has to be waited for.
    QTest::mouseClick(Window().CancelBtn, Qt::LeftButton);
    EXPECT_FALSE(Host_->Visible()) << "Cancel with a tray keeps a window";
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Watcher_->Services.isEmpty(); }, kWaitMSecs))
        << "the item did not register with the watcher that came";
  }

  // The tray as the test's watcher offers it: there since the start, or coming now.
  void TrayComes()
  {
    // With the watcher there at start, SetUp has already waited for the registration. After this
    // call both cases are in the same state: item registered, settings closed, one entry in
    // Services.
    if (Comes_ == TWatcherComes::Later) WatcherComes();
  }

  // A blocking call would hold the loop that serves the item: wait while it runs.
  QDBusMessage Call(const QString& Path, const QString& Interface, const QString& Method, const QVariantList& Args)
  {
    // Checks that the reply is a normal one and hands it back in either case, so callers still
    // have to cope with missing arguments. Use Answer where an error is a legitimate result.
    QDBusMessage message = QDBusMessage::createMethodCall(ItemService(), Path, Interface, Method);
    message.setArguments(Args);
    // The call itself gives up after 5000 ms and the wait below after 6000. A silent item
    // therefore ends in a finished call with an error to print, not in a call still pending.
    QDBusPendingCall pending = Reader_->asyncCall(message, kWaitMSecs);
    EXPECT_TRUE(QTest::qWaitFor([&pending] { return pending.isFinished(); }, kWaitMSecs + 1000)) << Method.toStdString();
    const QDBusMessage reply = pending.reply();
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << Method.toStdString() << ": " << reply.errorMessage().toStdString();
    return reply;
  }
  // Any answer, a value or an error, within a second; the bus's NoReply error when none comes.
  QDBusMessage Answer(const QString& Path, const QString& Interface, const QString& Method, const QVariantList& Args)
  {
    // The call times out after 1000 ms while the wait below allows 5000, so the timeout arrives as
    // an error reply within the wait. Whether an error is right is left to the caller, who knows
    // which one to expect.
    constexpr int kAnswerMSecs = 1000;
    QDBusMessage message = QDBusMessage::createMethodCall(ItemService(), Path, Interface, Method);
    message.setArguments(Args);
    QDBusPendingCall pending = Reader_->asyncCall(message, kAnswerMSecs);
    EXPECT_TRUE(QTest::qWaitFor([&pending] { return pending.isFinished(); }, kWaitMSecs)) << Method.toStdString();
    return pending.reply();
  }
  // The property comes wrapped in a D-Bus variant, which is taken off here. A reply without
  // arguments gives an invalid QVariant, which then fails the caller's comparison. Structured
  // values stay a QDBusArgument for the caller to read.
  QVariant Property(const QString& Name)
  {
    const QDBusMessage reply = Call(QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {kItemInterface, Name});
    return reply.arguments().isEmpty() ? QVariant() : reply.arguments().first().value<QDBusVariant>().variant();
  }
  // Asked of the item on each use, as a host finds the menu, so it works only while the item is on
  // the bus.
  QString MenuPath() { return Property(QStringLiteral("Menu")).value<QDBusObjectPath>().path(); }
  // Parent 0 is the root, depth -1 means all levels, and an empty list of names asks for all
  // properties. The reply has two arguments, the revision and then the tree, hence the index 1
  // below.
  TNode Layout(const QStringList& PropertyNames = {})
  {
    const QDBusMessage reply = Call(MenuPath(), kMenuInterface, QStringLiteral("GetLayout"), {0, -1, PropertyNames});
    if (reply.arguments().size() != 2) return {};
    return ReadNode(reply.arguments().at(1).value<QDBusArgument>());
  }
  // The signature is checked first because ReadImages takes the fields on trust: with another
  // layout its reads would fail without saying which type was sent.
  std::vector<TImage> Pixmaps()
  {
    const QVariant value = Property(QStringLiteral("IconPixmap"));
    EXPECT_EQ(value.value<QDBusArgument>().currentSignature(), QStringLiteral("a(iiay)"));
    return ReadImages(value.value<QDBusArgument>());
  }
  // Every item of the layout by its label, separators by their place.
  static void Flatten(const TNode& Node, std::vector<const TNode*>& Into)
  {
    // Depth first, with a parent ahead of its children and the root itself left out, which matches
    // the order in which a user reads the menu. The pointers lead into the tree passed in, so that
    // tree has to outlive the list.
    for (const TNode& child : Node.Children) {
      Into.push_back(&child);
      Flatten(child, Into);
    }
  }
  // Labels are compared as the bus carries them, with "_" before the shortcut letter. The layout
  // is fetched anew each time. An unknown label fails the test and gives -1, an id the menu
  // refuses.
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
  // The four arguments are the id, the kind of event, its data and a timestamp. The timestamp has
  // to be unsigned (0u), since a plain 0 would change the signature and the method would not be
  // found. The reply does not prove that the action has run, so callers wait for its effect.
  void Click(const QString& Label)
  {
    Call(MenuPath(), kMenuInterface, QStringLiteral("Event"),
         {IdOf(Label), QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
  }

  const TWatcherComes Comes_;
  // Null in the Later case until WatcherComes runs; resetting it in a test plays the panel's exit.
  std::unique_ptr<TFakeWatcher> Watcher_;
  std::unique_ptr<QDBusConnection> Reader_;
};

// What a panel meets in either case: the item and menu exported at start, and ours after a late watcher.
class QtStatusNotifierMenu : public QtStatusNotifier, public ::testing::WithParamInterface<TWatcherComes> {
 protected:
  // GetParam can be called while the bases are still being built because it is static and the
  // parameter is set before the fixture is constructed.
  QtStatusNotifierMenu() : QtStatusNotifier(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(Watcher, QtStatusNotifierMenu,
                         ::testing::Values(TWatcherComes::BeforeTheProgram, TWatcherComes::Later),
                         [](const ::testing::TestParamInfo<TWatcherComes>& Info) {
                           // This becomes the end of the test's name, so a failure shows which of
                           // the two start orders broke.
                           return Info.param == TWatcherComes::BeforeTheProgram ? "AtStart" : "Later";
                         });

TEST_P(QtStatusNotifierMenu, TheWatcherGetsOurItemWhichReadsAsAHostExpects)
{
  TrayComes();
  // The lists are compared whole, so a second registration fails as much as a wrong name does.
  EXPECT_EQ(Watcher_->Services, QStringList{ItemService()});
  EXPECT_EQ(Reader_->interface()->serviceOwner(ItemService()).value(), Watcher_->Senders.first())
      << "registered under a name the caller owns";
  EXPECT_TRUE(Host_->TrayVisible());

  // IconName is empty on purpose: the picture travels in IconPixmap, which is checked further down
  // against the icon drawn in this process.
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
  // The result is dropped. The call is there to move the cursor past the image array, without
  // which title and text would be read from the wrong place.
  ReadImages(tip);
  tip >> title >> text;
  tip.endStructure();
  // As Qt's own item: the whole tooltip in the title, lines broken by "\n".
  EXPECT_EQ(title, QString::fromStdString(Host_->TrayHint()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  EXPECT_TRUE(title.startsWith(QStringLiteral("Tavik DNS Updater\nLast update: "))) << title.toStdString();
  EXPECT_EQ(text, QString());

  // Every size the icon has, ARGB32 with the most significant byte first; nothing is set up yet.
  const std::vector<TImage> images = Pixmaps();
  std::vector<int> sizes;
  // The fixture's setup is incomplete, so the item wears the set-up badge, and the plain
  // application icon would not match.
  const QIcon icon = platform::SetUpIcon();
  for (const TImage& image : images) {
    sizes.push_back(image.Width);
    ASSERT_EQ(image.Width, image.Height);
    ASSERT_EQ(image.Bytes.size(), image.Width * image.Height * 4);
    const QImage expected = icon.pixmap(QSize(image.Width, image.Width), 1.0).toImage();
    // Three sample points stand for the whole image: a corner, the centre and a point in the
    // bottom row. At 16 px they are (0,0), (8,8) and (5,15), and the last lies at byte (15 * 16 +
    // 5) * 4 = 980. The bottom row also shows a wrong row length or a flipped image.
    for (const QPoint at : {QPoint(0, 0), QPoint(image.Width / 2, image.Width / 2), QPoint(image.Width / 3, image.Width - 1)}) {
      const QRgb pixel = expected.pixel(at);
      const auto* bytes = reinterpret_cast<const uchar*>(image.Bytes.constData()) + (at.y() * image.Width + at.x()) * 4;
      // Comparing single bytes keeps the check free of the machine's byte order: alpha has to come
      // first on the wire, then red, green and blue.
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
  // Each item becomes one line of text, so that a mismatch prints readably: "_Enabled [radio 0]"
  // is an unticked radio item, "Start at _login {2}" a submenu with two children, "-" a separator.
  // A toggle or submenu mark that appears or disappears changes the line.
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

TEST_P(QtStatusNotifierMenu, ClicksOnTheItemAndItsMenuReachTheForm)
{
  TrayComes();
  TSignalLog log;
  // Connected before the clicks, because a signal is not repeated for a listener that comes late.
  Reader_->connect(ItemService(), MenuPath(), kMenuInterface, QString(), &log, SLOT(Seen(QDBusMessage)));

  Click(QStringLiteral("_Force update"));
  EXPECT_TRUE(QTest::qWaitFor([this] { return Updates_ == 1; }, kWaitMSecs)) << "Force update brought no update";

  // The handlers move the check marks; the host hears of it and reads them anew.
  Click(QStringLiteral("_Update at start, after wake-up or reconnect"));
  EXPECT_TRUE(QTest::qWaitFor([&log] { return log.Names.contains(QStringLiteral("ItemsPropertiesUpdated")); },
                              kWaitMSecs));
  EXPECT_TRUE(log.Names.contains(QStringLiteral("LayoutUpdated")));
  // The program's own menu is checked beside the bus's view. Its labels use "&" where the bus has
  // "_", hence the different spelling of the same item.
  bool networkChecked = false;
  for (const QAction* action : Host_->Menu().actions())
    if (action->text() == QStringLiteral("&Update at start, after wake-up or reconnect")) networkChecked = action->isChecked();
  EXPECT_TRUE(networkChecked);
  // Ticking Enabled from the program's side also has to clear Disabled, its partner in the radio
  // pair: the states below go from 0 and 1 to 1 and 0.
  Host_->SetMenuChecked(platform::TMenuRole::Enabled, true);
  QTest::qWait(0);
  const TNode root = Layout();
  std::vector<const TNode*> all;
  Flatten(root, all);
  // Items without a toggle-state are left out, so the comparison also fails when a plain item
  // gains a mark or a check item loses its own.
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
  // The first entry dates from TrayComes, so a size of 2 means exactly one new registration after
  // Cancel.
  EXPECT_TRUE(QTest::qWaitFor([this] { return Watcher_->Services.size() == 2; }, kWaitMSecs))
      << "the item did not register again";
}

TEST_F(QtStatusNotifier, EachBadgeChangesEveryPixmap)
{
  // Set before the item exists: it is made with the badge.
  Host_->SetTrayBadge(platform::TTrayBadge::SetUp);
  WatcherComes();
  // Read before any badge change and kept for the end, where it has to equal the set-up badge
  // applied to a living item. That covers both ways a badge can reach the pixmaps.
  const std::vector<TImage> madeWithBadge = Pixmaps();
  TSignalLog log;
  Reader_->connect(ItemService(), QStringLiteral("/StatusNotifierItem"), kItemInterface, QString(), &log,
                   SLOT(Seen(QDBusMessage)));
  Host_->SetTrayBadge(platform::TTrayBadge::None);
  EXPECT_TRUE(QTest::qWaitFor([&log] { return log.Names.contains(QStringLiteral("NewIcon")); }, kWaitMSecs));
  const std::vector<TImage> plain = Pixmaps();
  std::map<platform::TTrayBadge, std::vector<TImage>> shown;
  for (const platform::TTrayBadge badge : {platform::TTrayBadge::Warning, platform::TTrayBadge::SetUp}) {
    SCOPED_TRACE(badge == platform::TTrayBadge::Warning ? "warning" : "set-up");
    // The change back to no badge also sends NewIcon. Without clearing, a leftover from it would
    // end the wait below before the new badge was announced.
    log.Names.clear();
    Host_->SetTrayBadge(badge);
    EXPECT_TRUE(QTest::qWaitFor([&log] { return log.Names.contains(QStringLiteral("NewIcon")); }, kWaitMSecs));
    // A copy stays in the map, because the two badges can be compared with each other only after
    // the loop has shown both.
    const std::vector<TImage> badged = shown[badge] = Pixmaps();
    ASSERT_EQ(badged.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
      EXPECT_EQ(badged[i].Width, plain[i].Width);
      EXPECT_NE(badged[i].Bytes, plain[i].Bytes) << plain[i].Width << " px lacks the badge";
    }
    // Taking the badge off has to restore the plain bytes exactly. If one badge were drawn over
    // the other, the difference would show here.
    Host_->SetTrayBadge(platform::TTrayBadge::None);
    const std::vector<TImage> again = Pixmaps();
    ASSERT_EQ(again.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(again[i].Bytes, plain[i].Bytes) << plain[i].Width << " px";
  }
  const std::vector<TImage>& warning = shown[platform::TTrayBadge::Warning];
  const std::vector<TImage>& setUp = shown[platform::TTrayBadge::SetUp];
  // The sizes are asserted before the loop indexes several vectors together. The warning images
  // were checked against the plain ones in the loop above.
  ASSERT_EQ(madeWithBadge.size(), setUp.size());
  for (size_t i = 0; i < setUp.size(); ++i) {
    EXPECT_NE(setUp[i].Bytes, warning[i].Bytes) << setUp[i].Width << " px: the two badges look alike";
    EXPECT_EQ(madeWithBadge[i].Bytes, setUp[i].Bytes) << setUp[i].Width << " px: the item was made without its badge";
  }
}

TEST_F(QtStatusNotifier, APanelRestartRegistersAgainAndAWatcherThatGoesTakesTheTray)
{
  WatcherComes();
  // Destroying the watcher closes its connection, and the bus then reports the name as gone, as it
  // would for a panel that exits or crashes.
  Watcher_.reset();
  EXPECT_TRUE(QTest::qWaitFor([this] { return !Host_->TrayAvailable(); }, kWaitMSecs)) << "the tray stayed";
  EXPECT_TRUE(Host_->Visible()) << "the window is not back on the taskbar";
  EXPECT_FALSE(OnBus(ItemService())) << "the item stays on the bus without a tray";

  // The user opens the settings from the taskbar, and the panel is back.
  Host_->InstanceRequest({TInstanceRequestKind::Show, ""});
  WatcherComes();
  // The new watcher starts with an empty list, so this shows one registration with it and none
  // carried over from the earlier watcher.
  EXPECT_EQ(Watcher_->Services, QStringList{ItemService()});
}

// A host or any other process of the user may call anything with any arguments: each call gets its
// answer, a value or an error, and a bad one changes nothing.
TEST_P(QtStatusNotifierMenu, EveryMethodOfTheItemAndItsMenuAnswersWithinASecond)
{
  TrayComes();
  // QtDBus can send a type of our own inside a QVariant only once that type is registered. The
  // EventGroup arguments below are built from such a type.
  platform::TDBusMenu::RegisterTypes();
  const QString item = QStringLiteral("/StatusNotifierItem");
  const QString menu = MenuPath();
  const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
  const QString introspectable = QStringLiteral("org.freedesktop.DBus.Introspectable");
  const QString invalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
  const QString unknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
  const QString unknownProperty = QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty");
  const QString readOnly = QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly");
  // The ids follow the menu's order depth first: Settings is 1, the login submenu 2, its two items
  // 3 and 4, and so on to Quit at 11. Adding or removing an item shifts them and these constants
  // have to follow.
  const int separator = 10, last = 11;  // the separator before Quit, and Quit
  const QVariant data = QVariant::fromValue(QDBusVariant(0));
  // Builds an EventGroup argument from pairs of id and event name; data and timestamp are 0
  // throughout. An empty list still carries the right D-Bus type, so "EventGroup of nothing"
  // reaches the method.
  const auto events = [&](std::vector<std::pair<int, const char*>> List) {
    QList<platform::TDBusMenuEvent> all;
    for (const auto& [id, name] : List) all.append({id, QString::fromUtf8(name), QDBusVariant(0), 0});
    return QVariant::fromValue(all);
  };
  // Typed as a list of integers although empty: the signature decides which method is found, and
  // the case is about an empty list, not a wrong type.
  const QVariant noIds = QVariant::fromValue(QList<int>());
  const auto ids = [](QList<int> List) { return QVariant::fromValue(List); };
  // Three rules run through the table. Arguments of the wrong type or number give UnknownMethod,
  // as no method matches the signature. Arguments of the right type with a bad value give
  // InvalidArgs. A group call succeeds if at least one id is known or the list is empty: ids 11
  // and 12 give a value, 99 and -5 an error.
  struct Case {
    const char* Name;
    QString Path;
    QString Interface;
    QString Method;
    QVariantList Args;
    QString Error;  // empty: a value
  } cases[] = {
      // The item.
      {"ContextMenu", item, kItemInterface, "ContextMenu", {10, 20}, {}},
      {"ContextMenu with strings", item, kItemInterface, "ContextMenu", {"10", "20"}, unknownMethod},
      {"ContextMenu without arguments", item, kItemInterface, "ContextMenu", {}, unknownMethod},
      {"Scroll", item, kItemInterface, "Scroll", {-120, "vertical"}, {}},
      {"Scroll sideways", item, kItemInterface, "Scroll", {5, "Horizontal"}, {}},
      {"Scroll in no known direction", item, kItemInterface, "Scroll", {1, "diagonal"}, invalidArgs},
      {"Scroll with two numbers", item, kItemInterface, "Scroll", {1, 2}, unknownMethod},
      {"Activate with strings", item, kItemInterface, "Activate", {"a", "b"}, unknownMethod},
      {"SecondaryActivate with one number", item, kItemInterface, "SecondaryActivate", {1}, unknownMethod},
      {"a method the item lacks", item, kItemInterface, "Explode", {}, unknownMethod},
      {"Get Title", item, properties, "Get", {kItemInterface, "Title"}, {}},
      {"Get a property the item lacks", item, properties, "Get", {kItemInterface, "Colour"}, unknownProperty},
      {"GetAll", item, properties, "GetAll", {kItemInterface}, {}},
      {"Set Title", item, properties, "Set", {kItemInterface, "Title", QVariant::fromValue(QDBusVariant("x"))}, readOnly},
      {"Get with numbers", item, properties, "Get", {1, 2}, unknownMethod},
      {"Introspect", item, introspectable, "Introspect", {}, {}},
      // The menu.
      {"GetLayout", menu, kMenuInterface, "GetLayout", {0, -1, QStringList()}, {}},
      {"GetLayout of the submenu, labels only", menu, kMenuInterface, "GetLayout", {2, 1, QStringList{"label"}}, {}},
      {"GetLayout of a huge id", menu, kMenuInterface, "GetLayout", {INT_MAX, -1, QStringList()}, invalidArgs},
      {"GetLayout of a negative id", menu, kMenuInterface, "GetLayout", {-1, -1, QStringList()}, invalidArgs},
      {"GetLayout with a deep recursion", menu, kMenuInterface, "GetLayout", {0, INT_MAX, QStringList()}, {}},
      {"GetLayout with strings", menu, kMenuInterface, "GetLayout", {"0", "-1", QStringList()}, unknownMethod},
      {"GetGroupProperties", menu, kMenuInterface, "GetGroupProperties", {ids({1, last}), QStringList()}, {}},
      {"GetGroupProperties, one id unknown", menu, kMenuInterface, "GetGroupProperties",
       {ids({last, last + 1}), QStringList{"label"}}, {}},
      {"GetGroupProperties of unknown ids", menu, kMenuInterface, "GetGroupProperties",
       {ids({INT_MIN, INT_MAX}), QStringList()}, invalidArgs},
      {"GetGroupProperties of no ids", menu, kMenuInterface, "GetGroupProperties", {noIds, QStringList()}, {}},
      {"GetGroupProperties with a string", menu, kMenuInterface, "GetGroupProperties", {"1", QStringList()},
       unknownMethod},
      {"GetProperty label of Quit", menu, kMenuInterface, "GetProperty", {last, "label"}, {}},
      {"GetProperty label of Settings", menu, kMenuInterface, "GetProperty", {1, "label"}, {}},
      {"GetProperty of the menu itself", menu, kMenuInterface, "GetProperty", {0, "children-display"}, {}},
      {"GetProperty of an unknown name", menu, kMenuInterface, "GetProperty", {1, "colour"}, invalidArgs},
      {"GetProperty of a negative id", menu, kMenuInterface, "GetProperty", {-1, "label"}, invalidArgs},
      {"GetProperty of an unknown id", menu, kMenuInterface, "GetProperty", {last + 1, "label"}, invalidArgs},
      {"GetProperty of a huge id", menu, kMenuInterface, "GetProperty", {INT_MAX, "label"}, invalidArgs},
      {"GetProperty the item lacks", menu, kMenuInterface, "GetProperty", {separator, "label"}, invalidArgs},
      {"GetProperty of no name", menu, kMenuInterface, "GetProperty", {1, ""}, invalidArgs},
      {"GetProperty with the arguments swapped", menu, kMenuInterface, "GetProperty", {"label", 1}, unknownMethod},
      {"Event hovered on Quit", menu, kMenuInterface, "Event", {last, "hovered", data, 0u}, {}},
      {"Event clicked on the separator", menu, kMenuInterface, "Event", {separator, "clicked", data, 0u}, {}},
      {"Event opened on the menu itself", menu, kMenuInterface, "Event", {0, "opened", data, 0u}, {}},
      {"Event on an unknown id", menu, kMenuInterface, "Event", {last + 1, "clicked", data, 0u}, invalidArgs},
      {"Event on a huge id", menu, kMenuInterface, "Event", {INT_MAX, "clicked", data, 0u}, invalidArgs},
      {"Event on a negative id", menu, kMenuInterface, "Event", {INT_MIN, "clicked", data, 0u}, invalidArgs},
      {"Event of no known kind", menu, kMenuInterface, "Event", {last, "exploded", data, 0u}, invalidArgs},
      {"Event of a vendor's own kind", menu, kMenuInterface, "Event", {last, "x-panel-peeked", data, 0u}, {}},
      {"Event without its data", menu, kMenuInterface, "Event", {last, "clicked"}, unknownMethod},
      {"EventGroup", menu, kMenuInterface, "EventGroup", {events({{last, "hovered"}, {0, "closed"}})}, {}},
      {"EventGroup, one id unknown", menu, kMenuInterface, "EventGroup", {events({{last, "hovered"}, {99, "hovered"}})},
       {}},
      {"EventGroup of unknown ids", menu, kMenuInterface, "EventGroup", {events({{99, "clicked"}, {-5, "clicked"}})},
       invalidArgs},
      {"EventGroup with an unknown event", menu, kMenuInterface, "EventGroup", {events({{last, "exploded"}})},
       invalidArgs},
      {"EventGroup with a vendor's own event", menu, kMenuInterface, "EventGroup",
       {events({{last, "hovered"}, {0, "x-panel-peeked"}})}, {}},
      {"EventGroup of nothing", menu, kMenuInterface, "EventGroup", {events({})}, {}},
      {"EventGroup of ids alone", menu, kMenuInterface, "EventGroup", {ids({1, 2})}, unknownMethod},
      {"AboutToShow", menu, kMenuInterface, "AboutToShow", {2}, {}},
      {"AboutToShow of an unknown id", menu, kMenuInterface, "AboutToShow", {INT_MAX}, invalidArgs},
      {"AboutToShow of a string", menu, kMenuInterface, "AboutToShow", {"2"}, unknownMethod},
      {"AboutToShowGroup", menu, kMenuInterface, "AboutToShowGroup", {ids({0, 2, 99})}, {}},
      {"AboutToShowGroup of unknown ids", menu, kMenuInterface, "AboutToShowGroup", {ids({-1, 99})}, invalidArgs},
      {"AboutToShowGroup of no ids", menu, kMenuInterface, "AboutToShowGroup", {noIds}, {}},
      {"a method the menu lacks", menu, kMenuInterface, "Explode", {1}, unknownMethod},
      {"Get Version", menu, properties, "Get", {kMenuInterface, "Version"}, {}},
      {"Get Status", menu, properties, "Get", {kMenuInterface, "Status"}, {}},
      {"Get TextDirection", menu, properties, "Get", {kMenuInterface, "TextDirection"}, {}},
      {"Get IconThemePath", menu, properties, "Get", {kMenuInterface, "IconThemePath"}, {}},
      {"Get a property the menu lacks", menu, properties, "Get", {kMenuInterface, "Colour"}, unknownProperty},
      {"GetAll of the menu", menu, properties, "GetAll", {kMenuInterface}, {}},
      {"Set Version", menu, properties, "Set", {kMenuInterface, "Version", QVariant::fromValue(QDBusVariant(4u))},
       readOnly},
      {"Introspect the menu", menu, introspectable, "Introspect", {}, {}},
  };
  // All cases run against the same item, so each also shows that the calls before it left the item
  // able to answer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const QDBusMessage reply = Answer(c.Path, c.Interface, c.Method, c.Args);
    if (c.Error.isEmpty()) {
      EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorName().toStdString() << ": "
                                                          << reply.errorMessage().toStdString();
    } else {
      EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
      EXPECT_EQ(reply.errorName().toStdString(), c.Error.toStdString()) << reply.errorMessage().toStdString();
    }
  }
  // None of it touched the form: no update, no box, no window, the item still in the tray.
  QTest::qWait(0);
  // Several refused or harmless cases name Quit, and a hover or a malformed click taken for a real
  // one would leave its exit question open as a modal box.
  EXPECT_EQ(Updates_, 0);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_FALSE(Host_->Visible());
  EXPECT_TRUE(OnBus(ItemService()));

  // The two clicks on the item itself open the settings, each from the tray.
  for (const char* method : {"Activate", "SecondaryActivate"}) {
    SCOPED_TRACE(method);
    const QDBusMessage reply = Answer(item, kItemInterface, QString::fromUtf8(method), {0, 0});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([this] { return Host_->Visible(); }, kWaitMSecs));
    // Taken after the item has left the bus for the window, so the wait below counts just the
    // registration that follows this Cancel, whatever the earlier rounds added.
    const qsizetype registered = Watcher_->Services.size();
    QTest::mouseClick(Window().CancelBtn, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Watcher_->Services.size() > registered; }, kWaitMSecs));
  }
}

// The process's resident memory in kB, from a line such as "VmRSS:   51234 kB". The 6 skips the
// tag; stol passes over the blanks and stops at the unit. -1 means that the line was not found.
// Callers compare two readings, so what was in use before does not count.
long ResidentKiB()
{
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A host that hands over clicks it gathered: 3000 clicks on Quit, the menu's last item, in one call.
TEST_P(QtStatusNotifierMenu, ABurstOfQuitClicksAsksOnceAndKeepsMemoryFlat)
{
  TrayComes();
  platform::TDBusMenu::RegisterTypes();
  const int quit = IdOf(QStringLiteral("_Quit"));
  QList<platform::TDBusMenuEvent> clicks;
  for (int i = 0; i < 3000; ++i) clicks.append({quit, QStringLiteral("clicked"), QDBusVariant(0), 0});
  // As the program runs: the box closing leaves no window shown, and that ends nothing.
  QApplication::setQuitOnLastWindowClosed(false);
  const long before = ResidentKiB();
  // The run below is given a single Cancel as its answer and records the boxes it meets here, so
  // the number of questions can be checked afterwards.
  std::vector<contract::TBox> boxes;
  QDBusMessage reply;
  qtboxes::WithBoxes(
      {contract::TBoxStep::Cancel},
      [&] {
        reply = Answer(MenuPath(), kMenuInterface, QStringLiteral("EventGroup"), {QVariant::fromValue(clicks)});
        // Everything the call queued has run once this marker does.
        bool drained = false;
        QMetaObject::invokeMethod(qApp, [&drained] { drained = true; }, Qt::QueuedConnection);
        EXPECT_TRUE(QTest::qWaitFor([&drained] { return drained; }, kWaitMSecs));
      },
      boxes, [] {});
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  // An ASSERT, because front() on an empty vector would be undefined behaviour if no question
  // came.
  ASSERT_EQ(boxes.size(), 1u) << "one exit question for the whole burst";
  EXPECT_EQ(boxes.front().Caption, "Confirm");
  EXPECT_FALSE(Host_->TerminateRequested()) << "Cancel keeps the program";
  // Generous: one question's worth of widgets, nowhere near a box per click.
  EXPECT_LT(ResidentKiB() - before, 64 * 1024) << "VmRSS grew from " << before << " kB";
  EXPECT_TRUE(OnBus(ItemService()));
  // This setting belongs to the whole application, so it goes back to Qt's default for the tests
  // that run later in this process.
  QApplication::setQuitOnLastWindowClosed(true);
}

// GetLayout and GetGroupProperties give only the properties named, and all of them for no names.
TEST_P(QtStatusNotifierMenu, TheMenuGivesOnlyThePropertiesAskedFor)
{
  TrayComes();
  const TNode full = Layout();
  std::vector<const TNode*> all;
  Flatten(full, all);
  // Flatten leaves the root out, so its id 0 is added by hand; the menu itself has properties to
  // be filtered too.
  QList<int> ids{0};
  for (const TNode* node : all) ids.append(node->Id);
  // Used as the filter when no names are asked for. A property sent by the menu but absent from
  // this list fails the test, so a new property has to be added here.
  const QStringList everything{"visible", "enabled", "label", "type", "toggle-type", "toggle-state", "children-display"};
  const struct {
    const char* Name;
    QStringList Asked;
  } cases[] = {
      {"no names: all", {}},
      {"labels", {"label"}},
      {"check marks and separators", {"toggle-type", "toggle-state", "type"}},
      {"a name no item has", {"colour"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QStringList given = c.Asked.isEmpty() ? everything : c.Asked;
    std::map<int, QVariantMap> fromLayout;
    const TNode root = Layout(c.Asked);
    // The list starts with the root so that both maps cover the same ids, as GetGroupProperties is
    // asked for 0 as well.
    std::vector<const TNode*> nodes{&root};
    Flatten(root, nodes);
    for (const TNode* node : nodes) fromLayout[node->Id] = node->Properties;
    std::map<int, QVariantMap> fromGroup;
    const QDBusMessage reply = Call(MenuPath(), kMenuInterface, QStringLiteral("GetGroupProperties"),
                                    {QVariant::fromValue(ids), c.Asked});
    // value(0) gives an invalid QVariant where a missing argument would make an index fail. The
    // entries are then read by hand as (ia{sv}), id before properties.
    const QDBusArgument items = reply.arguments().value(0).value<QDBusArgument>();
    items.beginArray();
    while (!items.atEnd()) {
      int id = 0;
      QVariantMap properties;
      items.beginStructure();
      items >> id >> properties;
      items.endStructure();
      fromGroup[id] = properties;
    }
    items.endArray();
    for (const auto& [method, found] : {std::pair{"GetLayout", &fromLayout}, std::pair{"GetGroupProperties", &fromGroup}}) {
      ASSERT_EQ(found->size(), static_cast<size_t>(ids.size())) << method;
      for (const int id : ids) {
        const QVariantMap& properties = found->at(id);
        QVariantMap expected;
        // The reference is the full layout read at the start. The search always finds its node,
        // because the ids other than 0 were collected from this same list.
        const QVariantMap& every = id == 0 ? full.Properties : (*std::find_if(all.begin(), all.end(), [id](const TNode* n) {
          return n->Id == id;
        }))->Properties;
        for (auto it = every.begin(); it != every.end(); ++it)
          if (given.contains(it.key())) expected.insert(it.key(), it.value());
        // Names are compared here, not values. A QVariantMap keeps its keys sorted, so the joined
        // strings match whatever order the properties arrived in.
        EXPECT_EQ(properties.keys().join(u' ').toStdString(), expected.keys().join(u' ').toStdString())
            << method << " of item " << id;
      }
    }
  }
  // Every item has the properties a host draws with; the full layout is where they were read from.
  for (const TNode* node : all) {
    EXPECT_TRUE(node->Properties.contains(QStringLiteral("visible"))) << node->Id;
    EXPECT_TRUE(node->Properties.contains(QStringLiteral("label")) || node->Properties.contains(QStringLiteral("type")))
        << node->Id;
  }
}

// The clicks a host gathered, handed over in one call: each runs, the host's next call is answered
// at once, the file is written once with the last state and the host hears of the new marks once.
TEST_P(QtStatusNotifierMenu, ABurstOfTicksIsAnsweredAtOnceWrittenOnceAndToldOnce)
{
  TrayComes();
  platform::TDBusMenu::RegisterTypes();
  const QString menu = MenuPath();
  const int retry = IdOf(QStringLiteral("_Retry failed updates sooner"));
  // The mark as the host sees it, asked over the bus. Each use is a full round trip that runs the
  // loop, and near the end of the test that effect is wanted for its own sake.
  const auto shown = [&] {
    return Call(menu, kMenuInterface, QStringLiteral("GetProperty"), {retry, QStringLiteral("toggle-state")})
        .arguments().value(0).value<QDBusVariant>().variant().toInt();
  };
  // Returns once a call queued now has run, which puts it behind the work that was queued before
  // it.
  const auto drain = [] {
    bool drained = false;
    QMetaObject::invokeMethod(qApp, [&drained] { drained = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(QTest::qWaitFor([&drained] { return drained; }, kWaitMSecs));
  };
  // Ticked once first: a file that never had the option on would not name it.
  Click(QStringLiteral("_Retry failed updates sooner"));
  drain();
  ASSERT_EQ(shown(), 1);
  TSignalLog heard;
  Reader_->connect(ItemService(), menu, kMenuInterface, QString(), &heard, SLOT(Seen(QDBusMessage)));
  TLogCapture log;
  // The parity decides the result: each click flips the mark, so an even count leaves it and an
  // odd one turns it. Starting from 1, the marks after the rounds are 1, 1 and 0. A burst cut down
  // to a single click would fail the even rounds.
  for (const int count : {3000, 10000, 3001}) {
    SCOPED_TRACE(std::to_string(count) + " clicks");
    const int before = shown();
    heard.Names.clear();
    log.Clear();
    QList<platform::TDBusMenuEvent> clicks;
    for (int i = 0; i < count; ++i) clicks.append({retry, QStringLiteral("clicked"), QDBusVariant(0), 0});
    QDBusMessage group = QDBusMessage::createMethodCall(ItemService(), menu, kMenuInterface, QStringLiteral("EventGroup"));
    group << QVariant::fromValue(clicks);
    QDBusMessage next = QDBusMessage::createMethodCall(ItemService(), menu, kMenuInterface, QStringLiteral("AboutToShow"));
    next << 0;
    // Read after the click list is built, so the growth measured below is not the test's own list.
    const long resident = ResidentKiB();
    // The host on a thread of its own: its next call goes the moment the group's reply is in,
    // whatever the program's loop still has to do.
    constexpr int kAnswerMSecs = 1000;
    std::atomic<bool> done{false};
    QDBusMessage groupReply, nextReply;
    // Blocking calls are possible here because this thread waits while the main thread runs the
    // loop that serves the item. The reply variables belong to this thread until join returns, and
    // the main thread reads them after that.
    std::thread host([&] {
      groupReply = Reader_->call(group, QDBus::Block, kAnswerMSecs);
      nextReply = Reader_->call(next, QDBus::Block, kAnswerMSecs);
      done = true;
    });
    // The two calls can take 2 s at most, well inside the 20 s allowed. It is an EXPECT because an
    // ASSERT would leave the scope before join, and destroying a running std::thread ends the
    // process.
    EXPECT_TRUE(QTest::qWaitFor([&done] { return done.load(); }, 4 * kWaitMSecs));
    host.join();
    EXPECT_EQ(groupReply.type(), QDBusMessage::ReplyMessage) << groupReply.errorMessage().toStdString();
    EXPECT_EQ(nextReply.type(), QDBusMessage::ReplyMessage) << "the call after the group: "
                                                            << nextReply.errorMessage().toStdString();
    drain();
    // The exclusive or applies the parity: 1 ^ (3000 % 2) stays 1, 1 ^ (3001 % 2) becomes 0.
    const int expected = before ^ (count % 2);
    EXPECT_EQ(shown(), expected);
    // The default is an empty string, which equals neither "1" nor "0", so a missing key fails
    // instead of passing for off.
    EXPECT_EQ(TIniFile(IniPath()).ReadString("Settings", "RetryFailedUpdates", ""), expected ? "1" : "0");
    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Writing settings to INI-file."), 1) << "one write for the burst";
    // Signals the item sent before its last reply have come by now.
    shown();
    QTest::qWait(0);
    for (const char* name : {"LayoutUpdated", "ItemsPropertiesUpdated"}) {
      // Two is allowed so that the first click may be announced at once and the rest together. Any
      // figure that grows with the number of clicks goes past it.
      const qsizetype times = heard.Names.count(QString::fromUtf8(name));
      EXPECT_GE(times, 1) << name << ": the host never heard of the marks";
      EXPECT_LE(times, 2) << name << ": the host heard of the burst click by click";
    }
    // Generous: nowhere near a reply, a signal or a write per click kept.
    EXPECT_LT(ResidentKiB() - resident, 32 * 1024) << "VmRSS grew from " << resident << " kB";
  }
  EXPECT_EQ(Updates_, 0);
}

// How many of our own child processes run the program Name.
int ChildrenRunning(const std::string& Name)
{
  // Goes through /proc and reads each process's stat line. Entries that are not processes have no
  // such file to read and are skipped, as is a process that ends during the walk.
  int running = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The program's name stands in parentheses and may itself contain blanks or parentheses, so
    // the last ")" is the one that ends it. In "812 (xdg-open) S 700" the brackets are at 4 and
    // 13, and the text from 15 on starts with the state and the parent's id.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long parent = 0;
    rest >> state >> parent;
    // A child in state Z has already ended and just waits to be collected, so it does not count as
    // running.
    if (parent == getpid() && state != 'Z' && line.substr(open + 1, close - open - 1) == Name) ++running;
  }
  return running;
}

// 200 clicks on Open log in one call start one viewer: the desktop's opener is called once.
TEST_P(QtStatusNotifierMenu, ABurstOfOpenLogClicksStartsOneViewer)
{
  TrayComes();
  platform::TDBusMenu::RegisterTypes();
  const std::filesystem::path bin = Dir_.Path() / "bin", calls = Dir_.Path() / "xdg-open-calls";
  std::filesystem::create_directories(bin);
  {
    // The inner block closes the file before anything starts it: Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream opener(bin / "xdg-open");
    opener << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << calls.string() << "'\n";
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const std::string path = qEnvironmentVariable("PATH").toStdString();
  // Our directory goes in front, so this xdg-open is found before an installed one, while the rest
  // of the path stays for the shell. Child processes inherit the change.
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  const std::filesystem::path logFile = Dir_.Path() / "state" / "TavikDNSUpdater.log";
  SetLogFile(logFile);
  QList<platform::TDBusMenuEvent> clicks;
  const int openLog = IdOf(QStringLiteral("_Open log"));
  for (int i = 0; i < 200; ++i) clicks.append({openLog, QStringLiteral("clicked"), QDBusVariant(0), 0});
  const QDBusMessage reply = Answer(MenuPath(), kMenuInterface, QStringLiteral("EventGroup"), {QVariant::fromValue(clicks)});
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  // Once the clicks have run, every opener they started has been started; once those have ended, each has told.
  bool drained = false;
  QMetaObject::invokeMethod(qApp, [&drained] { drained = true; }, Qt::QueuedConnection);
  EXPECT_TRUE(QTest::qWaitFor([&drained] { return drained; }, kWaitMSecs));
  EXPECT_TRUE(QTest::qWaitFor([] { return ChildrenRunning("xdg-open") == 0; }, 4 * kWaitMSecs));
  std::ifstream called(calls);
  std::vector<std::string> lines;
  for (std::string line; std::getline(called, line);) lines.push_back(line);
  // Compared whole: no line means that the opener was never started, more than one that the clicks
  // were not gathered. The argument is the log's file URL in its encoded form.
  EXPECT_EQ(lines, std::vector<std::string>{QUrl::fromLocalFile(QString::fromStdString(logFile.string())).toEncoded().toStdString()});
  // The log file and PATH are settings of the whole process and would otherwise lead later tests
  // into this test's directory.
  SetLogFile({});
  setenv("PATH", path.c_str(), 1);
}

// A watcher that goes and one that comes later, or one that takes the name over: the item registers
// with the new owner of the name, and only once.
TEST(StatusNotifierItem, RegistersWithEachNewOwnerOfTheWatcherName)
{
  struct Case {
    const char* Name;
    bool TakeOver;
  } cases[] = {{"a watcher goes, another comes later", false}, {"another watcher takes the name over", true}};
  // A connection apart from both watchers and the item, so asking for the owner of the name still
  // works after the first watcher is gone.
  QDBusConnection bus = QDBusConnection::connectToBus(BusAddress(), QStringLiteral("observer"));
  const auto owner = [&bus] { return bus.interface()->serviceOwner(kWatcherService).value(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto first = std::make_unique<TFakeWatcher>();
    // The item is used on its own here, without the form or a menu action behind it, so the click
    // handler has nothing to do.
    platform::TStatusNotifierItem item(platform::ApplicationIcon(), QStringLiteral("tip"), [](platform::TMenuClick) {});
    item.SetShown(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->Services.size() == 1; }, kWaitMSecs));
    std::unique_ptr<TFakeWatcher> second;
    if (c.TakeOver) {
      second = std::make_unique<TFakeWatcher>(true);
      // Claiming a name waits for the bus's answer, so the owner can be checked without running
      // the loop. Without this check a failed takeover would look like an item that did not
      // register.
      ASSERT_EQ(owner(), second->UniqueName());
    } else {
      // Heard on the item's own bus connection: once this watch has seen the name go, the item has too.
      QDBusServiceWatcher gone(kWatcherService, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForUnregistration);
      bool lost = false;
      QObject::connect(&gone, &QDBusServiceWatcher::serviceUnregistered, [&lost] { lost = true; });
      // The watch above has to be connected first, or the loss of the name could pass unheard. The
      // second watcher is made only after that loss was seen, so the item meets two separate
      // changes: no owner, then a new one.
      first.reset();
      ASSERT_TRUE(QTest::qWaitFor([&lost] { return lost; }, kWaitMSecs));
      second = std::make_unique<TFakeWatcher>();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !second->Services.isEmpty(); }, kWaitMSecs))
        << "the new watcher never learnt of the item";
    // One more round trip on the item's bus: a second registration would have come by now.
    bus.call(QDBusMessage::createMethodCall(item.ServiceName(), QStringLiteral("/StatusNotifierItem"),
                                            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
    QTest::qWait(0);
    EXPECT_EQ(second->Services, QStringList{item.ServiceName()});
    if (first) {
      // Its one entry is the registration from before the takeover. In the other case the first
      // watcher no longer exists, hence the test for null.
      EXPECT_EQ(first->Services.size(), 1) << "the watcher that lost the name heard from the item again";
    }
    // The item is taken down before the next case makes a new one, which would otherwise compete
    // with it for a registration.
    item.SetShown(false);
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("observer"));
}

}  // namespace

#include "StatusNotifierItem_test.moc"

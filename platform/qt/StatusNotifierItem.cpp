// Our own StatusNotifierItem on the session bus: properties, clicks and registration with the watcher.
#include "platform/qt/StatusNotifierItem.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QImage>
#include <QtEndian>

namespace platform {

// The order of the fields makes the wire signature (iiay), so it must stay the same as in the
// reading operator.
QDBusArgument& operator<<(QDBusArgument& Argument, const TDBusImage& Image)
{
  Argument.beginStructure();
  Argument << Image.Width << Image.Height << Image.Bytes;
  Argument.endStructure();
  return Argument;
}

// The item itself only sends images, but qDBusRegisterMetaType needs both directions.
const QDBusArgument& operator>>(const QDBusArgument& Argument, TDBusImage& Image)
{
  Argument.beginStructure();
  Argument >> Image.Width >> Image.Height >> Image.Bytes;
  Argument.endStructure();
  return Argument;
}

// Images goes out as an array through the image operator above, which gives (sa(iiay)ss) as a
// whole.
QDBusArgument& operator<<(QDBusArgument& Argument, const TDBusToolTip& ToolTip)
{
  Argument.beginStructure();
  Argument << ToolTip.IconName << ToolTip.Images << ToolTip.Title << ToolTip.Text;
  Argument.endStructure();
  return Argument;
}

const QDBusArgument& operator>>(const QDBusArgument& Argument, TDBusToolTip& ToolTip)
{
  Argument.beginStructure();
  Argument >> ToolTip.IconName >> ToolTip.Images >> ToolTip.Title >> ToolTip.Text;
  Argument.endStructure();
  return Argument;
}

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");
const QString kConnectionName = QStringLiteral("tavik-status-notifier-item");

}  // namespace

// An icon that reports no sizes gives an empty list.
TDBusImages ToDBusImages(const QIcon& Icon)
{
  TDBusImages images;
  for (const QSize& size : Icon.availableSizes()) {
    // The file's own pixels, whatever the screen's scale.
    const QImage image = Icon.pixmap(size, 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    // Four bytes a pixel with no padding between rows: a 16x16 image takes 1024 bytes, and its row
    // 1 starts at byte 64.
    TDBusImage converted{image.width(), image.height(), QByteArray(image.width() * image.height() * 4, '\0')};
    // Copied row by row because a QImage scan line may be laid out with its own stride. The
    // big-endian conversion puts the bytes in the order A, R, G, B on any processor.
    for (int y = 0; y < image.height(); ++y)
      qToBigEndian<quint32>(image.constScanLine(y), image.width(),
                            converted.Bytes.data() + static_cast<qsizetype>(y) * image.width() * 4);
    images.append(converted);
  }
  return images;
}

// Menu_ is built from Raise_, not from the parameter already moved from, so Raise_ must stay
// declared before Menu_. The process id keeps the bus name distinct: process 4321 gets
// org.kde.StatusNotifierItem-4321-1.
TStatusNotifierItem::TStatusNotifierItem(QIcon Icon, QString ToolTip, std::function<void(TMenuClick)> Raise)
    : Icon_(std::move(Icon)),
      ToolTip_(std::move(ToolTip)),
      Raise_(std::move(Raise)),
      Menu_(Raise_),
      ServiceName_(QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid()))
{
  // The types must be known to QtDBus before the object is exported, or the properties that use
  // them cannot be marshalled.
  qDBusRegisterMetaType<TDBusImage>();
  qDBusRegisterMetaType<TDBusImages>();
  qDBusRegisterMetaType<TDBusToolTip>();
  WatcherWatch_ = std::make_unique<QDBusServiceWatcher>(kWatcherService, QDBusConnection::sessionBus(),
                                                        QDBusServiceWatcher::WatchForOwnerChange);
  connect(WatcherWatch_.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& NewOwner) {
            // An empty new owner means the watcher has gone, and there is nobody to tell. A hidden
            // item stays unannounced until SetShown(true).
            if (Shown_ && !NewOwner.isEmpty()) Register();
          });
}

// Leaves the bus while Menu_ and the other members that the exported objects use still exist.
TStatusNotifierItem::~TStatusNotifierItem() { SetShown(false); }

QString TStatusNotifierItem::Id() const { return QCoreApplication::applicationName(); }

QString TStatusNotifierItem::Title() const { return QCoreApplication::applicationName(); }

QDBusObjectPath TStatusNotifierItem::Menu() const { return QDBusObjectPath(kMenuPath); }

void TStatusNotifierItem::SetShown(bool Shown)
{
  if (Shown == Shown_) return;
  Shown_ = Shown;
  if (Shown) {
    Register();
  } else {
    Unregister();
  }
}

// The first call connects and exports; a later one, after a new watcher appears, keeps the
// connection and only repeats the announcement.
void TStatusNotifierItem::Register()
{
  if (!Connection_) {
    Connection_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName));
    if (!Connection_->isConnected()) return;
    // The name and both objects are in place before the watcher hears of them, so a host that asks
    // at once finds the item and its menu.
    Connection_->registerService(ServiceName_);
    Connection_->registerObject(kItemPath, this, QDBusConnection::ExportAllContents);
    Connection_->registerObject(kMenuPath, &Menu_, QDBusConnection::ExportAllContents);
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                                     QStringLiteral("RegisterStatusNotifierItem"));
  call << ServiceName_;
  // No watcher yet: the next one to come is told.
  Connection_->call(call, QDBus::NoBlock);
}

void TStatusNotifierItem::Unregister()
{
  if (!Connection_) return;
  // Our handle goes first, because Qt keeps a named connection open while a QDBusConnection still
  // refers to it. Dropping the handle alone would not close it either: Qt holds it by name until
  // disconnectFromBus.
  Connection_.reset();
  QDBusConnection::disconnectFromBus(kConnectionName);
}

void TStatusNotifierItem::SetIcon(const QIcon& Icon)
{
  Icon_ = Icon;
  // The signal carries no image; a host reads IconPixmap again, so Icon_ must already be the new
  // one.
  emit NewIcon();
}

void TStatusNotifierItem::SetToolTip(const QString& Text)
{
  // An unchanged text sends no signal, which spares hosts a needless reread.
  if (Text == ToolTip_) return;
  ToolTip_ = Text;
  emit NewToolTip();
}

// A host's left click: the settings, as on Qt's own item.
void TStatusNotifierItem::Activate(int X, int Y)
{
  Q_UNUSED(X);
  Q_UNUSED(Y);
  // Queued, so the host's call is answered before the handler runs, however long that takes. With
  // this as the context, a click still queued when the item is destroyed is dropped.
  QMetaObject::invokeMethod(this, [this] { Raise_(&IFormEvents::TrayIconDblClick); }, Qt::QueuedConnection);
}

// A middle click opens them as well, as it does on an XEmbed tray.
void TStatusNotifierItem::SecondaryActivate(int X, int Y) { Activate(X, Y); }

// The host draws the exported menu; nothing else to show.
void TStatusNotifierItem::ContextMenu(int X, int Y)
{
  Q_UNUSED(X);
  Q_UNUSED(Y);
}

// Scrolling changes nothing here; an orientation the protocol does not name is still refused.
void TStatusNotifierItem::Scroll(int Delta, const QString& Orientation)
{
  Q_UNUSED(Delta);
  // Case does not matter: "Vertical" passes, "diagonal" gets InvalidArgs. The calledFromDBus check
  // comes before sendErrorReply because a direct C++ call has no message to reply to.
  if (Orientation.compare(QLatin1String("vertical"), Qt::CaseInsensitive) != 0 &&
      Orientation.compare(QLatin1String("horizontal"), Qt::CaseInsensitive) != 0 && calledFromDBus())
    sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No scroll orientation %1").arg(Orientation));
}

}  // namespace platform

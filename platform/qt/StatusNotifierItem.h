#pragma once
// Our own StatusNotifierItem, for every host: Qt's own item exports a menu that leaves calls unanswered.
#include <functional>
#include <memory>

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

#include "platform/qt/DBusMenu.h"

class QDBusServiceWatcher;

namespace platform {

// One size of the icon: (iiay), ARGB32 in network byte order.
struct TDBusImage {
  int Width = 0;
  int Height = 0;
  QByteArray Bytes;
};
using TDBusImages = QList<TDBusImage>;

// (sa(iiay)ss): icon name, images, title, text.
struct TDBusToolTip {
  QString IconName;
  TDBusImages Images;
  QString Title;
  QString Text;
};

// Every size the icon has, as a host reads IconPixmap.
TDBusImages ToDBusImages(const QIcon& Icon);

class TStatusNotifierItem final : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Category READ Category)
  Q_PROPERTY(QString Id READ Id)
  Q_PROPERTY(QString Title READ Title)
  Q_PROPERTY(QString Status READ Status)
  Q_PROPERTY(uint WindowId READ WindowId)
  Q_PROPERTY(QString IconName READ IconName)
  Q_PROPERTY(QList<platform::TDBusImage> IconPixmap READ IconPixmap)
  Q_PROPERTY(QString OverlayIconName READ IconName)
  Q_PROPERTY(QList<platform::TDBusImage> OverlayIconPixmap READ NoImages)
  Q_PROPERTY(QString AttentionIconName READ IconName)
  Q_PROPERTY(QList<platform::TDBusImage> AttentionIconPixmap READ NoImages)
  Q_PROPERTY(QString AttentionMovieName READ IconName)
  Q_PROPERTY(platform::TDBusToolTip ToolTip READ ToolTip)
  Q_PROPERTY(bool ItemIsMenu READ ItemIsMenu)
  Q_PROPERTY(QDBusObjectPath Menu READ Menu)

 public:
  // Raise runs the menu's handlers and a click's; it is called once the host's call has been answered.
  TStatusNotifierItem(QIcon Icon, QString ToolTip, std::function<void(TMenuClick)> Raise);
  ~TStatusNotifierItem() override;
  TStatusNotifierItem(const TStatusNotifierItem&) = delete;
  TStatusNotifierItem& operator=(const TStatusNotifierItem&) = delete;

  // Shown: on the bus and registered with the watcher; hidden: off the bus, as a host drops a vanished item.
  void SetShown(bool Shown);
  bool Shown() const { return Shown_; }
  void SetIcon(const QIcon& Icon);
  void SetToolTip(const QString& Text);
  void SetChecks(const TMenuChecks& Checks) { Menu_.SetChecks(Checks); }
  // The bus name the item is registered under.
  QString ServiceName() const { return ServiceName_; }

  QString Category() const { return QStringLiteral("ApplicationStatus"); }
  QString Id() const;
  QString Title() const;
  QString Status() const { return QStringLiteral("Active"); }
  uint WindowId() const { return 0; }
  QString IconName() const { return {}; }
  TDBusImages IconPixmap() const { return ToDBusImages(Icon_); }
  TDBusImages NoImages() const { return {}; }
  TDBusToolTip ToolTip() const { return {{}, {}, ToolTip_, {}}; }
  bool ItemIsMenu() const { return false; }
  QDBusObjectPath Menu() const;

 public Q_SLOTS:
  void Activate(int X, int Y);
  void SecondaryActivate(int X, int Y);
  void ContextMenu(int X, int Y);
  void Scroll(int Delta, const QString& Orientation);

 Q_SIGNALS:
  void NewTitle();
  void NewIcon();
  void NewAttentionIcon();
  void NewOverlayIcon();
  void NewToolTip();
  void NewStatus(const QString& Status);

 private:
  void Register();
  void Unregister();

  QIcon Icon_;
  QString ToolTip_;
  std::function<void(TMenuClick)> Raise_;
  TDBusMenu Menu_;
  QString ServiceName_;
  bool Shown_ = false;
  // A connection of its own: closing it takes the item off the bus whatever the watcher tracks.
  std::unique_ptr<QDBusConnection> Connection_;
  // A new watcher (a panel restart) learns of the item again.
  std::unique_ptr<QDBusServiceWatcher> WatcherWatch_;
};

}  // namespace platform

Q_DECLARE_METATYPE(platform::TDBusImage)
Q_DECLARE_METATYPE(platform::TDBusToolTip)

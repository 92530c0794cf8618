#pragma once
// The tray menu exported as com.canonical.dbusmenu, for a StatusNotifierItem host to draw.
#include <functional>

#include <QDBusContext>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "platform/FormDesign.h"
#include "platform/Platform.h"

namespace platform {

// One item's properties: (ia{sv}).
struct TDBusMenuItem {
  int Id = 0;
  QVariantMap Properties;
};
using TDBusMenuItems = QList<TDBusMenuItem>;

// Properties an item no longer has: (ias).
struct TDBusMenuItemKeys {
  int Id = 0;
  QStringList Names;
};
using TDBusMenuItemKeysList = QList<TDBusMenuItemKeys>;

// An item with its children, each wrapped in a variant: (ia{sv}av).
struct TDBusMenuLayout {
  int Id = 0;
  QVariantMap Properties;
  QList<TDBusMenuLayout> Children;
};

// One of a group of events: (isvu).
struct TDBusMenuEvent {
  int Id = 0;
  QString EventId;
  QDBusVariant Data;
  uint Timestamp = 0;
};
using TDBusMenuEvents = QList<TDBusMenuEvent>;

using TMenuClick = void (IFormEvents::*)();

// Items are numbered as kTrayMenu lists them, from 1; 0 is the menu itself.
// A call naming an item, property or event the menu lacks gets InvalidArgs back, never silence.
class TDBusMenu final : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
  Q_PROPERTY(uint Version READ Version)
  Q_PROPERTY(QString TextDirection READ TextDirection)
  Q_PROPERTY(QString Status READ Status)
  Q_PROPERTY(QStringList IconThemePath READ IconThemePath)

 public:
  explicit TDBusMenu(std::function<void(TMenuClick)> Raise);
  static void RegisterTypes();

  // The host's check marks.
  void SetChecks(const TMenuChecks& Checks);

  uint Version() const { return 3; }
  QString TextDirection() const { return QStringLiteral("ltr"); }
  QString Status() const { return QStringLiteral("normal"); }
  QStringList IconThemePath() const { return {}; }

 public Q_SLOTS:
  uint GetLayout(int ParentId, int RecursionDepth, const QStringList& PropertyNames, platform::TDBusMenuLayout& Layout);
  // Spelled out: D-Bus finds the types by these names.
  QList<platform::TDBusMenuItem> GetGroupProperties(const QList<int>& Ids, const QStringList& PropertyNames);
  QDBusVariant GetProperty(int Id, const QString& Name);
  void Event(int Id, const QString& EventId, const QDBusVariant& Data, uint Timestamp);
  QList<int> EventGroup(const QList<platform::TDBusMenuEvent>& Events);
  bool AboutToShow(int Id);
  QList<int> AboutToShowGroup(const QList<int>& Ids, QList<int>& IdErrors);

 Q_SIGNALS:
  void ItemsPropertiesUpdated(const QList<platform::TDBusMenuItem>& UpdatedProps,
                              const QList<platform::TDBusMenuItemKeys>& RemovedProps);
  void LayoutUpdated(uint Revision, int Parent);
  void ItemActivationRequested(int Id, uint Timestamp);

 private:
  bool Known(int Id) const;
  // The caller learns why nothing happened; false after such an answer.
  bool Refuse(const QString& Message);
  // Unknown gets the ids of Ids the menu lacks; a group of nothing else is refused (true).
  bool RefuseIfNoneKnown(const QList<int>& Ids, QList<int>& Unknown);
  QVariantMap Properties(int Id) const;
  // Raises one click, or says why it cannot: an id the menu lacks, an event it does not know.
  bool Deliver(int Id, const QString& EventId);
  // A click on an item with a handler.
  bool Clicks(int Id, const QString& EventId) const;
  // A click on a check or radio item, whose mark the handler sets.
  bool ClicksMark(int Id, const QString& EventId) const;
  // Tells the host the marks once the calls queued now have run: a burst of clicks is one announcement.
  void AnnounceSoon();
  TDBusMenuLayout Layout(int Id, int Depth) const;

  std::function<void(TMenuClick)> Raise_;
  TMenuChecks Checks_;
  uint Revision_ = 1;
  bool AnnounceQueued_ = false;
};

}  // namespace platform

Q_DECLARE_METATYPE(platform::TDBusMenuItem)
Q_DECLARE_METATYPE(platform::TDBusMenuItemKeys)
Q_DECLARE_METATYPE(platform::TDBusMenuLayout)
Q_DECLARE_METATYPE(platform::TDBusMenuEvent)

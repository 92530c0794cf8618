// The tray menu as com.canonical.dbusmenu: layout, properties and clicks from kTrayMenu.
#include "platform/qt/DBusMenu.h"

#include <functional>
#include <iterator>

#include <QDBusArgument>
#include <QDBusMetaType>

#include "platform/FormDesign.h"

namespace platform {

// The members go out by position, with no names on the bus, so this operator and the reading one
// below must keep the same order. The same holds for each pair of operators here.
QDBusArgument& operator<<(QDBusArgument& Argument, const TDBusMenuItem& Item)
{
  Argument.beginStructure();
  Argument << Item.Id << Item.Properties;
  Argument.endStructure();
  return Argument;
}

const QDBusArgument& operator>>(const QDBusArgument& Argument, TDBusMenuItem& Item)
{
  Argument.beginStructure();
  Argument >> Item.Id >> Item.Properties;
  Argument.endStructure();
  return Argument;
}

QDBusArgument& operator<<(QDBusArgument& Argument, const TDBusMenuItemKeys& Keys)
{
  Argument.beginStructure();
  Argument << Keys.Id << Keys.Names;
  Argument.endStructure();
  return Argument;
}

const QDBusArgument& operator>>(const QDBusArgument& Argument, TDBusMenuItemKeys& Keys)
{
  Argument.beginStructure();
  Argument >> Keys.Id >> Keys.Names;
  Argument.endStructure();
  return Argument;
}

// Each child is wrapped in a variant because a D-Bus signature cannot describe a structure that
// contains itself. Wrapping a child runs this operator again when the variant is written, so the
// whole tree goes out depth first.
QDBusArgument& operator<<(QDBusArgument& Argument, const TDBusMenuLayout& Layout)
{
  Argument.beginStructure();
  Argument << Layout.Id << Layout.Properties;
  // The element type is named up front, so an item without children still sends a correctly typed
  // empty array.
  Argument.beginArray(QMetaType::fromType<QDBusVariant>());
  for (const TDBusMenuLayout& child : Layout.Children) Argument << QDBusVariant(QVariant::fromValue(child));
  Argument.endArray();
  Argument.endStructure();
  return Argument;
}

const QDBusArgument& operator>>(const QDBusArgument& Argument, TDBusMenuLayout& Layout)
{
  Argument.beginStructure();
  Argument >> Layout.Id >> Layout.Properties;
  Argument.beginArray();
  // A layout that is read into twice must not keep the children of the first read.
  Layout.Children.clear();
  while (!Argument.atEnd()) {
    QDBusVariant wrapped;
    Argument >> wrapped;
    TDBusMenuLayout child;
    // A structure inside a variant arrives as a still packed QDBusArgument; unpacking it here
    // calls this operator for the next level down.
    qvariant_cast<QDBusArgument>(wrapped.variant()) >> child;
    Layout.Children.append(child);
  }
  Argument.endArray();
  Argument.endStructure();
  return Argument;
}

QDBusArgument& operator<<(QDBusArgument& Argument, const TDBusMenuEvent& Event)
{
  Argument.beginStructure();
  Argument << Event.Id << Event.EventId << Event.Data << Event.Timestamp;
  Argument.endStructure();
  return Argument;
}

const QDBusArgument& operator>>(const QDBusArgument& Argument, TDBusMenuEvent& Event)
{
  Argument.beginStructure();
  Argument >> Event.Id >> Event.EventId >> Event.Data >> Event.Timestamp;
  Argument.endStructure();
  return Argument;
}

namespace {

constexpr int kItemCount = static_cast<int>(std::size(kTrayMenu));

// Ids count from 1 in the order of kTrayMenu, so id 1 is entry 0. Id 0 is the menu's root and has
// no entry: callers must sort it out, and any id above kItemCount, before they come here.
const TMenuItemDesign& Design(int Id) { return kTrayMenu[Id - 1]; }

// dbusmenu marks the access key with "_" where the design uses "&": the first one that marks a letter.
QString Label(const char* Caption)
{
  // A caption "&Quit" becomes "_Quit"; an "&" at the very end has no letter after it and stays.
  QString label = QString::fromUtf8(Caption);
  const qsizetype at = label.indexOf(u'&');
  if (at >= 0 && at + 1 < label.size()) label[at] = u'_';
  return label;
}

// The items shown under Id: the top level for 0, a submenu's own for its item.
QList<int> ChildIds(int Id)
{
  QList<int> ids;
  if (Id == 0) {
    for (int child = 1; child <= kItemCount; ++child)
      if (!Design(child).InSubmenu) ids.append(child);
  } else if (Design(Id).Kind == TMenuKind::Submenu) {
    // A submenu's items follow it directly in the table, and the first entry not marked InSubmenu
    // ends them. With a submenu at id 3 and only 4 and 5 marked, the result is 4 and 5.
    for (int child = Id + 1; child <= kItemCount && Design(child).InSubmenu; ++child) ids.append(child);
  }
  return ids;
}

}  // namespace

TDBusMenu::TDBusMenu(std::function<void(TMenuClick)> Raise) : Raise_(std::move(Raise)) { RegisterTypes(); }

// QtDBus can only marshal types registered with it, lists included, so the constructor does this
// before the object can serve a call.
void TDBusMenu::RegisterTypes()
{
  qDBusRegisterMetaType<TDBusMenuItem>();
  qDBusRegisterMetaType<TDBusMenuItems>();
  qDBusRegisterMetaType<TDBusMenuItemKeys>();
  qDBusRegisterMetaType<TDBusMenuItemKeysList>();
  qDBusRegisterMetaType<TDBusMenuLayout>();
  qDBusRegisterMetaType<TDBusMenuEvent>();
  qDBusRegisterMetaType<TDBusMenuEvents>();
}

void TDBusMenu::SetChecks(const TMenuChecks& Checks)
{
  if (Checks == Checks_) return;
  Checks_ = Checks;
  AnnounceSoon();
}

// Changes made before the queued call runs share one announcement, which reads the marks as they
// are at that moment.
void TDBusMenu::AnnounceSoon()
{
  if (AnnounceQueued_) return;
  AnnounceQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the signals go out, so a change made while they are emitted queues an
        // announcement of its own.
        AnnounceQueued_ = false;
        TDBusMenuItems marks;
        for (int id = 1; id <= kItemCount; ++id)
          if (Design(id).Kind == TMenuKind::Radio || Design(id).Kind == TMenuKind::Check) marks.append({id, Properties(id)});
        // Raised before LayoutUpdated, so the signal carries the same number that GetLayout
        // returns from now on. The 0 after it names the root: the whole menu.
        ++Revision_;
        emit ItemsPropertiesUpdated(marks, {});
        emit LayoutUpdated(Revision_, 0);
      },
      Qt::QueuedConnection);
}

bool TDBusMenu::Known(int Id) const { return Id >= 0 && Id <= kItemCount; }

// Always false, so that a caller can refuse and return in one statement. An error reply exists
// only for a call from the bus; sending it also keeps Qt from sending the method's normal return
// value.
bool TDBusMenu::Refuse(const QString& Message)
{
  if (calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, Message);
  return false;
}

// Built afresh on each call from the table and Checks_, so there is no second copy of the marks to
// keep in step. Id must be known; the root is answered before Design is reached.
QVariantMap TDBusMenu::Properties(int Id) const
{
  if (Id == 0) return {{QStringLiteral("children-display"), QStringLiteral("submenu")}};
  const TMenuItemDesign& design = Design(Id);
  QVariantMap properties{{QStringLiteral("visible"), true}};
  if (design.Kind == TMenuKind::Separator) {
    properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
    return properties;
  }
  properties.insert(QStringLiteral("label"), Label(MenuCaption(design, TDesktop::Linux)));
  properties.insert(QStringLiteral("enabled"), true);
  if (design.Kind == TMenuKind::Submenu)
    properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
  if (design.Kind == TMenuKind::Radio || design.Kind == TMenuKind::Check) {
    const bool checked = Checks_.Checked(design.Role);
    properties.insert(QStringLiteral("toggle-type"),
                      design.Kind == TMenuKind::Radio ? QStringLiteral("radio") : QStringLiteral("checkmark"));
    properties.insert(QStringLiteral("toggle-state"), checked ? 1 : 0);
  }
  return properties;
}

namespace {

// An empty list asks for every property.
QVariantMap Only(QVariantMap Properties, const QStringList& Names)
{
  if (Names.isEmpty()) return Properties;
  // Erasing yields the next entry, so the loop steps on by itself only when it keeps one.
  for (auto it = Properties.begin(); it != Properties.end();)
    it = Names.contains(it.key()) ? std::next(it) : Properties.erase(it);
  return Properties;
}

QString NoItem(int Id) { return QStringLiteral("The menu has no item %1").arg(Id); }

// The events dbusmenu defines, and a vendor's own ("x-..."); only a click does anything here.
bool KnownEvent(const QString& EventId)
{
  return EventId == QLatin1String("clicked") || EventId == QLatin1String("hovered") ||
         EventId == QLatin1String("opened") || EventId == QLatin1String("closed") ||
         EventId.startsWith(QLatin1String("x-"));
}

QString NoEvent(const QString& EventId) { return QStringLiteral("No menu event %1").arg(EventId); }

}  // namespace

// Unknown is filled in either case. Of ids 1 and 999 in a shorter menu, 999 is listed and the call
// goes on; 998 and 999 together are refused with 998 in the message. An empty list is not refused.
bool TDBusMenu::RefuseIfNoneKnown(const QList<int>& Ids, QList<int>& Unknown)
{
  Unknown.clear();
  for (const int id : Ids)
    if (!Known(id)) Unknown.append(id);
  if (Ids.isEmpty() || Unknown.size() != Ids.size()) return false;
  Refuse(NoItem(Unknown.first()));
  return true;
}

// Depth 1 gives the direct children and nothing below them. A negative depth never counts down to
// 0, so the recursion ends only where ChildIds is empty: the whole tree.
TDBusMenuLayout TDBusMenu::Layout(int Id, int Depth) const
{
  TDBusMenuLayout layout{Id, Properties(Id), {}};
  if (Depth == 0) return layout;
  for (const int child : ChildIds(Id)) layout.Children.append(Layout(child, Depth - 1));
  return layout;
}

uint TDBusMenu::GetLayout(int ParentId, int RecursionDepth, const QStringList& PropertyNames, TDBusMenuLayout& Layout)
{
  if (!Known(ParentId)) {
    Refuse(NoItem(ParentId));
    return 0;
  }
  Layout = this->Layout(ParentId, RecursionDepth);
  // The names filter each level after the tree is built; a std::function, because the lambda has
  // to call itself.
  const std::function<void(TDBusMenuLayout&)> keep = [&](TDBusMenuLayout& Node) {
    Node.Properties = Only(Node.Properties, PropertyNames);
    for (TDBusMenuLayout& child : Node.Children) keep(child);
  };
  keep(Layout);
  return Revision_;
}

QList<TDBusMenuItem> TDBusMenu::GetGroupProperties(const QList<int>& Ids, const QStringList& PropertyNames)
{
  TDBusMenuItems items;
  QList<int> unknown;
  if (RefuseIfNoneKnown(Ids, unknown)) return items;
  for (const int id : Ids)
    if (Known(id)) items.append({id, Only(Properties(id), PropertyNames)});
  return items;
}

QDBusVariant TDBusMenu::GetProperty(int Id, const QString& Name)
{
  if (!Known(Id)) {
    Refuse(NoItem(Id));
    return {};
  }
  const QVariant value = Properties(Id).value(Name);
  // An empty variant cannot go on the bus: the reply would never be sent.
  if (!value.isValid()) Refuse(QStringLiteral("Menu item %1 has no property %2").arg(Id).arg(Name));
  return QDBusVariant(value.isValid() ? value : QVariant(0));
}

// True means the event was accepted, not that something ran: "hovered", or a click on an item
// without a Click value, is accepted and does nothing.
bool TDBusMenu::Deliver(int Id, const QString& EventId)
{
  if (!Known(Id)) return Refuse(NoItem(Id));
  if (!KnownEvent(EventId)) return Refuse(NoEvent(EventId));
  if (!Clicks(Id, EventId)) return true;
  // After the reply: a handler may open a box and wait for the user.
  QMetaObject::invokeMethod(this, [this, click = Design(Id).Click] { Raise_(click); }, Qt::QueuedConnection);
  return true;
}

bool TDBusMenu::Clicks(int Id, const QString& EventId) const
{
  // The order matters: Design may be called only once the id is known and not the root.
  return Known(Id) && Id != 0 && EventId == QLatin1String("clicked") && Design(Id).Click;
}

bool TDBusMenu::ClicksMark(int Id, const QString& EventId) const
{
  return Clicks(Id, EventId) && Design(Id).Kind != TMenuKind::Command;
}

// Deliver queues the click first and AnnounceSoon queues after it on the same object, so an
// announcement queued here starts after the handler has been called.
void TDBusMenu::Event(int Id, const QString& EventId, const QDBusVariant& Data, uint Timestamp)
{
  Q_UNUSED(Data);
  Q_UNUSED(Timestamp);
  // The handler sets the marks; a host that moved one on its own reads them again, after it.
  if (Deliver(Id, EventId) && ClicksMark(Id, EventId)) AnnounceSoon();
}

QList<int> TDBusMenu::EventGroup(const QList<TDBusMenuEvent>& Events)
{
  QList<int> ids;
  for (const TDBusMenuEvent& event : Events) ids.append(event.Id);
  QList<int> idErrors;
  if (RefuseIfNoneKnown(ids, idErrors)) return {};
  // One event the menu does not know refuses the group: nothing of it happens.
  for (const TDBusMenuEvent& event : Events) {
    if (!KnownEvent(event.EventId)) {
      Refuse(NoEvent(event.EventId));
      return {};
    }
  }
  bool marks = false;
  for (const TDBusMenuEvent& event : Events) {
    // Unknown ids are left to idErrors; passing one to Deliver would answer the whole group with
    // an error although its other events count.
    if (!Known(event.Id)) continue;
    Deliver(event.Id, event.EventId);
    marks = marks || ClicksMark(event.Id, event.EventId);
  }
  // Once for the group, after all its clicks: a burst is not announced click by click.
  if (marks) AnnounceSoon();
  return idErrors;
}

bool TDBusMenu::AboutToShow(int Id)
{
  if (!Known(Id)) return Refuse(NoItem(Id));
  // The layout never changes behind the host's back: every change is announced.
  return false;
}

// The result of the check is not needed: no item ever asks for a refresh, so the list is empty
// either way, and IdErrors has been filled by then.
QList<int> TDBusMenu::AboutToShowGroup(const QList<int>& Ids, QList<int>& IdErrors)
{
  RefuseIfNoneKnown(Ids, IdErrors);
  return {};
}

}  // namespace platform

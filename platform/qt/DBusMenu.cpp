// The tray menu as com.canonical.dbusmenu: layout, properties and clicks from kTrayMenu.
#include "platform/qt/DBusMenu.h"

#include <iterator>

#include <QDBusArgument>
#include <QDBusMetaType>

#include "platform/FormDesign.h"

namespace platform {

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

QDBusArgument& operator<<(QDBusArgument& Argument, const TDBusMenuLayout& Layout)
{
  Argument.beginStructure();
  Argument << Layout.Id << Layout.Properties;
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
  Layout.Children.clear();
  while (!Argument.atEnd()) {
    QDBusVariant wrapped;
    Argument >> wrapped;
    TDBusMenuLayout child;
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

const TMenuItemDesign& Design(int Id) { return kTrayMenu[Id - 1]; }

// dbusmenu marks the access key with "_" where the design uses "&": the first one that marks a letter.
QString Label(const char* Caption)
{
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
    for (int child = Id + 1; child <= kItemCount && Design(child).InSubmenu; ++child) ids.append(child);
  }
  return ids;
}

}  // namespace

TDBusMenu::TDBusMenu(std::function<void(TMenuClick)> Raise) : Raise_(std::move(Raise)) { RegisterTypes(); }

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
  TDBusMenuItems changed;
  for (int id = 1; id <= kItemCount; ++id)
    if (Design(id).Kind == TMenuKind::Radio || Design(id).Kind == TMenuKind::Check)
      changed.append({id, Properties(id)});
  ++Revision_;
  emit ItemsPropertiesUpdated(changed, {});
  emit LayoutUpdated(Revision_, 0);
}

bool TDBusMenu::Known(int Id) const { return Id >= 0 && Id <= kItemCount; }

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

TDBusMenuLayout TDBusMenu::Layout(int Id, int Depth) const
{
  TDBusMenuLayout layout{Id, Properties(Id), {}};
  if (Depth == 0) return layout;
  for (const int child : ChildIds(Id)) layout.Children.append(Layout(child, Depth - 1));
  return layout;
}

uint TDBusMenu::GetLayout(int ParentId, int RecursionDepth, const QStringList& PropertyNames, TDBusMenuLayout& Layout)
{
  Q_UNUSED(PropertyNames);
  Layout = this->Layout(Known(ParentId) ? ParentId : 0, RecursionDepth);
  return Revision_;
}

QList<TDBusMenuItem> TDBusMenu::GetGroupProperties(const QList<int>& Ids, const QStringList& PropertyNames)
{
  TDBusMenuItems items;
  for (const int id : Ids) {
    if (!Known(id)) continue;
    QVariantMap properties = Properties(id);
    // An empty list asks for every property.
    if (!PropertyNames.isEmpty())
      for (auto it = properties.begin(); it != properties.end();)
        it = PropertyNames.contains(it.key()) ? std::next(it) : properties.erase(it);
    items.append({id, properties});
  }
  return items;
}

QDBusVariant TDBusMenu::GetProperty(int Id, const QString& Name)
{
  return QDBusVariant(Known(Id) ? Properties(Id).value(Name) : QVariant());
}

void TDBusMenu::Event(int Id, const QString& EventId, const QDBusVariant& Data, uint Timestamp)
{
  Q_UNUSED(Data);
  Q_UNUSED(Timestamp);
  if (EventId != QLatin1String("clicked") || Id < 1 || Id > kItemCount || !Design(Id).Click) return;
  const TMenuItemDesign& design = Design(Id);
  // The handler sets the marks; a host that moved one on its own reads them again.
  if (design.Kind != TMenuKind::Command) {
    ++Revision_;
    emit LayoutUpdated(Revision_, 0);
  }
  // After the reply: a handler may open a box and wait for the user.
  QMetaObject::invokeMethod(this, [this, click = design.Click] { Raise_(click); }, Qt::QueuedConnection);
}

QList<int> TDBusMenu::EventGroup(const QList<TDBusMenuEvent>& Events)
{
  QList<int> idErrors;
  for (const TDBusMenuEvent& event : Events) {
    if (Known(event.Id)) {
      Event(event.Id, event.EventId, event.Data, event.Timestamp);
    } else {
      idErrors.append(event.Id);
    }
  }
  return idErrors;
}

bool TDBusMenu::AboutToShow(int Id)
{
  Q_UNUSED(Id);
  // The layout never changes behind the host's back: every change is announced.
  return false;
}

QList<int> TDBusMenu::AboutToShowGroup(const QList<int>& Ids, QList<int>& IdErrors)
{
  IdErrors.clear();
  for (const int id : Ids)
    if (!Known(id)) IdErrors.append(id);
  return {};
}

}  // namespace platform

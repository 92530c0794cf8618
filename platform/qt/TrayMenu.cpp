// The Qt menus: the tray icon's pop-up menu and the settings window's menu while there is
// no tray, both built from the form's design, with one set of check marks by role.
#include <QAction>
#include <QActionGroup>
#include <QFont>
#include <QMenu>

#include "platform/FormDesign.h"
#include "platform/qt/QtFormHost.h"
#include "platform/qt/SettingsWindow.h"
#include "platform/qt/StatusNotifierItem.h"

namespace platform {

QMenu& TQtFormHost::Menu()
{
  if (PopupMenu_) return *PopupMenu_;
  PopupMenu_ = std::make_unique<QMenu>();
  FillMenu(*PopupMenu_, true);
  return *PopupMenu_;
}

QMenu& TQtFormHost::WindowMenu()
{
  if (WindowMenu_) return *WindowMenu_;
  WindowMenu_ = std::make_unique<QMenu>();
  FillMenu(*WindowMenu_, false);
  return *WindowMenu_;
}

void TQtFormHost::FillMenu(QMenu& Menu, bool WithSettings)
{
  QMenu* submenu = nullptr;
  QActionGroup* radioGroup = nullptr;
  for (const TMenuItemDesign& design : kTrayMenu) {
    // The window itself is the settings: its menu has the rest.
    if (design.Role == TMenuRole::Settings && !WithSettings) continue;
    QMenu& into = design.InSubmenu ? *submenu : Menu;
    const QString caption = QString::fromUtf8(MenuCaption(design, TDesktop::Linux));
    if (design.Kind == TMenuKind::Separator) {
      into.addSeparator();
      continue;
    }
    if (design.Kind == TMenuKind::Submenu) {
      submenu = into.addMenu(caption);
      radioGroup = new QActionGroup(submenu);
      radioGroup->setExclusive(true);
      continue;
    }
    QAction* item = into.addAction(caption);
    if (design.Default) {
      QFont bold = item->font();
      bold.setBold(true);
      item->setFont(bold);
      Menu.setDefaultAction(item);
    }
    item->setCheckable(design.Kind == TMenuKind::Radio || design.Kind == TMenuKind::Check);
    if (design.Kind == TMenuKind::Radio) radioGroup->addAction(item);
    MenuItems_.emplace_back(design.Role, item);
    QObject::connect(item, &QAction::triggered, [this, kind = design.Kind, click = design.Click] {
      // Clicking does not move a check mark; the handler sets it.
      if (kind != TMenuKind::Command) ApplyMenuChecks();
      RequestClick(click);
    });
  }
  ApplyMenuChecks();
}

void TQtFormHost::ApplyMenuChecks()
{
  for (const auto& [role, item] : MenuItems_) {
    if (item->isCheckable()) item->setChecked(Checks_.Checked(role));
  }
  if (OwnItem_) OwnItem_->SetChecks(Checks_);
}

void TQtFormHost::OfferWindowMenu()
{
  if (Window_) Window_->SetWindowMenu(TrayAvailable() ? nullptr : &WindowMenu());
}

void TQtFormHost::SetMenuChecked(TMenuRole Role, bool Checked)
{
  Checks_.Set(Role, Checked);
  ApplyMenuChecks();
}

}  // namespace platform

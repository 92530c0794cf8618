// The form on the Qt backend on a desktop without a tray: the real window is
// minimised in place of hidden and its return from the taskbar opens the settings; the start is quiet.
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qt/QtFormFixture.h"

namespace {

class QtNoTray : public TQtFormTest<TTray::Absent> {
 protected:
  bool Minimised() { return Window().isVisible() && (Window().windowState() & Qt::WindowMinimized); }
};

TEST_F(QtNoTray, SaveMinimisesAndTheTaskbarBringsTheSettingsBack)
{
  ASSERT_TRUE(Host_->Visible()) << "the settings open at start";
  EXPECT_FALSE(Minimised());
  EXPECT_FALSE(Host_->TrayVisible());

  Window().IntervalComboBox->setCurrentIndex(Window().IntervalComboBox->findText(QStringLiteral("5")));
  QTest::mouseClick(Window().SaveBtn, Qt::LeftButton);
  EXPECT_TRUE(Minimised());
  EXPECT_FALSE(Host_->TrayVisible());
  EXPECT_TRUE(Host_->Timer().Enabled());

  Window().setWindowState(Qt::WindowNoState);
  EXPECT_TRUE(Host_->Timer().Enabled()) << "without a tray the restored window is the program's status: updates go on";
  ASSERT_NE(Window().StatusLine, nullptr) << "it shows the tooltip's lines";
  EXPECT_TRUE(Window().StatusLine->text().startsWith(QStringLiteral("Last update: Unknown"))) << Window().StatusLine->text().toStdString();

  QTest::mouseClick(Window().CancelBtn, Qt::LeftButton);
  EXPECT_TRUE(Minimised());
  EXPECT_TRUE(Host_->Timer().Enabled());

  // A tray host comes: the minimised window gives way to the icon.
  Host_->AssumeTray(true);
  EXPECT_FALSE(Host_->Visible());
  EXPECT_TRUE(Host_->TrayVisible());
  EXPECT_TRUE(Host_->Timer().Enabled());

  // And goes again: the window is back on the taskbar, minimised.
  Host_->AssumeTray(false);
  EXPECT_TRUE(Minimised());
  EXPECT_FALSE(Host_->TrayVisible());

  // A second start brings it to the front.
  Host_->InstanceRequest({TInstanceRequestKind::Show, ""});
  EXPECT_TRUE(Host_->Visible());
  EXPECT_FALSE(Window().windowState() & Qt::WindowMinimized);
  EXPECT_TRUE(Host_->Timer().Enabled());
}

TEST_F(QtNoTray, TheWindowOffersTheTrayMenusCommandsOnlyWithoutATray)
{
  ASSERT_TRUE(Window().MenuButton->isVisibleTo(&Window())) << "the window's menu button shows without a tray";
  std::vector<std::string> captions;
  for (QAction* item : Host_->WindowMenu().actions()) {
    captions.push_back(item->isSeparator() ? "-" : item->text().toStdString());
    if (QMenu* sub = item->menu())
      for (QAction* subItem : sub->actions()) captions.push_back(subItem->text().toStdString());
  }
  EXPECT_EQ(captions, (std::vector<std::string>{"Start at &login", "&Enabled", "&Disabled",
                                                "Also update the IPv6 &address", "&Update at start, after wake-up or reconnect",
                                                "&Retry failed updates sooner", "&Force update", "&Open log",
                                                "-", "&Quit"}))
      << "the tray menu but its Settings";
  EXPECT_EQ(Window().MenuButton->menu(), &Host_->WindowMenu());

  // A right click on the window opens the same menu.
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), Window().mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(&Window(), &click);
  EXPECT_TRUE(Host_->WindowMenu().isVisible());
  Host_->WindowMenu().hide();

  // Its items act as the tray's do, and their check marks follow the form in both menus.
  const auto item = [this](QMenu& Menu, const QString& Text) {
    for (QAction* a : Menu.findChildren<QAction*>())
      if (a->text() == Text) return a;
    return static_cast<QAction*>(nullptr);
  };
  QAction* network = item(Host_->WindowMenu(), QStringLiteral("&Update at start, after wake-up or reconnect"));
  ASSERT_NE(network, nullptr);
  network->trigger();
  EXPECT_TRUE(UpdateOnNetworkChange);
  EXPECT_TRUE(network->isChecked());
  EXPECT_TRUE(item(Host_->Menu(), QStringLiteral("&Update at start, after wake-up or reconnect"))->isChecked());
  network->trigger();
  EXPECT_FALSE(UpdateOnNetworkChange);

  // A tray host comes: the tray's own menu serves, the window's goes.
  Host_->AssumeTray(true);
  EXPECT_FALSE(Window().MenuButton->isVisibleTo(&Window()));
  QContextMenuEvent again(QContextMenuEvent::Mouse, QPoint(5, 5), Window().mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(&Window(), &again);
  EXPECT_FALSE(Host_->WindowMenu().isVisible());
}

TEST_F(QtNoTray, TheTaskbarEntryCarriesTheWarningBadgeWhileTheLatestUpdateFailed)
{
  const auto pixels = [](const QIcon& Icon) { return Icon.pixmap(32, 32).toImage(); };
  const QImage plain = pixels(platform::ApplicationIcon());
  const QImage badged = pixels(platform::WarningIcon());
  ASSERT_NE(plain, badged);
  EXPECT_EQ(pixels(Window().windowIcon()), pixels(platform::SetUpIcon())) << "no domain or token yet";
  const std::string domain = "a.example", token = "t";
  Domain = domain;
  Token = token;
  QAction* forceUpdate = nullptr;
  for (QAction* item : Host_->WindowMenu().actions())
    if (item->text() == QStringLiteral("&Force update")) forceUpdate = item;
  ASSERT_NE(forceUpdate, nullptr);

  struct Step {
    const char* Name;
    bool Successful;
    const QImage& Icon;
  } steps[] = {{"a failed update", false, badged}, {"a successful one", true, plain}};
  int updates = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.Name);
    Outcome_ = TUpdateResult{};
    Outcome_.Successful = Outcome_.Result.Successful = step.Successful;
    forceUpdate->trigger();
    ++updates;
    ASSERT_TRUE(QTest::qWaitFor([&] { return Updates_ == updates && Host_->TrayWarning() != step.Successful; }));
    EXPECT_EQ(pixels(Window().windowIcon()), step.Icon);
  }
}

std::vector<std::string>& Messages()
{
  static std::vector<std::string> messages;
  return messages;
}

// A platform without a tray signal (Wayland, or here the offscreen one) and no tray at all: Qt's
// XEmbed tray code would print a failed connection on every start.
TEST(QtNoTrayStart, SaysNothingOnStandardError)
{
  Messages().clear();
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType Type, const QMessageLogContext&, const QString& Text) {
        if (Type != QtDebugMsg) Messages().push_back(Text.toStdString());
      });
  {
    platform::TQtFormHost host;
    host.SetTrayVisible(false);
    host.SetTrayVisible(true);
  }
  qInstallMessageHandler(previous);
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

}  // namespace

// The form on the Qt backend on a desktop without a tray: the real window is
// minimised in place of hidden and its return from the taskbar opens the settings.
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "app/MainUnit.h"
#include "platform/ErrorHandler.h"
#include "platform/qt/QtFormHost.h"
#include "platform/qt/SettingsWindow.h"
#include "support/Locale.h"
#include "support/TempDir.h"

namespace {

class QtNoTray : public ::testing::Test {
 protected:
  void SetUp() override
  {
    setenv("XDG_CONFIG_HOME", (Dir.Path() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (Dir.Path() / "data").c_str(), 1);
    Domain.clear();
    Token.clear();
    UpdateInterval = -1;
    UpdateNotificationsEnabled = false;
    LastUpdate = {};
    SessionEnding = false;
    SetCurrentLocaleFormats(TLocaleFormats{});
    Host = std::make_unique<platform::TQtFormHost>();
    Host->AssumeTray(false);
    TMainFormOptions options;
    options.SettingsPath = Dir.Path() / "TavikDNSUpdater.ini";
    options.AutoStartDir = Dir.Path() / "autostart";
    options.Update = [](const std::string&, const std::string&) { return TUpdateResult{}; };
    Form = std::make_unique<TMainForm>(*Host, options);
    Host->Attach(Form.get());
    platform::CallGuarded(*Host, [this] { Form->FormCreate(); });
    platform::CallGuarded(*Host, [this] { Form->ShowIfNoTray(); });
  }
  void TearDown() override
  {
    Host->Attach(nullptr);
    Form.reset();
    Host.reset();
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
  }
  TSettingsWindow& Window()
  {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* window = dynamic_cast<TSettingsWindow*>(w)) return *window;
    throw std::runtime_error("the settings window was never opened");
  }
  bool Minimised() { return Window().isVisible() && (Window().windowState() & Qt::WindowMinimized); }

  TTempDir Dir;
  std::unique_ptr<platform::TQtFormHost> Host;
  std::unique_ptr<TMainForm> Form;
};

TEST_F(QtNoTray, SaveMinimisesAndTheTaskbarBringsTheSettingsBack)
{
  ASSERT_TRUE(Host->Visible()) << "the settings open at start";
  EXPECT_FALSE(Minimised());
  EXPECT_FALSE(Host->TrayVisible());

  Window().IntervalComboBox->setCurrentIndex(Window().IntervalComboBox->findText(QStringLiteral("5")));
  QTest::mouseClick(Window().SaveBtn, Qt::LeftButton);
  EXPECT_TRUE(Minimised());
  EXPECT_FALSE(Host->TrayVisible());
  EXPECT_TRUE(Host->Timer().Enabled());

  Window().setWindowState(Qt::WindowNoState);
  EXPECT_FALSE(Host->Timer().Enabled()) << "the restored window stops the timer as a double-click does";

  QTest::mouseClick(Window().CancelBtn, Qt::LeftButton);
  EXPECT_TRUE(Minimised());
  EXPECT_TRUE(Host->Timer().Enabled());

  // A tray host comes: the minimised window gives way to the icon.
  Host->AssumeTray(true);
  EXPECT_FALSE(Host->Visible());
  EXPECT_TRUE(Host->TrayVisible());
  EXPECT_TRUE(Host->Timer().Enabled());

  // And goes again: the window is back on the taskbar, minimised.
  Host->AssumeTray(false);
  EXPECT_TRUE(Minimised());
  EXPECT_FALSE(Host->TrayVisible());

  // A second start brings it to the front.
  Host->ShowRequested();
  EXPECT_TRUE(Host->Visible());
  EXPECT_FALSE(Window().windowState() & Qt::WindowMinimized);
  EXPECT_FALSE(Host->Timer().Enabled());
}

}  // namespace

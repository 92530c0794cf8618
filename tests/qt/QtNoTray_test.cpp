// The form on the Qt backend on a desktop without a tray: the real window is
// minimised in place of hidden and its return from the taskbar opens the settings.
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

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
  EXPECT_FALSE(Host_->Timer().Enabled()) << "the restored window stops the timer as a double-click does";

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
  Host_->ShowRequested();
  EXPECT_TRUE(Host_->Visible());
  EXPECT_FALSE(Window().windowState() & Qt::WindowMinimized);
  EXPECT_FALSE(Host_->Timer().Enabled());
}

}  // namespace

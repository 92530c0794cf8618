// Where the settings window opens on the Qt backend, on an offscreen desktop of two screens side by side:
// a stored place on no screen, or mostly off one, gives way to the default place; one never shown is kept.
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>

#include "qt/QtFormFixture.h"

namespace {

class QtWindowPlace : public TQtFormTest<TTray::Present> {
 protected:
  void SetUp() override {}

  void StartWith(const std::string& Settings)
  {
    Stop();
    std::ofstream(IniPath()) << Settings;
    Start();
  }
  std::string SettingsText() const
  {
    std::ostringstream text;
    text << std::ifstream(IniPath()).rdbuf();
    return text.str();
  }
  // Where the window opens when the tray's double click shows it.
  QPoint Opened()
  {
    Host_->InstanceRequest({TInstanceRequestKind::Show, ""});
    EXPECT_TRUE(Host_->Visible());
    return Window().pos();
  }
  static std::string Screens()
  {
    std::ostringstream all;
    for (const QScreen* screen : QGuiApplication::screens()) {
      const QRect area = screen->availableGeometry();
      all << " " << area.width() << "x" << area.height() << "+" << area.x() << "+" << area.y();
    }
    return all.str();
  }
};

// A desktop may move a window it never showed; the file keeps what it held, start after start.
TEST_F(QtWindowPlace, APlaceNeverShownComesBackAsItWasRead)
{
  for (int start = 1; start <= 5; ++start) {
    SCOPED_TRACE(start);
    StartWith("[Window]\nTop=0123\nLeft=-45\n");
    EXPECT_FALSE(Host_->Visible());
    Host_->EndProgram();
    Stop();
    const std::string text = SettingsText();
    EXPECT_NE(text.find("Top=123"), std::string::npos) << text;
    EXPECT_NE(text.find("Left=-45"), std::string::npos) << text;
  }
}

TEST_F(QtWindowPlace, APlaceOnNoScreenOrMostlyOffOneOpensAtTheDefaultPlace)
{
  ASSERT_EQ(QGuiApplication::screens().size(), 2) << "the test's desktop has two screens:" << Screens();
  StartWith("");
  const QPoint defaultPlace = Opened();
  const bool scaled = QGuiApplication::primaryScreen()->devicePixelRatio() > 1;
  struct Case {
    const char* Name;
    int Left;
    int Top;
    bool Kept;  // at the desktop's scale 1
    bool KeptScaled;  // at scale 2, where each screen is half as wide and high
  } cases[] = {
      {"on the left screen", 100, 100, true, true},
      {"on the right screen", 1000, 100, true, true},
      {"from a monitor that is gone", 1800, 100, false, false},
      {"far above", 100, -5000, false, false},
      {"far to the right", 99999, 100, false, false},
      {"far to the left", -99999, 100, false, false},
      {"the largest value", INT_MAX, INT_MAX, false, false},
      {"the smallest value", INT_MIN, INT_MIN, false, false},
      {"its title row above the screens", 100, -20, false, false},
      {"mostly below the bottom edge", 100, 550, false, false},
      {"on the left screen at scale 1, mostly off it at scale 2", 300, 100, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::ostringstream settings;
    settings << "[Window]\nTop=" << c.Top << "\nLeft=" << c.Left << "\n";
    StartWith(settings.str());
    const QPoint at = Opened();
    const QPoint expected = (scaled ? c.KeptScaled : c.Kept) ? QPoint(c.Left, c.Top) : defaultPlace;
    EXPECT_EQ(at, expected) << "opened at " << at.x() << "," << at.y() << " on screens" << Screens();
  }
}

}  // namespace

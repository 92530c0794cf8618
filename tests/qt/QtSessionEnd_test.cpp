// The form on the Qt backend at the end of the session and with its Yes/No box,
// in process on the offscreen platform, with its settings file in a temporary folder.
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <csignal>
#include <fstream>
#include <sstream>

#include "qt/QtBoxes.h"
#include "qt/QtFormFixture.h"

namespace {

using contract::TBoxStep;

constexpr char kNoIntervalQuestion[] =
    "You have not selected an update interval, no automatic updates will be performed! Continue?";
constexpr char kExitQuestion[] = "Do you really want to exit?";

// How the session ends.
enum class TEnd { SigTerm, SigHup, SessionManager };

void EndTheSession(TEnd How)
{
  switch (How) {
    case TEnd::SigTerm: raise(SIGTERM); break;
    case TEnd::SigHup: raise(SIGHUP); break;
    // The session manager's end reaches the application as a quit request.
    case TEnd::SessionManager: {
      QEvent quit(QEvent::Quit);
      QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
      break;
    }
  }
}

class QtSessionEnd : public TQtFormTest<TTray::Present> {
 protected:
  std::string IniText() const
  {
    std::ifstream in(IniPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  void ChooseMenuItem(const char* Caption)
  {
    for (QAction* item : Host_->Menu().findChildren<QAction*>())
      if (item->text() == QLatin1String(Caption)) return item->trigger();
    FAIL() << "no menu item " << Caption;
  }
  // Opens the settings and types into them, as the user would.
  void Type(const char* TypedDomain, const char* IntervalItem)
  {
    ChooseMenuItem("&Settings");
    Window().DomainTextEdit->setText(QString::fromUtf8(TypedDomain));
    Window().IntervalComboBox->setCurrentIndex(Window().IntervalComboBox->findText(QString::fromUtf8(IntervalItem)));
  }
  // The last saved settings: "saved.example" every 30 minutes.
  void SaveFirst()
  {
    Type("saved.example", "30");
    QTest::mouseClick(Window().SaveBtn, Qt::LeftButton);
    ASSERT_FALSE(Host_->Visible());
    ASSERT_NE(IniText().find("saved.example"), std::string::npos);
  }
  // Runs the program's loop with Call; returns the loop's exit code.
  int Run(std::vector<TBoxStep> Steps, const std::function<void()>& Call, TEnd How = TEnd::SigTerm)
  {
    return qtboxes::WithBoxes(std::move(Steps), Call, Boxes_, [How] { EndTheSession(How); });
  }
  // What the program does after its loop.
  void EndProgram() { Host_->EndProgram(); }

  std::vector<contract::TBox> Boxes_;
};

TEST_F(QtSessionEnd, SessionEndWhileABoxIsOpenEndsWithoutSavingTheEdits)
{
  // What the user does that opens the box.
  enum TAsk { SaveWithoutInterval, CloseBox };
  struct Case {
    const char* Name;
    TEnd How;
    TAsk Ask;
    const char* Box;
  } cases[] = {
      {"no-interval question, SIGTERM", TEnd::SigTerm, SaveWithoutInterval, kNoIntervalQuestion},
      {"exit question, SIGHUP", TEnd::SigHup, CloseBox, kExitQuestion},
      {"no-interval question, the session manager's end", TEnd::SessionManager, SaveWithoutInterval,
       kNoIntervalQuestion},
      {"exit question, the session manager's end", TEnd::SessionManager, CloseBox, kExitQuestion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    SaveFirst();
    Type("edited.example", "No update");
    const int code = Run({TBoxStep::SessionEnds}, [&] {
      if (c.Ask == SaveWithoutInterval)
        QTest::mouseClick(Window().SaveBtn, Qt::LeftButton);
      else
        Window().close();  // the close box
    }, c.How);
    EXPECT_EQ(code, 0) << "the program's loop ended";
    ASSERT_EQ(Boxes_.size(), 1u);
    EXPECT_EQ(Boxes_[0].Text, c.Box);
    Boxes_.clear();
    EndProgram();
    const std::string ini = IniText();
    EXPECT_NE(ini.find("Domain=saved.example"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Interval=30"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("edited.example"), std::string::npos) << ini;
  }
}

TEST_F(QtSessionEnd, SessionEndWhileAnErrorBoxIsOpenEndsTheProgram)
{
  SaveFirst();
  // A folder where the start-at-login entry belongs: writing it fails.
  std::filesystem::create_directories(Dir_.Path() / "autostart" / "Tavik DNS Updater.desktop" / "in-the-way");
  const int code = Run({TBoxStep::SessionEnds}, [&] { ChooseMenuItem("&Enabled"); });
  EXPECT_EQ(code, 0);
  ASSERT_EQ(Boxes_.size(), 1u);
  EXPECT_EQ(Boxes_[0].Caption, "Tavik DNS Updater");
  EXPECT_EQ(Boxes_[0].Text, "Failed to set data for 'Tavik DNS Updater'");
  EndProgram();
  EXPECT_NE(IniText().find("Domain=saved.example"), std::string::npos);
}

TEST_F(QtSessionEnd, SessionEndWithoutABoxEndsWithoutAskingAndWritesTheSavedSettings)
{
  for (const TEnd how : {TEnd::SigTerm, TEnd::SigHup, TEnd::SessionManager}) {
    SCOPED_TRACE(static_cast<int>(how));
    TearDown();
    SetUp();
    SaveFirst();
    Type("edited.example", "5");  // the window stays open with edits
    const int code = Run({}, [how] {
      EndTheSession(how);
      // The loop ends once the signal has come through.
      QTest::qWait(2'000);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(Boxes_.empty()) << "no question";
    EXPECT_TRUE(SessionEnding);
    EndProgram();
    const std::string ini = IniText();
    EXPECT_NE(ini.find("Domain=saved.example"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("edited.example"), std::string::npos) << ini;
  }
}

TEST_F(QtSessionEnd, DismissingTheYesNoQuestionNeitherSavesNorDropsTheSave)
{
  struct Case {
    const char* Name;
    std::vector<TBoxStep> Steps;
    bool Saved;
  } cases[] = {
      {.Name = "Esc, then Yes", .Steps = {TBoxStep::Escape, TBoxStep::Yes}, .Saved = true},
      {.Name = "close box, then Yes", .Steps = {TBoxStep::CloseBox, TBoxStep::Yes}, .Saved = true},
      {.Name = "Esc and close box, then No",
       .Steps = {TBoxStep::Escape, TBoxStep::CloseBox, TBoxStep::No},
       .Saved = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    SaveFirst();
    Type("edited.example", "No update");
    Run(c.Steps, [&] { QTest::mouseClick(Window().SaveBtn, Qt::LeftButton); });
    ASSERT_EQ(Boxes_.size(), 1u) << "one question, open until answered";
    EXPECT_EQ(Boxes_[0].Text, kNoIntervalQuestion);
    Boxes_.clear();
    EXPECT_EQ(Host_->Visible(), !c.Saved) << "a save hides the window; No keeps it open";
    EXPECT_EQ(IniText().find("edited.example") != std::string::npos, c.Saved);
    EXPECT_FALSE(SessionEnding);
  }
}

}  // namespace

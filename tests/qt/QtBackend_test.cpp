/*
 * Drives the Qt timer, poster, settings window and form host for real, with events, key presses
 * and child processes, and checks what a user, a screen reader or the desktop would see. The tests
 * share one application object and one thread: posted calls, timeouts and process reports arrive
 * while a test lets the event loop run, through processEvents or a QTest wait. Style, clipboard
 * and PATH belong to the whole process, so helpers set style and PATH back and the paste test
 * fills the clipboard before each paste. The document tests put a shell script in place of the
 * opener; it leaves files behind that tell the test what was started and how.
 */
#include <QAccessible>
#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/qt/QtFormHost.h"
#include "platform/qt/QtMainLoop.h"
#include "platform/qt/SettingsWindow.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

using platform::TQtPoster;
using platform::TQtTimer;

namespace {

// ---- Timer ---------------------------------------------------------------

TEST(QtTimer, FollowsTheScheduleRules)
{
  // A row starts a timer from StartPeriod and StartRunning, applies Change once, and names the
  // state that must follow. Periods are in milliseconds.
  struct Case {
    const char* Name;
    uint32_t StartPeriod;
    bool StartRunning;
    std::function<void(TQtTimer&)> Change;
    bool Running;
    uint32_t Period;
    // More time left than the old period allows (with Qt's 5 % slack): the countdown restarted.
    bool FreshLongerCountdown;
  } cases[] = {
      {.Name = "same period while running",
       .StartPeriod = 300'000,
       .StartRunning = true,
       .Change = [](TQtTimer& t) { t.SetInterval(300'000); },
       .Running = true,
       .Period = 300'000,
       .FreshLongerCountdown = false},
      {.Name = "new period while running",
       .StartPeriod = 300'000,
       .StartRunning = true,
       .Change = [](TQtTimer& t) { t.SetInterval(600'000); },
       .Running = true,
       .Period = 600'000,
       .FreshLongerCountdown = true},
      {.Name = "running set running again",
       .StartPeriod = 300'000,
       .StartRunning = true,
       .Change = [](TQtTimer& t) { t.SetEnabled(true); },
       .Running = true,
       .Period = 300'000,
       .FreshLongerCountdown = false},
      {.Name = "stopped to running",
       .StartPeriod = 300'000,
       .StartRunning = false,
       .Change = [](TQtTimer& t) { t.SetEnabled(true); },
       .Running = true,
       .Period = 300'000,
       .FreshLongerCountdown = false},
      {.Name = "stopping",
       .StartPeriod = 300'000,
       .StartRunning = true,
       .Change = [](TQtTimer& t) { t.SetEnabled(false); },
       .Running = false,
       .Period = 300'000,
       .FreshLongerCountdown = false},
      {.Name = "new period while stopped",
       .StartPeriod = 300'000,
       .StartRunning = false,
       .Change = [](TQtTimer& t) { t.SetInterval(900'000); },
       .Running = false,
       .Period = 900'000,
       .FreshLongerCountdown = false},
      {.Name = "period beyond Qt's range",
       .StartPeriod = 300'000,
       .StartRunning = false,
       .Change = [](TQtTimer& t) { t.SetInterval(4'000'000'000u); },
       .Running = false,
       .Period = 4'000'000'000u,
       .FreshLongerCountdown = false},
  };
  // The period goes in before the timer is enabled, so a running case counts down from StartPeriod
  // when Change is applied.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TQtTimer timer([] {});
    timer.SetInterval(c.StartPeriod);
    timer.SetEnabled(c.StartRunning);
    c.Change(timer);
    EXPECT_EQ(timer.Enabled(), c.Running);
    // The period reads back as it was asked for, even 4'000'000'000, which is past the
    // 2'147'483'647 an int can hold.
    EXPECT_EQ(timer.Interval(), c.Period);
    if (c.Running) {
      // The limit is the old period plus a tenth, here 330'000. An untouched countdown of 300'000
      // stays below it even with 5 % slack (315'000), while one restarted at 600'000 is well above
      // it even when 5 % short (570'000).
      EXPECT_EQ(timer.Native().remainingTime() > static_cast<int>(c.StartPeriod * 11 / 10), c.FreshLongerCountdown);
    }
  }
}

TEST(QtTimer, StartsStoppedWithOneSecond)
{
  TQtTimer timer([] {});
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 1000u);
}

// ---- Poster ----------------------------------------------------------------

TQtPoster::TRunner Direct()
{
  // Runs the posted call as it is, for the tests that look at queueing and not at wrapping.
  return [](const std::function<void()>& Call) { Call(); };
}

TEST(QtPoster, RunsCallsFromWorkersOnTheMainThreadInPostingOrder)
{
  TQtPoster poster(Direct());
  constexpr int kWorkers = 4, kCalls = 200;
  // Neither this map nor the flag has a lock. The workers only post; the lambdas that write here
  // are meant to run on the main thread, which also reads the results.
  std::map<int, std::vector<int>> seen;
  bool offMainThread = false;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      // The loop variables are copied into the posted call because it runs after the worker's loop
      // has ended. The poster is taken by reference, which holds because the workers are joined
      // before it goes away.
      for (int i = 0; i < kCalls; ++i)
        poster.Post([&, w, i] {
          offMainThread |= QThread::currentThread() != qApp->thread();
          seen[w].push_back(i);
        });
    });
  }
  // Joining first means all 4 x 200 = 800 calls are queued before the loop runs. The check that
  // follows can therefore look at the map without racing a worker.
  for (std::thread& worker : workers) worker.join();
  EXPECT_TRUE(seen.empty()) << "a call ran before the loop did";
  QCoreApplication::processEvents();
  EXPECT_FALSE(offMainThread);
  ASSERT_EQ(seen.size(), static_cast<size_t>(kWorkers));
  // Order is checked within one worker alone. How the four workers' calls mix depends on thread
  // scheduling, so no order between them is expected.
  for (const auto& [worker, calls] : seen) {
    SCOPED_TRACE(worker);
    ASSERT_EQ(calls.size(), static_cast<size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(calls[i], i);
  }
}

TEST(QtPoster, CloseDropsQueuedAndLaterCalls)
{
  // Shared, because the late thread keeps a reference of its own through the interface, as a
  // worker that outlasts the closing would.
  auto poster = std::make_shared<TQtPoster>(Direct());
  int ran = 0;
  poster->Post([&] { ++ran; });
  poster->Close();
  // One call was queued before Close and this one comes after it, from another thread. A count of
  // 0 at the end shows that both were dropped.
  std::thread late([keep = std::shared_ptr<platform::IMainThreadPoster>(poster), &ran] { keep->Post([&] { ++ran; }); });
  late.join();
  poster->Close();  // a second close is harmless
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, 0);
}

TEST(QtPoster, RunsEachCallThroughTheRunner)
{
  // Two counters tell the runner's calls from the posted ones. A runner wrapped once around the
  // whole queue would give wrapped 1 and ran 2.
  int wrapped = 0, ran = 0;
  TQtPoster poster([&](const std::function<void()>& Call) {
    ++wrapped;
    Call();
  });
  poster.Post([&] { ++ran; });
  poster.Post([&] { ++ran; });
  QCoreApplication::processEvents();
  EXPECT_EQ(wrapped, 2);
  EXPECT_EQ(ran, 2);
}

// ---- Settings window -------------------------------------------------------

struct TClicks {
  int Save = 0;
  int Cancel = 0;
};

// The counters are held by reference and the connections last as long as the buttons, so Clicks
// must outlive any click on the window.
void CountClicks(TSettingsWindow& Window, TClicks& Clicks)
{
  QObject::connect(Window.SaveBtn, &QPushButton::clicked, [&Clicks] { ++Clicks.Save; });
  QObject::connect(Window.CancelBtn, &QPushButton::clicked, [&Clicks] { ++Clicks.Cancel; });
}

TEST(SettingsWindow, SingleLineFieldsKeepAPastedFirstLineAndNoControlCharacters)
{
  // Before is the text in the field and Cursor the position at which Pasted goes in. The bar in
  // "a|z" is an ordinary character: with the cursor at 1, "mid\nrest" is cut to "mid" and lands
  // between "a" and "|z", giving "amid|z".
  struct Case {
    const char* Name;
    QString Before;
    int Cursor;
    QString Pasted;
    QString After;
  } cases[] = {
      {"a token with a trailing line break", "", 0, "tok-123\n", "tok-123"},
      {"several lines at the end", "ab", 2, "first\r\nsecond\nthird", "abfirst"},
      {"into the middle: the text after the cursor stays", "a|z", 1, "mid\nrest", "amid|z"},
      {"tabs and other control characters go", "", 0, "x\ty\x01z\x1f", "xyz"},
      {"spaces stay as typed", "", 0, " tok en ", " tok en "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TSettingsWindow window;
    // Both edits have to keep the rule, and each starts from the same text and cursor.
    for (QLineEdit* edit : {window.DomainTextEdit, window.TokenTextEdit}) {
      edit->setText(c.Before);
      edit->setCursorPosition(c.Cursor);
      QApplication::clipboard()->setText(c.Pasted);
      edit->paste();
      EXPECT_EQ(edit->text().toStdString(), c.After.toStdString());
    }
  }
  // Typed keys are held to the same rule.
  TSettingsWindow window;
  window.TokenTextEdit->setFocus();
  QTest::keyClicks(window.TokenTextEdit, QStringLiteral("ab"));
  // Ctrl+Tab must leave no tab character in the text, so the field still holds just the two
  // letters typed.
  QTest::keyClick(window.TokenTextEdit, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(window.TokenTextEdit->text().toStdString(), "ab");
}

// The styles a Linux desktop may give the window; the platform theme's own style comes with it.
std::vector<QString> DesktopStyles()
{
  std::vector<QString> styles{QStringLiteral("Fusion"), QStringLiteral("Windows")};
  if (const QString theme = qEnvironmentVariable("QT_QPA_PLATFORMTHEME"); !theme.isEmpty()) styles.push_back(QString());
  return styles;
}

// Runs Check once under each style, the application's own style restored afterwards.
void UnderEachStyle(const std::function<void(const QString&)>& Check)
{
  // The style is remembered by name, not by pointer, because setStyle deletes the style object it
  // replaces. The restore at the end builds a new one from that name.
  const QString original = QApplication::style()->name();
  for (const QString& style : DesktopStyles()) {
    SCOPED_TRACE(style.isEmpty() ? std::string("platform theme") : style.toStdString());
    if (!style.isEmpty()) QApplication::setStyle(QStyleFactory::create(style));
    // A failed ASSERT inside Check returns from the lambda alone, so the remaining styles still
    // run and the original style is still put back.
    Check(style);
  }
  QApplication::setStyle(QStyleFactory::create(original));
}

TEST(SettingsWindow, EveryControlSaysWhatItIsToAScreenReader)
{
  UnderEachStyle([](const QString&) {
    TSettingsWindow window;
    window.IntervalComboBox->addItems({"No update", "5", "15"});
    window.IntervalComboBox->setCurrentIndex(2);
    // A recognisable text, so that the check on the accessible value below has something to look
    // for.
    window.TokenTextEdit->setText(QStringLiteral("tok-secret"));
    window.show();
    // Role and name are what a screen reader announces. The window itself must come out as a
    // dialog, although its window type is a plain Qt::Window.
    struct Case {
      QWidget* Control;
      QAccessible::Role Role;
      const char* Name;
    } cases[] = {
        {&window, QAccessible::Dialog, "Tavik DNS Updater"},
        {window.SaveBtn, QAccessible::Button, "Save"},
        {window.DomainTextEdit, QAccessible::EditableText, "Domain"},
        {window.TokenTextEdit, QAccessible::EditableText, "Token"},
        {window.NotificationCheckBox, QAccessible::CheckBox, "Update notification"},
        {window.IntervalComboBox, QAccessible::ComboBox, "Update interval"},
        {window.CancelBtn, QAccessible::Button, "Cancel"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name);
      QAccessibleInterface* control = QAccessible::queryAccessibleInterface(c.Control);
      ASSERT_NE(control, nullptr);
      EXPECT_EQ(control->role(), c.Role);
      EXPECT_EQ(control->text(QAccessible::Name).toStdString(), c.Name);
    }
    QAccessibleInterface* token = QAccessible::queryAccessibleInterface(window.TokenTextEdit);
    // The flag tells assistive software that this is a password field. The value is checked as
    // well, since the flag alone would not keep the text out of it.
    EXPECT_TRUE(token->state().passwordEdit);
    EXPECT_EQ(token->text(QAccessible::Value).indexOf(QStringLiteral("secret")), -1) << "the token is never read out";
    // Index 2 of "No update", "5", "15" is the last item, so the combo box must report "15" and
    // not its position.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(window.IntervalComboBox)->text(QAccessible::Value).toStdString(),
              "15")
        << "the value is the chosen item";
  });
}

TEST(SettingsWindow, EnterSavesOutsideButtonsAndEscCancels)
{
  UnderEachStyle([](const QString&) {
    using TFocus = QWidget* (*)(TSettingsWindow&);
    // The table holds functions instead of widgets because each case builds its own window, which
    // does not exist yet when the table is made. The lambdas capture nothing, so they convert to
    // the plain function pointer TFocus.
    const TFocus domain = [](TSettingsWindow& w) -> QWidget* { return w.DomainTextEdit; };
    const TFocus token = [](TSettingsWindow& w) -> QWidget* { return w.TokenTextEdit; };
    const TFocus check = [](TSettingsWindow& w) -> QWidget* { return w.NotificationCheckBox; };
    const TFocus list = [](TSettingsWindow& w) -> QWidget* { return w.IntervalComboBox; };
    const TFocus cancel = [](TSettingsWindow& w) -> QWidget* { return w.CancelBtn; };
    const TFocus save = [](TSettingsWindow& w) -> QWidget* { return w.SaveBtn; };
    // Save and Cancel are the clicks expected from one key press. Each row has 1 in one column and
    // 0 in the other, so a key that pressed both buttons would fail too.
    struct Case {
      const char* Name;
      TFocus Focus;
      Qt::Key Key;
      int Save;
      int Cancel;
    } cases[] = {
        {"Enter in the domain edit", domain, Qt::Key_Return, 1, 0},
        {"keypad Enter in the token edit", token, Qt::Key_Enter, 1, 0},
        {"Enter on the check box", check, Qt::Key_Return, 1, 0},
        {"Enter on the closed interval list", list, Qt::Key_Return, 1, 0},
        {"keypad Enter on the closed interval list", list, Qt::Key_Enter, 1, 0},
        {"Enter on Cancel presses Cancel", cancel, Qt::Key_Return, 0, 1},
        {"Enter on Save", save, Qt::Key_Return, 1, 0},
        // Esc closes the window like Cancel wherever the focus is.
        {"Esc in the domain edit", domain, Qt::Key_Escape, 0, 1},
        {"Esc in the token edit", token, Qt::Key_Escape, 0, 1},
        {"Esc on the check box", check, Qt::Key_Escape, 0, 1},
        {"Esc on the closed interval list", list, Qt::Key_Escape, 0, 1},
        {"Esc on Cancel", cancel, Qt::Key_Escape, 0, 1},
        {"Esc on Save", save, Qt::Key_Escape, 0, 1},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name);
      TSettingsWindow window;
      window.IntervalComboBox->addItems({"No update", "5", "10"});
      // With -1 no item is chosen, so Enter on the closed list has to save even when the list has
      // no current entry.
      window.IntervalComboBox->setCurrentIndex(-1);
      TClicks clicks;
      CountClicks(window, clicks);
      window.show();
      QWidget* target = c.Focus(window);
      target->setFocus();
      // Taken before the key press and compared after it, so the check does not depend on how the
      // box starts out.
      const bool checked = window.NotificationCheckBox->isChecked();
      QTest::keyClick(target, c.Key);
      EXPECT_EQ(clicks.Save, c.Save);
      EXPECT_EQ(clicks.Cancel, c.Cancel);
      // The buttons only report a click, and nothing here acts on it beyond counting. Hiding the
      // window is left to whoever listens.
      EXPECT_TRUE(window.isVisible()) << "the window hid itself";
      EXPECT_EQ(window.NotificationCheckBox->isChecked(), checked) << "a key meant for the window toggled the box";
    }
  });
}

TEST(SettingsWindow, EscWithTheIntervalListOpenClosesTheListFirst)
{
  UnderEachStyle([](const QString&) {
    TSettingsWindow window;
    window.IntervalComboBox->addItems({"No update", "5", "10"});
    TClicks clicks;
    CountClicks(window, clicks);
    window.show();
    window.IntervalComboBox->setFocus();
    window.IntervalComboBox->showPopup();
    // While the list is open the keys go to its view, so the first Esc is sent there and the
    // second, after the list has closed, to the combo box itself.
    QWidget* popup = window.IntervalComboBox->view();
    ASSERT_TRUE(popup->isVisible());
    QTest::keyClick(popup, Qt::Key_Escape);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(clicks.Cancel, 0);
    QTest::keyClick(window.IntervalComboBox, Qt::Key_Escape);
    EXPECT_EQ(clicks.Cancel, 1);
  });
}

TEST(SettingsWindow, TabOrderFollowsTheDesign)
{
  TSettingsWindow window;
  const std::vector<QWidget*> expected{window.SaveBtn,           window.DomainTextEdit,   window.TokenTextEdit,
                                       window.NotificationCheckBox, window.IntervalComboBox, window.CancelBtn};
  std::vector<QWidget*> chain;
  QWidget* w = window.SaveBtn;
  // The focus chain is a ring, so the walk ends when it is back at SaveBtn. The limit of 20 ends a
  // walk that keeps collecting stops without getting there.
  do {
    // The ring also holds widgets that Tab passes over, such as the window itself; those are left
    // out of the comparison.
    if (w->focusPolicy() & Qt::TabFocus) chain.push_back(w);
    w = w->nextInFocusChain();
  } while (w != window.SaveBtn && chain.size() < 20);
  EXPECT_EQ(chain, expected);
}

// A normal window, so the desktop gives it a taskbar entry that minimises and restores it.
TEST(SettingsWindow, IsANormalWindowWithTitleMinimiseAndClose)
{
  TSettingsWindow window;
  const Qt::WindowFlags flags = window.windowFlags();
  // The type is compared as a whole under the mask. Qt::Dialog and Qt::Tool contain the Qt::Window
  // bit, so testing that bit alone would accept them as well.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(window.windowTitle().toStdString(), "Tavik DNS Updater");
}

TEST(TrayActivation, OpensTheSettingsAsEachKindOfTrayIntends)
{
  // The same reason can mean different things: Trigger opens the settings when XEmbed is false,
  // but not when it is true, where DoubleClick does it instead. A middle click opens them on both
  // kinds and Context on neither.
  struct Case {
    const char* Name;
    QSystemTrayIcon::ActivationReason Reason;
    bool XEmbed;
    bool Opens;
  } cases[] = {
      {.Name = "StatusNotifierItem Activate (left click)",
       .Reason = QSystemTrayIcon::Trigger,
       .XEmbed = false,
       .Opens = true},
      {.Name = "StatusNotifierItem SecondaryActivate (middle click)",
       .Reason = QSystemTrayIcon::MiddleClick,
       .XEmbed = false,
       .Opens = true},
      {.Name = "StatusNotifierItem ContextMenu", .Reason = QSystemTrayIcon::Context, .XEmbed = false, .Opens = false},
      {.Name = "XEmbed single left click", .Reason = QSystemTrayIcon::Trigger, .XEmbed = true, .Opens = false},
      {.Name = "XEmbed double click", .Reason = QSystemTrayIcon::DoubleClick, .XEmbed = true, .Opens = true},
      {.Name = "XEmbed middle click", .Reason = QSystemTrayIcon::MiddleClick, .XEmbed = true, .Opens = true},
      {.Name = "XEmbed right click", .Reason = QSystemTrayIcon::Context, .XEmbed = true, .Opens = false},
      {.Name = "unknown", .Reason = QSystemTrayIcon::Unknown, .XEmbed = false, .Opens = false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::OpensSettings(c.Reason, c.XEmbed), c.Opens) << c.Name;
}

TEST(SettingsWindow, CloseBoxAsksAndNeverClosesByItself)
{
  TSettingsWindow window;
  int requests = 0;
  window.OnCloseRequest = [&] { ++requests; };
  window.show();
  // close() returns false when the window refuses the close event. The request goes to
  // OnCloseRequest, which decides what happens next.
  EXPECT_FALSE(window.close());
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(window.isVisible());
}

TEST(SettingsWindow, OnlyAReturnFromMinimisedCountsAsRestore)
{
  TSettingsWindow window;
  // A running total across the whole test, so each check also shows that the steps since the last
  // one added nothing extra.
  int restores = 0;
  window.OnRestore = [&] { ++restores; };
  window.show();
  window.showMinimized();
  EXPECT_EQ(restores, 0) << "minimising";
  window.setWindowState(Qt::WindowNoState);
  EXPECT_EQ(restores, 1) << "restoring";
  // Going from maximised to normal also ends in Qt::WindowNoState, so the new state alone cannot
  // decide it: the old one must have been minimised.
  window.setWindowState(Qt::WindowMaximized);
  window.setWindowState(Qt::WindowNoState);
  EXPECT_EQ(restores, 1) << "leaving the maximised state";
  window.setWindowState(Qt::WindowMinimized);
  window.setWindowState(Qt::WindowMaximized);
  EXPECT_EQ(restores, 2) << "from minimised straight to maximised";

  // Made active by the desktop while it still counts as minimised (Wayland): restored.
  window.showMinimized();
  // Activation is reported when the active window changes. Clearing it first makes the next call a
  // real change even if the window was already active.
  QApplication::setActiveWindow(nullptr);
  QApplication::setActiveWindow(&window);
  EXPECT_EQ(restores, 3) << "activated while minimised";
  // Counting the restore is not enough: the window must also drop its minimised state.
  EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
}

// ---- The host's window: status line and badges -----------------------------

TEST(QtHost, StatusLineShowsAtOnceAsPlainTextAndTakesNoRoomWhenEmpty)
{
  platform::TQtFormHost host;
  host.Show();
  TSettingsWindow* window = nullptr;
  // The host's window is found by its type among the application's top-level widgets.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* settings = dynamic_cast<TSettingsWindow*>(w)) window = settings;
  ASSERT_NE(window, nullptr);
  // The size without a status line, which the window must return to exactly once the text is empty
  // again.
  const QSize bare = window->size();

  // No event loop runs between the call and the checks: the shown window changes at once.
  host.SetStatusText("Last update: 04.01.2027 14:05:12\r\nLast attempt 14:05 failed: the service refused the token (HTTP 401)");
  // The "\r\n" between the two lines comes back as a single "\n".
  EXPECT_EQ(host.StatusLine(), "Last update: 04.01.2027 14:05:12\nLast attempt 14:05 failed: the service refused the token (HTTP 401)");
  ASSERT_TRUE(window->StatusLine && window->StatusLine->isVisible());
  EXPECT_GT(window->height(), bare.height()) << "the window did not grow for the line";
  // The gap under the line must equal the gap above the domain edit. For a window 200 high with
  // the edit at 12, bottom() must be 187: rows 188 to 199 are the 12 that stay free, and the extra
  // 1 is there because bottom() is the last row inside the rectangle.
  EXPECT_EQ(window->StatusLine->geometry().bottom(), window->height() - 1 - window->DomainTextEdit->geometry().top());
  // A screen reader reads it as the window's text.
  QAccessibleInterface* read = QAccessible::queryAccessibleInterface(window->StatusLine);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->role(), QAccessible::StaticText);
  EXPECT_EQ(read->text(QAccessible::Name).toStdString(), host.StatusLine());

  // Markup stays characters on the screen: the ink reaches past where "<b>x" ends, not just one bold x.
  host.SetStatusText("<b>x</b>");
  EXPECT_EQ(host.StatusLine(), "<b>x</b>");
  const QImage drawn = window->StatusLine->grab().toImage();
  // The top right corner stands for the background; a pixel of another colour counts as ink.
  const QRgb background = drawn.pixel(drawn.width() - 1, 0);
  // Stays at -1 when nothing is drawn, which then fails the width check instead of passing it.
  int inkRight = -1;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x)
      if (drawn.pixel(x, y) != background) inkRight = std::max(inkRight, x);
  const QFontMetrics metrics(window->StatusLine->font());
  // The image is measured in device pixels and the font in logical ones, hence the division: at a
  // ratio of 2, column 60 is position 30.
  EXPECT_GT(inkRight / drawn.devicePixelRatio(), metrics.horizontalAdvance(QStringLiteral("<b>x")))
      << "the text was drawn as markup";

  host.SetStatusText("");
  EXPECT_EQ(host.StatusLine(), "");
  // The label itself goes away instead of being hidden, so a pointer taken from StatusLine earlier
  // is of no use after this call.
  EXPECT_EQ(window->StatusLine, nullptr) << "an empty line is still there";
  EXPECT_EQ(window->size(), bare) << "an empty line takes room";
  host.Hide();
}

TEST(QtHost, EachBadgeReachesTheTrayIconAndTheTaskbarEntry)
{
  using platform::TTrayBadge;
  // Icons have no comparison of their own, so they are rendered at a given size and compared pixel
  // by pixel.
  const auto pixels = [](const QIcon& Icon, int Size) { return Icon.pixmap(Size, Size).toImage(); };
  const auto windowIcon = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* settings = dynamic_cast<TSettingsWindow*>(w)) return settings->windowIcon();
    // With no settings window the result is an empty icon, whose image matches no expected one, so
    // a missing window shows up as a failure.
    return QIcon();
  };
  struct Case {
    const char* Name;
    TTrayBadge Badge;
    bool WindowFirst;  // the window exists when the badge is set, or is made with it
  } cases[] = {
      {"warning, set while the window shows", TTrayBadge::Warning, true},
      {"warning, the window made after", TTrayBadge::Warning, false},
      {"set-up, set while the window shows", TTrayBadge::SetUp, true},
      {"set-up, the window made after", TTrayBadge::SetUp, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new host for each case, so a badge or window from the case before cannot make this one
    // pass.
    platform::TQtFormHost host;
    if (c.WindowFirst) host.Show();
    host.SetTrayBadge(c.Badge);
    if (!c.WindowFirst) host.Show();
    EXPECT_EQ(host.TrayBadge(), c.Badge);
    for (const int size : {16, 22, 32, 48}) {
      SCOPED_TRACE(size);
      const QImage expected = pixels(platform::BadgeIcon(c.Badge), size);
      // Checked first, because the two comparisons below would also hold if the badge left the
      // plain icon unchanged at this size.
      EXPECT_NE(expected, pixels(platform::ApplicationIcon(), size)) << "the badge does not show at this size";
      EXPECT_EQ(pixels(host.TrayIconShown(), size), expected) << "the tray icon";
      EXPECT_EQ(pixels(windowIcon(), size), expected) << "the taskbar entry";
    }
    // Taking the badge away must bring the plain icon back in both places, not just stop further
    // changes.
    host.SetTrayBadge(TTrayBadge::None);
    EXPECT_EQ(pixels(host.TrayIconShown(), 32), pixels(platform::ApplicationIcon(), 32));
    EXPECT_EQ(pixels(windowIcon(), 32), pixels(platform::ApplicationIcon(), 32));
    host.Hide();
  }
  // Compared at 16, the smallest size tested, where two small badges are easiest to confuse.
  EXPECT_NE(pixels(platform::SetUpIcon(), 16), pixels(platform::WarningIcon(), 16)) << "the two badges look alike";
}

// ---- Opening the log ---------------------------------------------------------

// An xdg-open of the test's own first on PATH: it notes its argument, process group and session, then
// its process id, and does what the case says.
class QtOpenDocument : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // PATH is shared by the whole process. It is saved before a test changes it and put back in
    // TearDown, which also runs after a failed test.
    SavedPath_ = qgetenv("PATH");
    // The folder starts out empty; the opener appears in it when a test calls Opener.
    std::filesystem::create_directory(Bin());
    WriteFile(Log(), "2027-01-04 14:05:12 Opening the log.\n");
  }
  void TearDown() override { qputenv("PATH", SavedPath_); }

  std::filesystem::path Bin() const { return Dir_.Path() / "bin"; }
  // The spaces in the name matter: the opener gets a URL, in which they must arrive as %20.
  std::filesystem::path Log() const { return Dir_.Path() / "Tavik DNS log.log"; }
  void Opener(const std::string& Then)
  {
    const std::string folder = Dir_.Path().string();
    // The process id is written last, and under another name before it is moved into place. Once
    // the file "pid" exists it is therefore complete, and so are "argument" and "session". Fields
    // 5 and 6 of the stat file are the process group and the session.
    WriteFile(Bin() / "xdg-open", "#!/bin/sh\n"
                                  "printf '%s\\n' \"$1\" > '" + folder + "/argument'\n"
                                  "cut -d' ' -f5,6 /proc/$$/stat > '" + folder + "/session'\n"
                                  "echo $$ > '" + folder + "/pid.new' && mv '" + folder + "/pid.new' '" + folder + "/pid'\n" +
                                  Then + "\n");
    std::filesystem::permissions(Bin() / "xdg-open", std::filesystem::perms::owner_all);
    // The test's folder comes first so that its xdg-open wins, while the saved PATH behind it
    // still finds cut, mv and sleep. Building on the saved value keeps repeated calls from making
    // PATH longer.
    qputenv("PATH", QByteArray::fromStdString(Bin().string()) + ":" + SavedPath_);
  }
  // The opener's process id, once it has started.
  pid_t StartedOpener()
  {
    const std::filesystem::path file = Dir_.Path() / "pid";
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(file); }, 10'000)) << "the opener never ran";
    return static_cast<pid_t>(std::atoi(ReadFile(file).c_str()));
  }
  // Gone from the process table: it ended and we reaped it, no zombie left.
  static bool Reaped(pid_t Pid) { return !std::filesystem::exists("/proc/" + std::to_string(Pid)); }
  static char State(pid_t Pid)
  {
    // The state letter follows the process name, which stands in parentheses and may itself hold
    // spaces or a ")". Searching from the end is therefore needed: in "123 (sleep) S 1" the last
    // ")" is at 10 and the letter at 12. Too short a text gives '?'.
    const std::string stat = ReadFile("/proc/" + std::to_string(Pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
  }

  // NotOpened as the form passes it, counting its calls and where they ran.
  std::function<void()> Counting()
  {
    // The callback writes to the fixture, so it must not run after the test has ended. The thread
    // flag is only ever switched on, so one call on a wrong thread stays visible to the end.
    return [this] {
      ++NotOpened_;
      OffMainThread_ |= QThread::currentThread() != qApp->thread();
    };
  }

  TTempDir Dir_;
  QByteArray SavedPath_;
  int NotOpened_ = 0;
  bool OffMainThread_ = false;
};

TEST_F(QtOpenDocument, AnOpenerThatFailsAtOnceIsReportedOnceOneThatOpensNever)
{
  // Then is the script's last line and Reported the number of NotOpened calls it must cause. Death
  // by a signal counts as a failure just as a non-zero exit code does.
  struct Case {
    const char* Name;
    const char* Then;
    int Reported;
  } cases[] = {
      {"no viewer for the file type", "exit 3", 1},
      {"killed", "kill -KILL $$", 1},
      {"handed to the viewer", "exit 0", 0},
  };
  platform::TQtFormHost host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    NotOpened_ = 0;
    // Without this, StartedOpener would find the file of the case before and return a process id
    // that is already gone.
    std::filesystem::remove(Dir_.Path() / "pid");
    Opener(c.Then);
    ASSERT_TRUE(host.OpenDocument(Log().string(), Counting()));
    const pid_t pid = StartedOpener();
    EXPECT_EQ(ReadFile(Dir_.Path() / "argument"),
              QUrl::fromLocalFile(QString::fromStdString(Log().string())).toEncoded().toStdString() + "\n");
    // Detached as a viewer is: a session and process group of its own, not ours.
    std::istringstream session(ReadFile(Dir_.Path() / "session"));
    // Read in the order the script wrote them: group first, then session. A session carries the
    // process id of the process that created it, so the second number must be the opener's own.
    pid_t group = 0, leader = 0;
    session >> group >> leader;
    EXPECT_EQ(leader, pid) << "not in a session of its own";
    EXPECT_NE(group, getpgrp());
    ASSERT_TRUE(QTest::qWaitFor([pid] { return Reaped(pid); }, 10'000)) << "the ended opener stays a zombie";
    // Leaves time for a late or second report, so that the count means exactly this many and not
    // just at least this many.
    QTest::qWait(200);
    EXPECT_EQ(NotOpened_, c.Reported);
  }
  EXPECT_FALSE(OffMainThread_);
}

TEST_F(QtOpenDocument, AnOpenerStillRunningAfterAFewSecondsIsAViewerLeftAlone)
{
  // exec puts sleep in place of the shell under the same process id, so the id noted in the file
  // is the one the signal below must reach.
  Opener("exec sleep 10");
  platform::TQtFormHost host;
  ASSERT_TRUE(host.OpenDocument(Log().string(), Counting()));
  const pid_t pid = StartedOpener();
  // Returned while the opener runs: nothing waits for it.
  EXPECT_NE(State(pid), 'Z');
  // Longer than the few seconds in which an early failure counts, and shorter than the 10 the
  // opener sleeps, so it is still running when checked.
  QTest::qWait(6000);
  EXPECT_FALSE(Reaped(pid)) << "the viewer was ended";
  EXPECT_NE(State(pid), 'Z');
  EXPECT_EQ(NotOpened_, 0);
  // It fails later, long after it started: a viewer's own affair, and still reaped.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_TRUE(QTest::qWaitFor([pid] { return Reaped(pid); }, 10'000)) << "the ended viewer stays a zombie";
  QTest::qWait(200);
  EXPECT_EQ(NotOpened_, 0);
}

TEST_F(QtOpenDocument, TheHostsEndLeavesTheOpenerRunningAndItsFailureReachesNoOne)
{
  // The opener loops until this file exists and then fails. That lets the test decide when the
  // failure happens, with no guess about timing.
  const std::string go = (Dir_.Path() / "go").string();
  Opener("while [ ! -e '" + go + "' ]; do sleep 0.05; done; exit 1");
  auto host = std::make_unique<platform::TQtFormHost>();
  ASSERT_TRUE(host->OpenDocument(Log().string(), Counting()));
  const pid_t pid = StartedOpener();
  // The opener is still waiting for its file at this point, so its failure is certain to come
  // after the host is gone.
  host.reset();
  EXPECT_FALSE(Reaped(pid)) << "the host's end ended the viewer";
  EXPECT_NE(State(pid), 'Z');
  WriteFile(go, "");
  // The ended process must be collected even with the host gone, so this cannot depend on the host
  // being alive.
  ASSERT_TRUE(QTest::qWaitFor([pid] { return Reaped(pid); }, 10'000));
  QTest::qWait(200);
  EXPECT_EQ(NotOpened_, 0);
}

TEST_F(QtOpenDocument, NothingStartedWhenNoOpenerCanRun)
{
  // The order of the rows matters: the first needs the folder still empty, and the second puts an
  // xdg-open into it.
  struct Case {
    const char* Name;
    std::function<void()> Arrange;
  } cases[] = {
      {"none on PATH", [this] { qputenv("PATH", QByteArray::fromStdString(Bin().string())); }},
      {"one that may not run",
       [this] {
         Opener("exit 0");
         std::filesystem::permissions(Bin() / "xdg-open", std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write);
         // Opener has just put the saved PATH behind the test's folder. It is cut back to that
         // folder alone, or an xdg-open installed on the machine could be found and started.
         qputenv("PATH", QByteArray::fromStdString(Bin().string()));
       }},
  };
  platform::TQtFormHost host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Arrange();
    // A start that fails at once is told by the return value alone. NotOpened must stay silent, or
    // the caller would hear of the same failure twice.
    EXPECT_FALSE(host.OpenDocument(Log().string(), Counting()));
    QTest::qWait(200);
    EXPECT_EQ(NotOpened_, 0);
    EXPECT_FALSE(std::filesystem::exists(Dir_.Path() / "pid"));
  }
}

}  // namespace

// The Qt host's frame: its creation and end, the settings window's place, view and
// showing, the watches and timers it hands out, and the application's calls.
#include "platform/qt/QtFormHost.h"

#include <unistd.h>

#include <chrono>
#include <utility>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QUrl>

#include "platform/ErrorHandler.h"
#include "platform/FormDesign.h"
#include "platform/WindowPlace.h"
#include "platform/qt/AddressWatch.h"
#include "platform/qt/NetworkWatch.h"
#include "platform/qt/QtMainLoop.h"
#include "platform/qt/QtText.h"
#include "platform/qt/SessionEnd.h"
#include "platform/qt/SettingsWindow.h"
#include "platform/qt/StartupNotification.h"
#include "platform/qt/StatusNotifierItem.h"
#include "platform/qt/TrayWatcher.h"
#include "support/ExecutablePath.h"
#include "update/HostLookup.h"

namespace platform {

namespace {

// How long a window may take to get the focus before its taskbar entry asks for attention instead.
constexpr int kActivationGraceMSecs = 1000;
// An opener that fails within this time could not open the file; one still running is the viewer.
constexpr qint64 kOpenerFailureMSecs = 5000;

bool Wayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// Where the desktop would put a new window of the designed size: the middle of the primary screen's work area.
QPoint DefaultPosition()
{
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  return screen->availableGeometry().center() - QPoint(kSettingsClientWidth / 2, kSettingsClientHeight / 2);
}

}  // namespace

TQtFormHost::TQtFormHost()
    : TrayIcon_(std::make_unique<QSystemTrayIcon>(ApplicationIcon())),
      FormTimer_(std::make_unique<TQtTimer>([this] { Raise(&IFormEvents::TimerTimer); })),
      NetworkUpdateTimer_(std::make_unique<TQtTimer>([this] { Raise(&IFormEvents::NetworkTimerTimer); })),
      MainPoster_(std::make_shared<TQtPoster>([this](const std::function<void()>& Call) { CallGuarded(*this, Call); }))
{
  Controls_.Position = DefaultPosition();
  ShowTrayIcon();
  // A place checked on the screens of before may lie on none now.
  ScreenWatch_ = std::make_unique<QObject>();
  const auto screensChanged = [this] { PlaceChecked_ = false; };
  const auto watchScreen = [this, screensChanged](QScreen* Screen) {
    QObject::connect(Screen, &QScreen::availableGeometryChanged, ScreenWatch_.get(), screensChanged);
  };
  for (QScreen* screen : QGuiApplication::screens()) watchScreen(screen);
  QObject::connect(qApp, &QGuiApplication::screenAdded, ScreenWatch_.get(), [screensChanged, watchScreen](QScreen* Screen) {
    watchScreen(Screen);
    screensChanged();
  });
  QObject::connect(qApp, &QGuiApplication::screenRemoved, ScreenWatch_.get(), screensChanged);
  QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, ScreenWatch_.get(), screensChanged);

  SessionWatcher_ = std::make_unique<TSessionEndWatcher>([this] { EndSession(); });
}

TQtFormHost::~TQtFormHost() { DestroyComponents(); }

void TQtFormHost::DestroyComponents()
{
  MainPoster_->Close();
  FormTimer_->SetEnabled(false);
  TrayShown_ = false;
  TrayIcon_->hide();
  if (OwnItem_) OwnItem_->SetShown(false);
}

TSettingsWindow& TQtFormHost::SettingsWindow()
{
  if (Window_) return *Window_;
  Window_ = std::make_unique<TSettingsWindow>();
  // Per window, not application-wide: every size of the icon decoded at start costs over a megabyte.
  // Without a tray its taskbar entry stands in for the icon, badge and all.
  Window_->setWindowIcon(BadgeIcon(Badge_));
  Window_->move(Controls_.Position);
  Window_->IntervalComboBox->addItems(Controls_.Items);
  SetSettingsView(Controls_.View);
  Controls_.View = {};
  Window_->SetStatusText(WithQtLineEnds(StatusText_));
  Window_->OnCloseRequest = [this] { Raise(&IFormEvents::Close); };
  for (const TControlDesign& design : kSettingsControls) {
    if (!design.Click) continue;
    auto* button = qobject_cast<QAbstractButton*>(Window_->Control(design.Role));
    QObject::connect(button, &QAbstractButton::clicked, [this, click = design.Click] { Raise(click); });
  }
  Window_->OnRestore = [this] {
    // Back from the taskbar: no longer minimised, so showing it must not map it anew.
    MinimiseAsked_ = false;
    // Qt tells a hide as a return from minimised too: a hidden window keeps its size.
    if (Window_->isVisible()) ShowStatusText();
    Raise(&IFormEvents::FormRestore);
  };
  OfferWindowMenu();
  return *Window_;
}

void TQtFormHost::EndSession()
{
  if (Ending_) return;
  Ending_ = true;
  Dispatch_.SessionEnds();
}

void TQtFormHost::InstanceRequest(const TInstanceRequest& Request)
{
  // A box of ours is open: it comes forward, and the request follows its answer.
  if (QWidget* modal = QApplication::activeModalWidget()) {
    modal->raise();
    modal->activateWindow();
  }
  if (Request.Kind == TInstanceRequestKind::Show) ActivationToken_ = Request.ActivationToken;
  Dispatch_.Request(Request);
}

QPoint TQtFormHost::Position() const { return Window_ ? Window_->pos() : Controls_.Position; }

void TQtFormHost::MoveTo(QPoint Position)
{
  if (Window_) {
    Window_->move(Position);
  } else {
    Controls_.Position = Position;
  }
}

int TQtFormHost::Top() const { return Position().y(); }
int TQtFormHost::Left() const { return Position().x(); }
void TQtFormHost::SetTop(int Top) { MoveTo({Position().x(), Top}); }
void TQtFormHost::SetLeft(int Left) { MoveTo({Left, Position().y()}); }

bool TQtFormHost::PositionKnown() const
{
  // A Wayland client is never told where its window is; what Qt reports there is made up.
  return !Wayland();
}

void TQtFormHost::KeepOnScreen()
{
  if (PlaceChecked_ || !Window_) return;
  PlaceChecked_ = true;
  std::vector<TScreenRect> workAreas;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->availableGeometry();
    workAreas.push_back({area.x(), area.y(), area.width(), area.height()});
  }
  const QPoint at = Window_->pos();
  const QSize size = Window_->frameGeometry().size();
  if (!PlaceIsOnScreen({at.x(), at.y(), size.width(), size.height()}, workAreas))
    Window_->move(DefaultPosition());
}

void TQtFormHost::HandOverToken()
{
  // Name lookups and OpenSSL read the environment on worker threads: it changes only while none runs.
  if (PendingToken_.empty() || RunningWorkers_ > 0 || HungLookups() > 0) return;
  const std::string token = std::exchange(PendingToken_, {});
  if (!Visible()) return;
  qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token));
  Window_->activateWindow();
  // Qt takes it only where the compositor offers activation; none stays behind for a later window.
  qunsetenv("XDG_ACTIVATION_TOKEN");
}

void TQtFormHost::Show()
{
  if (!Visible()) Dispatch_.BeforeShow();
  TSettingsWindow& window = SettingsWindow();
  KeepOnScreen();
  const bool wayland = Wayland();
  // Wayland has no request that brings a minimised window back; mapped anew, it comes back as a normal one.
  if (wayland && MinimiseAsked_ && window.isVisible()) window.hide();
  MinimiseAsked_ = false;
  // The latest second start's launcher token, used once: Wayland's goes to Qt's xdg-activation support.
  const std::string token = std::exchange(ActivationToken_, {});
  window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  ShowStatusText();
  window.show();
  window.raise();
  if (wayland && !token.empty()) {
    PendingToken_ = token;
    ++PendingTokenSerial_;
    HandOverToken();
  } else {
    window.activateWindow();
  }
  if (!token.empty() && !wayland) ActivateForStartupId(window, token);
  // Where the desktop refuses to hand over the focus, the taskbar entry at least asks for attention.
  QTimer::singleShot(kActivationGraceMSecs, Window_.get(), [this, serial = PendingTokenSerial_] {
    // A token still held back by an update is let go: focus taken later would land where the user types now.
    if (serial == PendingTokenSerial_) PendingToken_.clear();
    if (Window_ && Window_->isVisible() && !Window_->isActiveWindow()) QApplication::alert(Window_.get());
  });
}

void TQtFormHost::Hide()
{
  if (Visible()) Dispatch_.BeforeHide();
  PendingToken_.clear();
  MinimiseAsked_ = false;
  if (Window_) Window_->hide();
}

void TQtFormHost::Minimize()
{
  const bool shown = Visible();
  if (!shown) Dispatch_.BeforeShow();
  TSettingsWindow& window = SettingsWindow();
  KeepOnScreen();
  PendingToken_.clear();
  MinimiseAsked_ = true;
  window.showMinimized();
  // A compositor may pass over the request before a window's first frame (headless Weston does): asked again after it.
  if (!shown && Wayland())
    window.AfterFirstFrame([this] {
      if (MinimiseAsked_ && Window_) Window_->setWindowState(Window_->windowState() | Qt::WindowMinimized);
    });
}

bool TQtFormHost::Visible() const { return Window_ && Window_->isVisible(); }

// Until the window is first opened its controls live in Controls_; then the widgets hold them.
void TQtFormHost::AddIntervalItem(const std::string& Text)
{
  if (!Window_) {
    Controls_.Items.append(ToQt(Text));
    return;
  }
  const int index = Window_->IntervalComboBox->currentIndex();
  Window_->IntervalComboBox->addItem(ToQt(Text));
  // Qt selects the first item added to an empty list; the list keeps its selection.
  Window_->IntervalComboBox->setCurrentIndex(index);
}

void TQtFormHost::SetSettingsView(const TSettingsView& View)
{
  if (!Window_) {
    Controls_.View = View;
    // As the list does: an index past the items selects none.
    if (View.IntervalIndex < 0 || View.IntervalIndex >= Controls_.Items.size()) Controls_.View.IntervalIndex = -1;
    return;
  }
  Window_->DomainTextEdit->setText(ToQt(View.Domain));
  Window_->TokenTextEdit->setText(ToQt(View.Token));
  Window_->NotificationCheckBox->setChecked(View.Notification);
  Window_->IntervalComboBox->setCurrentIndex(View.IntervalIndex);
}

std::string TQtFormHost::IntervalText() const
{
  const int index = SettingsView().IntervalIndex;
  if (index < 0) return {};
  return FromQt(Window_ ? Window_->IntervalComboBox->currentText() : Controls_.Items.at(index));
}

TSettingsView TQtFormHost::SettingsView() const
{
  if (!Window_) return Controls_.View;
  return {.Domain = FromQt(Window_->DomainTextEdit->text()),
          .Token = FromQt(Window_->TokenTextEdit->text()),
          .Notification = Window_->NotificationCheckBox->isChecked(),
          .IntervalIndex = Window_->IntervalComboBox->currentIndex()};
}

void TQtFormHost::SetStatusText(const std::string& Text)
{
  StatusText_ = Text;
  // A window that changes its size while minimised or hidden comes back as a normal one on some window managers
  // (xfwm4): the line follows only while the window is in front, and when it comes back.
  if (Window_ && Window_->isVisible() && !(Window_->windowState() & Qt::WindowMinimized)) ShowStatusText();
}

void TQtFormHost::ShowStatusText()
{
  if (Window_) Window_->SetStatusText(WithQtLineEnds(StatusText_));
}

std::string TQtFormHost::StatusLine() const
{
  if (!Window_ || !Window_->StatusLine) return {};
  return FromQt(Window_->StatusLine->text());
}

void TQtFormHost::WatchNetworkChanges(bool Watch)
{
  if (!Watch && !Watch_) return;
  if (!Watch_) {
    Watch_ = std::make_unique<TNetworkWatch>([this] { Raise(&IFormEvents::SystemResumed); },
                                                  [this] { Raise(&IFormEvents::NetworkUp); });
  }
  Watch_->SetWatching(Watch);
}

void TQtFormHost::WatchIPv6Address(bool Watch)
{
  if (!Watch && !AddressWatch_) return;
  if (!AddressWatch_) AddressWatch_ = std::make_unique<TAddressWatch>([this] { Raise(&IFormEvents::IPv6AddressChanged); });
  AddressWatch_->SetWatching(Watch);
}

uint64_t TQtFormHost::MonotonicMSecs()
{
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void TQtFormHost::Terminate()
{
  Terminated_ = true;
  // exit, not quit: Qt 6's quit would send our window a close request first.
  QCoreApplication::exit(0);
}

void TQtFormHost::StartWorker(std::function<void()> Work)
{
  ++RunningWorkers_;
  try {
    StartDetachedWorker([this, poster = MainPoster_, work = std::move(Work)] {
      work();
      // Counted down where it was counted up; a closed poster means the host is going anyway.
      try {
        poster->Post([this] {
          --RunningWorkers_;
          HandOverToken();
        });
      } catch (...) {
        // Nothing may leave the thread: an escaping exception would end the process.
      }
    });
  } catch (...) {
    --RunningWorkers_;
    throw;
  }
}

TTimeStamp TQtFormHost::Now() { return NowAsTimeStamp(); }

std::string TQtFormHost::ExecutablePath() const { return ExecutablePathAtStart(); }

bool TQtFormHost::OpenDocument(const std::string& Path, std::function<void()> NotOpened)
{
  // The desktop's URL handler picks the viewer, as a file manager would; run by us, its failure is seen.
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (opener.isEmpty()) return false;
  // Its own until it ends: a QProcess deleted while running would kill the viewer with it.
  auto* process = new QProcess;
  process->setProgram(opener);
  process->setArguments({QString::fromLatin1(QUrl::fromLocalFile(ToQt(Path)).toEncoded())});
  // Our standard output and error, never a pipe that breaks when we end first.
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  process->setStandardInputFile(QProcess::nullDevice());
  // A session of its own, as a viewer started from the desktop has: our group's signals are not its.
  process->setChildProcessModifier([] { setsid(); });
  QElapsedTimer running;
  running.start();
  QObject::connect(process, &QProcess::finished, process,
                   [process, running, poster = MainPoster_, notOpened = std::move(NotOpened)](
                       int Code, QProcess::ExitStatus Status) {
                     process->deleteLater();
                     // One still running after a few seconds is a viewer at work, whatever it does later.
                     if (!notOpened || running.elapsed() > kOpenerFailureMSecs) return;
                     if (Status == QProcess::CrashExit || Code != 0) poster->Post(notOpened);
                   });
  process->start();
  // Only until the exec: a program that cannot run fails here at once.
  if (!process->waitForStarted()) {
    delete process;
    return false;
  }
  return true;
}

}  // namespace platform

#include "platform/qt/QtFormHost.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>

#include "platform/ErrorHandler.h"
#include "platform/qt/NetworkWatch.h"
#include "platform/qt/QtMainLoop.h"
#include "platform/qt/SessionEnd.h"
#include "platform/qt/SettingsWindow.h"
#include "platform/qt/TrayWatcher.h"

namespace platform {

namespace {

constexpr int kBalloonMSecs = 10'000;

QString ToQt(const std::string& Text) { return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size())); }
std::string FromQt(const QString& Text) { return Text.toStdString(); }

// Qt breaks lines at "\n"; the form writes Windows line ends.
QString WithQtLineEnds(const std::string& Text) { return ToQt(Text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

QSystemTrayIcon::MessageIcon BalloonIcon(TBalloonFlags Kind)
{
  switch (Kind) {
    case bfInfo: return QSystemTrayIcon::Information;
    case bfWarning: return QSystemTrayIcon::Warning;
    case bfError: return QSystemTrayIcon::Critical;
    case bfNone: break;
  }
  return QSystemTrayIcon::NoIcon;
}

// Qt's own XEmbed icon is a top-level widget of this class; a StatusNotifierItem has none.
bool XEmbedTray()
{
  const QWidgetList widgets = QApplication::topLevelWidgets();
  return std::any_of(widgets.begin(), widgets.end(),
                     [](const QWidget* Widget) { return Widget->inherits("QSystemTrayIconSys"); });
}

// A Yes/No box as on Windows: only a choice closes it, neither Esc nor the close box.
class TChoiceBox final : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void keyPressEvent(QKeyEvent* Event) override
  {
    if (Event->matches(QKeySequence::Cancel)) return;
    QMessageBox::keyPressEvent(Event);
  }
  // A choice closes the box through done(), whose own close event never reaches here.
  void closeEvent(QCloseEvent* Event) override { Event->ignore(); }
};

}  // namespace

bool OpensSettings(QSystemTrayIcon::ActivationReason Reason, bool XEmbed)
{
  switch (Reason) {
    case QSystemTrayIcon::DoubleClick:
    case QSystemTrayIcon::MiddleClick:
      return true;
    // A StatusNotifierItem host sends a left click as Activate and knows no double click;
    // on an XEmbed tray a single left click does nothing.
    case QSystemTrayIcon::Trigger:
      return !XEmbed;
    default:
      return false;
  }
}

QIcon ApplicationIcon()
{
  QIcon icon;
  for (const int size : {16, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icons/tavikdns-%1.png").arg(size), QSize(size, size));
  return icon;
}

TQtFormHost::TQtFormHost()
    : TrayIcon(std::make_unique<QSystemTrayIcon>(ApplicationIcon())),
      FormTimer(std::make_unique<TQtTimer>([this] { Raise(&IFormEvents::TimerTimer); })),
      NetworkUpdateTimer(std::make_unique<TQtTimer>([this] { Raise(&IFormEvents::NetworkTimerTimer); })),
      MainPoster(std::make_shared<TQtPoster>([this](const std::function<void()>& Call) { CallGuarded(*this, Call); }))
{
  // Where the desktop would put a new window of this size.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    Controls.Position = screen->availableGeometry().center() - QPoint(kSettingsClientWidth / 2, kSettingsClientHeight / 2);

  Hint = kApplicationTitle;
  TrayIcon->setToolTip(ToQt(Hint));
  QObject::connect(TrayIcon.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason Reason) {
    if (OpensSettings(Reason, XEmbedTray())) Raise(&IFormEvents::TrayIconDblClick);
  });
  // Set up front, so a StatusNotifier host can export the menu as its own.
  TrayIcon->setContextMenu(&Menu());
  TrayIcon->show();
  TrayWatcher = std::make_unique<TTrayWatcher>([this] { Raise(&IFormEvents::TrayAvailabilityChange); });

  SessionWatcher = std::make_unique<TSessionEndWatcher>([this] { EndSession(); });
}

TQtFormHost::~TQtFormHost() { DestroyComponents(); }

void TQtFormHost::DestroyComponents()
{
  MainPoster->Close();
  FormTimer->SetEnabled(false);
  TrayIcon->hide();
}

QMenu& TQtFormHost::Menu()
{
  if (PopupMenu) return *PopupMenu;
  PopupMenu = std::make_unique<QMenu>();
  QAction* settings = PopupMenu->addAction(QStringLiteral("&Settings"));
  QFont bold = settings->font();
  bold.setBold(true);
  settings->setFont(bold);
  PopupMenu->setDefaultAction(settings);
  QMenu* startAtLogin = PopupMenu->addMenu(QStringLiteral("Start at &login"));
  auto* group = new QActionGroup(startAtLogin);
  group->setExclusive(true);
  Enabled = startAtLogin->addAction(QStringLiteral("&Enabled"));
  Disabled = startAtLogin->addAction(QStringLiteral("&Disabled"));
  for (QAction* item : {Enabled, Disabled}) {
    item->setCheckable(true);
    group->addAction(item);
  }
  ApplyAutoStartChecks();
  UpdateOnNetworkChangeItem = PopupMenu->addAction(QStringLiteral("Update after &wake-up or reconnect"));
  UpdateOnNetworkChangeItem->setCheckable(true);
  UpdateOnNetworkChangeItem->setChecked(UpdateOnNetworkChange);
  QAction* forceUpdate = PopupMenu->addAction(QStringLiteral("&Force update"));
  PopupMenu->addSeparator();
  QAction* quit = PopupMenu->addAction(QStringLiteral("&Quit"));

  QObject::connect(settings, &QAction::triggered, [this] { Raise(&IFormEvents::SettingsClick); });
  // Clicking does not move the check mark; the handler sets it.
  QObject::connect(Enabled, &QAction::triggered, [this] {
    ApplyAutoStartChecks();
    Raise(&IFormEvents::EnabledClick);
  });
  QObject::connect(Disabled, &QAction::triggered, [this] {
    ApplyAutoStartChecks();
    Raise(&IFormEvents::DisabledClick);
  });
  QObject::connect(UpdateOnNetworkChangeItem, &QAction::triggered, [this] {
    UpdateOnNetworkChangeItem->setChecked(UpdateOnNetworkChange);
    Raise(&IFormEvents::UpdateOnNetworkChangeClick);
  });
  QObject::connect(forceUpdate, &QAction::triggered, [this] { Raise(&IFormEvents::ForceupdateClick); });
  QObject::connect(quit, &QAction::triggered, [this] { Raise(&IFormEvents::QuitClick); });
  return *PopupMenu;
}

TSettingsWindow& TQtFormHost::SettingsWindow()
{
  if (Window) return *Window;
  Window = std::make_unique<TSettingsWindow>();
  // Per window, not application-wide: every size of the icon decoded at start costs over a megabyte.
  Window->setWindowIcon(ApplicationIcon());
  Window->move(Controls.Position);
  Window->DomainTextEdit->setText(ToQt(Controls.Domain));
  Window->TokenTextEdit->setText(ToQt(Controls.Token));
  Window->NotificationCheckBox->setChecked(Controls.Notification);
  Window->IntervalComboBox->addItems(Controls.Items);
  Window->IntervalComboBox->setCurrentIndex(Controls.ItemIndex);
  Controls.Token.clear();
  Window->OnCloseRequest = [this] { Raise(&IFormEvents::Close); };
  QObject::connect(Window->SaveBtn, &QPushButton::clicked, [this] { Raise(&IFormEvents::SaveBtnClick); });
  QObject::connect(Window->CancelBtn, &QPushButton::clicked, [this] { Raise(&IFormEvents::CancelBtnClick); });
  Window->OnRestore = [this] { Raise(&IFormEvents::FormRestore); };
  return *Window;
}

void TQtFormHost::EndSession()
{
  if (Ending) return;
  Ending = true;
  Dispatch.SessionEnds();
}

void TQtFormHost::ShowRequested()
{
  // A box of ours is open: it comes forward and keeps its answer to give.
  if (QWidget* modal = QApplication::activeModalWidget()) {
    modal->raise();
    modal->activateWindow();
    return;
  }
  Raise(&IFormEvents::TrayIconDblClick);
}

QPoint TQtFormHost::Position() const { return Window ? Window->pos() : Controls.Position; }

void TQtFormHost::MoveTo(QPoint Position)
{
  if (Window) {
    Window->move(Position);
  } else {
    Controls.Position = Position;
  }
}

int TQtFormHost::Top() const { return Position().y(); }
int TQtFormHost::Left() const { return Position().x(); }
void TQtFormHost::SetTop(int Top) { MoveTo({Position().x(), Top}); }
void TQtFormHost::SetLeft(int Left) { MoveTo({Left, Position().y()}); }

void TQtFormHost::Show()
{
  if (!Visible()) Dispatch.BeforeShow();
  TSettingsWindow& window = SettingsWindow();
  window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  window.show();
  window.raise();
  window.activateWindow();
}

void TQtFormHost::Hide()
{
  if (Visible()) Dispatch.BeforeHide();
  if (Window) Window->hide();
}

void TQtFormHost::Minimize()
{
  if (!Visible()) Dispatch.BeforeShow();
  SettingsWindow().showMinimized();
}

bool TQtFormHost::Visible() const { return Window && Window->isVisible(); }

// Until the window is first opened its controls live in Controls; then the widgets hold them.
std::string TQtFormHost::DomainText() const { return Window ? FromQt(Window->DomainTextEdit->text()) : Controls.Domain; }

void TQtFormHost::SetDomainText(const std::string& Text)
{
  if (Window) {
    Window->DomainTextEdit->setText(ToQt(Text));
  } else {
    Controls.Domain = Text;
  }
}

std::string TQtFormHost::TokenText() const { return Window ? FromQt(Window->TokenTextEdit->text()) : Controls.Token; }

void TQtFormHost::SetTokenText(const std::string& Text)
{
  if (Window) {
    Window->TokenTextEdit->setText(ToQt(Text));
  } else {
    Controls.Token = Text;
  }
}

bool TQtFormHost::NotificationChecked() const
{
  return Window ? Window->NotificationCheckBox->isChecked() : Controls.Notification;
}

void TQtFormHost::SetNotificationChecked(bool Checked)
{
  if (Window) {
    Window->NotificationCheckBox->setChecked(Checked);
  } else {
    Controls.Notification = Checked;
  }
}

void TQtFormHost::AddIntervalItem(const std::string& Text)
{
  if (!Window) {
    Controls.Items.append(ToQt(Text));
    return;
  }
  const int index = Window->IntervalComboBox->currentIndex();
  Window->IntervalComboBox->addItem(ToQt(Text));
  // Qt selects the first item added to an empty list; the list keeps its selection.
  Window->IntervalComboBox->setCurrentIndex(index);
}

int TQtFormHost::IntervalItemIndex() const { return Window ? Window->IntervalComboBox->currentIndex() : Controls.ItemIndex; }

void TQtFormHost::SetIntervalItemIndex(int Index)
{
  if (Window) {
    Window->IntervalComboBox->setCurrentIndex(Index);
  } else {
    Controls.ItemIndex = Index >= 0 && Index < Controls.Items.size() ? Index : -1;
  }
}

std::string TQtFormHost::IntervalText() const
{
  const int index = IntervalItemIndex();
  if (index < 0) return {};
  return FromQt(Window ? Window->IntervalComboBox->currentText() : Controls.Items.at(index));
}

void TQtFormHost::SetTrayVisible(bool Visible) { TrayIcon->setVisible(Visible); }
bool TQtFormHost::TrayVisible() const { return TrayIcon->isVisible(); }

void TQtFormHost::SetTrayHint(const std::string& Hint)
{
  if (Hint == this->Hint) return;
  this->Hint = Hint;
  TrayIcon->setToolTip(WithQtLineEnds(Hint));
}

std::string TQtFormHost::TrayHint() const { return Hint; }

void TQtFormHost::ShowBalloon(const std::string& Title, const std::string& Text, TBalloonFlags Kind)
{
  if (!TrayIcon->isVisible()) return;
  ++BalloonCount;
  LastBalloonKind = BalloonIcon(Kind);
  TrayIcon->showMessage(WithQtLineEnds(Title), WithQtLineEnds(Text), BalloonIcon(Kind), kBalloonMSecs);
}

bool TQtFormHost::TrayAvailable() const { return TrayWatcher->Available(); }

void TQtFormHost::AssumeTray(bool Available) { TrayWatcher->Assume(Available); }

void TQtFormHost::Notify(const std::string& Title, const std::string& Text, TBalloonFlags Kind)
{
  SendDesktopNotification(WithQtLineEnds(Title), WithQtLineEnds(Text), Kind);
}

void TQtFormHost::SetAutoStartChecked(bool EnabledChecked)
{
  AutoStartEnabled = EnabledChecked;
  ApplyAutoStartChecks();
}

void TQtFormHost::SetUpdateOnNetworkChangeChecked(bool Checked)
{
  UpdateOnNetworkChange = Checked;
  if (UpdateOnNetworkChangeItem) UpdateOnNetworkChangeItem->setChecked(Checked);
}

void TQtFormHost::WatchNetworkChanges(bool Watch)
{
  if (!Watch && !this->Watch) return;
  if (!this->Watch) {
    this->Watch = std::make_unique<TNetworkWatch>([this] { Raise(&IFormEvents::SystemResumed); },
                                                  [this] { Raise(&IFormEvents::NetworkUp); });
  }
  this->Watch->SetWatching(Watch);
}

uint64_t TQtFormHost::MonotonicMSecs()
{
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void TQtFormHost::ApplyAutoStartChecks()
{
  if (!Enabled) return;
  Enabled->setChecked(AutoStartEnabled);
  Disabled->setChecked(!AutoStartEnabled);
}

// A box over the shown window stays above it; with the window hidden it stands alone.
QWidget* TQtFormHost::BoxOwner() const { return Visible() ? Window.get() : nullptr; }

TModalResult TQtFormHost::Confirm(const std::string& Text, TConfirmKind Kind)
{
  const bool okCancel = Kind == TConfirmKind::OkCancel;
  const QString caption = QStringLiteral("Confirm");
  const std::unique_ptr<QMessageBox> owned =
      okCancel ? std::make_unique<QMessageBox>(QMessageBox::Question, caption, WithQtLineEnds(Text),
                                               QMessageBox::Ok | QMessageBox::Cancel, BoxOwner())
               : std::make_unique<TChoiceBox>(QMessageBox::Question, caption, WithQtLineEnds(Text),
                                              QMessageBox::Yes | QMessageBox::No, BoxOwner());
  QMessageBox& box = *owned;
  box.setWindowIcon(ApplicationIcon());
  if (okCancel) {
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
  } else {
    box.setDefaultButton(QMessageBox::Yes);
    // No close button where the window manager honours it; the box ignores a close anyway.
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  }
  // The session's end leaves the box's loop with no button clicked: None.
  box.exec();
  switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok: return TModalResult::Ok;
    case QMessageBox::Cancel: return TModalResult::Cancel;
    case QMessageBox::Yes: return TModalResult::Yes;
    case QMessageBox::No: return TModalResult::No;
    default: return TModalResult::None;
  }
}

void TQtFormHost::ShowError(const std::string& Text)
{
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle), WithQtLineEnds(Text), QMessageBox::Ok,
                  BoxOwner());
  box.setWindowIcon(ApplicationIcon());
  box.exec();
}

void TQtFormHost::Terminate()
{
  Terminated = true;
  // exit, not quit: Qt 6's quit would send our window a close request first.
  QCoreApplication::exit(0);
}

void TQtFormHost::StartWorker(std::function<void()> Work) { StartDetachedWorker(std::move(Work)); }

TTimeStamp TQtFormHost::Now() { return NowAsTimeStamp(); }

std::string TQtFormHost::ExecutablePath() const { return std::filesystem::read_symlink("/proc/self/exe").string(); }

}  // namespace platform

#include "platform/qt/QtFormHost.h"

#include <filesystem>
#include <thread>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QSystemTrayIcon>

#include "app/MainUnit.h"
#include "platform/ErrorHandler.h"
#include "platform/qt/QtMainLoop.h"
#include "platform/qt/SessionEnd.h"
#include "platform/qt/SettingsWindow.h"
#include "support/ExecutablePath.h"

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

}  // namespace

QIcon ApplicationIcon()
{
  QIcon icon;
  for (const int size : {16, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icons/tavikdns-%1.png").arg(size), QSize(size, size));
  return icon;
}

TQtFormHost::TQtFormHost()
    : TrayIcon(std::make_unique<QSystemTrayIcon>(ApplicationIcon())),
      FormTimer(std::make_unique<TQtTimer>([this] { Call(&TMainForm::TimerTimer); })),
      MainPoster(std::make_shared<TQtPoster>([this](const std::function<void()>& Call) { CallGuarded(*this, Call); }))
{
  // Where the desktop would put a new window of this size.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    Controls.Position = screen->availableGeometry().center() - QPoint(kSettingsClientWidth / 2, kSettingsClientHeight / 2);

  Hint = kApplicationTitle;
  TrayIcon->setToolTip(ToQt(Hint));
  QObject::connect(TrayIcon.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason Reason) {
    if (Reason == QSystemTrayIcon::DoubleClick || Reason == QSystemTrayIcon::MiddleClick)
      Call(&TMainForm::TrayIconDblClick);
  });
  // Set up front, so a StatusNotifier host can export the menu as its own.
  TrayIcon->setContextMenu(&Menu());
  TrayIcon->show();

  SessionWatcher = std::make_unique<TSessionEndWatcher>([this] { EndSession(); });
#ifndef QT_NO_SESSIONMANAGER
  QObject::connect(qApp, &QGuiApplication::commitDataRequest, [this](QSessionManager&) { EndSession(); });
#endif
}

TQtFormHost::~TQtFormHost()
{
  MainPoster->Close();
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
  QMenu* startWithWindows = PopupMenu->addMenu(QStringLiteral("Start with &Windows"));
  auto* group = new QActionGroup(startWithWindows);
  group->setExclusive(true);
  Enabled = startWithWindows->addAction(QStringLiteral("&Enabled"));
  Disabled = startWithWindows->addAction(QStringLiteral("&Disabled"));
  for (QAction* item : {Enabled, Disabled}) {
    item->setCheckable(true);
    group->addAction(item);
  }
  ApplyAutoStartChecks();
  QAction* forceUpdate = PopupMenu->addAction(QStringLiteral("&Force update"));
  PopupMenu->addSeparator();
  QAction* quit = PopupMenu->addAction(QStringLiteral("&Quit"));

  QObject::connect(settings, &QAction::triggered, [this] { Call(&TMainForm::SettingsClick); });
  // Clicking does not move the check mark; the handler sets it.
  QObject::connect(Enabled, &QAction::triggered, [this] {
    ApplyAutoStartChecks();
    Call(&TMainForm::EnabledClick);
  });
  QObject::connect(Disabled, &QAction::triggered, [this] {
    ApplyAutoStartChecks();
    Call(&TMainForm::DisabledClick);
  });
  QObject::connect(forceUpdate, &QAction::triggered, [this] { Call(&TMainForm::ForceupdateClick); });
  QObject::connect(quit, &QAction::triggered, [this] { Call(&TMainForm::QuitClick); });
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
  Window->OnCloseRequest = [this] { Call(&TMainForm::Close); };
  QObject::connect(Window->SaveBtn, &QPushButton::clicked, [this] { Call(&TMainForm::SaveBtnClick); });
  QObject::connect(Window->CancelBtn, &QPushButton::clicked, [this] { Call(&TMainForm::CancelBtnClick); });
  return *Window;
}

void TQtFormHost::Call(void (TMainForm::*Handler)())
{
  if (!Form) return;
  CallGuarded(*this, [this, Handler] { (Form->*Handler)(); });
}

void TQtFormHost::EndSession()
{
  if (Ending || !Form) return;
  Ending = true;
  CallGuarded(*this, [this] { Form->WMQueryEndSession(); });
  CallGuarded(*this, [this] { Form->WMEndSession(true); });
  Terminate();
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
  if (Form) CallGuarded(*this, [this] { Form->FormShow(); });
  TSettingsWindow& window = SettingsWindow();
  window.show();
  window.raise();
  window.activateWindow();
}

void TQtFormHost::Hide()
{
  if (Form) CallGuarded(*this, [this] { Form->FormHide(); });
  if (Window) Window->hide();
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
  TrayIcon->showMessage(WithQtLineEnds(Title), WithQtLineEnds(Text), BalloonIcon(Kind), kBalloonMSecs);
}

void TQtFormHost::SetAutoStartChecked(bool EnabledChecked)
{
  AutoStartEnabled = EnabledChecked;
  ApplyAutoStartChecks();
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
  QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), WithQtLineEnds(Text),
                  okCancel ? (QMessageBox::Ok | QMessageBox::Cancel) : (QMessageBox::Yes | QMessageBox::No),
                  BoxOwner());
  box.setWindowIcon(ApplicationIcon());
  if (okCancel) {
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
  } else {
    box.setDefaultButton(QMessageBox::Yes);
  }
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

void TQtFormHost::StartWorker(std::function<void()> Work) { std::thread(std::move(Work)).detach(); }

TTimeStamp TQtFormHost::Now() { return NowAsTimeStamp(); }

std::string TQtFormHost::ExecutablePath() const { return ExecutablePathAtStart(); }

}  // namespace platform

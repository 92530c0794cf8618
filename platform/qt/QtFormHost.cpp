#include "platform/qt/QtFormHost.h"

#include <algorithm>
#include <utility>
#include <chrono>
#include <filesystem>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include "platform/ErrorHandler.h"
#include "platform/FormDesign.h"
#include "platform/qt/AddressWatch.h"
#include "platform/qt/DesktopNotification.h"
#include "platform/qt/NetworkWatch.h"
#include "platform/qt/QtMainLoop.h"
#include "platform/qt/SessionEnd.h"
#include "platform/qt/SettingsWindow.h"
#include "platform/qt/StartupNotification.h"
#include "platform/qt/StatusNotifierItem.h"
#include "platform/qt/TrayWatcher.h"
#include "support/ExecutablePath.h"

namespace platform {

namespace {

// How long a window may take to get the focus before its taskbar entry asks for attention instead.
constexpr int kActivationGraceMSecs = 1000;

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

namespace {
QIcon IconSet(const QString& Name)
{
  QIcon icon;
  for (const int size : {16, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icons/%1-%2.png").arg(Name).arg(size), QSize(size, size));
  return icon;
}
}  // namespace

QIcon ApplicationIcon() { return IconSet(QStringLiteral("tavikdns")); }

QIcon WarningIcon() { return IconSet(QStringLiteral("tavikdns-warning")); }

TQtFormHost::TQtFormHost()
    : TrayIcon_(std::make_unique<QSystemTrayIcon>(ApplicationIcon())),
      FormTimer_(std::make_unique<TQtTimer>([this] { Raise(&IFormEvents::TimerTimer); })),
      NetworkUpdateTimer_(std::make_unique<TQtTimer>([this] { Raise(&IFormEvents::NetworkTimerTimer); })),
      MainPoster_(std::make_shared<TQtPoster>([this](const std::function<void()>& Call) { CallGuarded(*this, Call); }))
{
  // Where the desktop would put a new window of this size.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    Controls_.Position =
        screen->availableGeometry().center() - QPoint(kSettingsClientWidth / 2, kSettingsClientHeight / 2);

  Hint_ = kApplicationTitle;
  TrayIcon_->setToolTip(ToQt(Hint_));
  QObject::connect(TrayIcon_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason Reason) {
    if (OpensSettings(Reason, XEmbedTray())) Raise(&IFormEvents::TrayIconDblClick);
  });
  // Set up front, so a StatusNotifier host can export the menu as its own.
  TrayIcon_->setContextMenu(&Menu());
  TrayIcon_->show();
  TrayWatcher_ = std::make_unique<TTrayWatcher>([this] {
    PlaceTrayIcon();
    OfferWindowMenu();
    Raise(&IFormEvents::TrayAvailabilityChange);
  });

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

void TQtFormHost::PlaceTrayIcon()
{
  const bool own = TrayWatcher_ && TrayWatcher_->OwnItem();
  TrayIcon_->setVisible(TrayShown_ && !own);
  if (own && !OwnItem_) {
    OwnItem_ = std::make_unique<TStatusNotifierItem>(Warning_ ? WarningIcon() : ApplicationIcon(),
                                                     WithQtLineEnds(Hint_), [this](TMenuClick Click) { Raise(Click); });
    OwnItem_->SetChecks(Checks_);
  }
  if (OwnItem_) OwnItem_->SetShown(TrayShown_ && own);
}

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
      Raise(click);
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

TSettingsWindow& TQtFormHost::SettingsWindow()
{
  if (Window_) return *Window_;
  Window_ = std::make_unique<TSettingsWindow>();
  // Per window, not application-wide: every size of the icon decoded at start costs over a megabyte.
  Window_->setWindowIcon(ApplicationIcon());
  Window_->move(Controls_.Position);
  Window_->IntervalComboBox->addItems(Controls_.Items);
  SetSettingsView(Controls_.View);
  Controls_.View = {};
  Window_->OnCloseRequest = [this] { Raise(&IFormEvents::Close); };
  for (const TControlDesign& design : kSettingsControls) {
    if (!design.Click) continue;
    auto* button = qobject_cast<QAbstractButton*>(Window_->Control(design.Role));
    QObject::connect(button, &QAbstractButton::clicked, [this, click = design.Click] { Raise(click); });
  }
  Window_->OnRestore = [this] { Raise(&IFormEvents::FormRestore); };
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
  return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void TQtFormHost::Show()
{
  if (!Visible()) Dispatch_.BeforeShow();
  TSettingsWindow& window = SettingsWindow();
  // The latest second start's launcher token, used once: Wayland's goes to Qt's xdg-activation support.
  const std::string token = std::exchange(ActivationToken_, {});
  const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
  if (!token.empty() && wayland) qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token));
  window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  window.show();
  window.raise();
  window.activateWindow();
  if (!token.empty() && !wayland) ActivateForStartupId(window, token);
  // Where the desktop refuses to hand over the focus, the taskbar entry at least asks for attention.
  QTimer::singleShot(kActivationGraceMSecs, Window_.get(), [this] {
    if (Window_ && Window_->isVisible() && !Window_->isActiveWindow()) QApplication::alert(Window_.get());
  });
}

void TQtFormHost::Hide()
{
  if (Visible()) Dispatch_.BeforeHide();
  if (Window_) Window_->hide();
}

void TQtFormHost::Minimize()
{
  if (!Visible()) Dispatch_.BeforeShow();
  SettingsWindow().showMinimized();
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

void TQtFormHost::SetTrayVisible(bool Visible)
{
  TrayShown_ = Visible;
  PlaceTrayIcon();
}

void TQtFormHost::SetTrayHint(const std::string& Hint)
{
  if (Hint == Hint_) return;
  Hint_ = Hint;
  TrayIcon_->setToolTip(WithQtLineEnds(Hint));
  if (OwnItem_) OwnItem_->SetToolTip(WithQtLineEnds(Hint));
}

std::string TQtFormHost::TrayHint() const { return Hint_; }

void TQtFormHost::ShowBalloon(const std::string& Title, const std::string& Text, TBalloonFlags Kind)
{
  if (!TrayShown_) return;
  ++BalloonCount_;
  LastBalloonKind_ = BalloonIcon(Kind);
  // The notification service keeps the notice in its history, and the icon keeps its looks.
  if (DesktopNotificationsAvailable()) {
    SendDesktopNotification(WithQtLineEnds(Title), WithQtLineEnds(Text), Kind);
  } else {
    TrayIcon_->showMessage(WithQtLineEnds(Title), WithQtLineEnds(Text), BalloonIcon(Kind), kBalloonMSecs);
  }
}

void TQtFormHost::SetTrayWarning(bool Warning)
{
  if (Warning == Warning_) return;
  Warning_ = Warning;
  TrayIcon_->setIcon(Warning ? WarningIcon() : ApplicationIcon());
  if (OwnItem_) OwnItem_->SetIcon(Warning ? WarningIcon() : ApplicationIcon());
}

bool TQtFormHost::TrayAvailable() const { return TrayWatcher_->Available(); }

void TQtFormHost::AssumeTray(bool Available) { TrayWatcher_->Assume(Available); }

void TQtFormHost::Notify(const std::string& Title, const std::string& Text, TBalloonFlags Kind)
{
  SendDesktopNotification(WithQtLineEnds(Title), WithQtLineEnds(Text), Kind);
}

void TQtFormHost::SetMenuChecked(TMenuRole Role, bool Checked)
{
  Checks_.Set(Role, Checked);
  ApplyMenuChecks();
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

// A box over the shown window stays above it; with the window hidden it stands alone.
QWidget* TQtFormHost::BoxOwner() const { return Visible() ? Window_.get() : nullptr; }

TModalResult TQtFormHost::Confirm(const std::string& Text, TConfirmKind Kind)
{
  const TOpenBox open(Dispatch_);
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
  const TOpenBox open(Dispatch_);
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle), WithQtLineEnds(Text), QMessageBox::Ok,
                  BoxOwner());
  box.setWindowIcon(ApplicationIcon());
  box.exec();
}

void TQtFormHost::Terminate()
{
  Terminated_ = true;
  // exit, not quit: Qt 6's quit would send our window a close request first.
  QCoreApplication::exit(0);
}

void TQtFormHost::StartWorker(std::function<void()> Work) { StartDetachedWorker(std::move(Work)); }

TTimeStamp TQtFormHost::Now() { return NowAsTimeStamp(); }

std::string TQtFormHost::ExecutablePath() const { return ExecutablePathAtStart(); }

bool TQtFormHost::OpenDocument(const std::string& Path)
{
  // The desktop's URL handler picks the viewer, as a file manager would.
  return QDesktopServices::openUrl(QUrl::fromLocalFile(ToQt(Path)));
}

}  // namespace platform

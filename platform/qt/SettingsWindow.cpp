// The settings window on Qt: its controls built from the shared design, their layout, keys and accessible names.
#include "platform/qt/SettingsWindow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextLayout>
#include <QTimer>
#include <QValidator>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "platform/AppTitle.h"
#include "platform/SingleLineText.h"

namespace {

// A single-line field: a pasted text keeps its first line, and no control character gets in.
class TSingleLineValidator final : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& Input, int& Pos) const override
  {
    std::u16string text = Input.toStdU16String();
    size_t caret = static_cast<size_t>(Pos);
    KeepSingleLine(text, caret);
    if (text.size() != static_cast<size_t>(Input.size())) {
      Input = QString::fromStdU16String(text);
      Pos = static_cast<int>(caret);
    }
    return Acceptable;
  }
};

// The interval list named for what it sets, its chosen item as its value; on Linux Qt names
// a list by its current item and leaves the rest to a label the design does not have.
class TIntervalAccessible final : public QAccessibleWidget {
 public:
  explicit TIntervalAccessible(QComboBox* List) : QAccessibleWidget(List, QAccessible::ComboBox) {}
  QString text(QAccessible::Text Kind) const override
  {
    auto* list = static_cast<QComboBox*>(widget());
    if (Kind == QAccessible::Name) return list->accessibleName();
    if (Kind == QAccessible::Value) return list->currentText();
    return QAccessibleWidget::text(Kind);
  }
};

// A screen reader meets the window as a dialog named by its title, not as a bare filler.
QAccessibleInterface* SettingsWindowAccessible(const QString& /*Class*/, QObject* Object)
{
  if (auto* window = dynamic_cast<TSettingsWindow*>(Object))
    return new QAccessibleWidget(window, QAccessible::Dialog, window->windowTitle());
  // The window's one list, whenever it is first asked about.
  auto* list = qobject_cast<QComboBox*>(Object);
  if (list && dynamic_cast<TSettingsWindow*>(list->parentWidget())) return new TIntervalAccessible(list);
  return nullptr;
}

// The design's spacing at 96 DPI: 8 to the edges, 6 between controls.
constexpr int kMargin = 8;
constexpr int kSpacing = 6;
constexpr QSize kButtonSize(75, 25);
constexpr int kFieldWidth = 222;
// Between the interval row and the buttons the design leaves 18.
constexpr int kButtonGap = 18;

// The status line: plain text in the lines given, each wrapped at its spaces and a word wider than the
// window broken where it must; it takes the width the controls give and never widens the window.
class TStatusLine final : public QLabel {
 public:
  explicit TStatusLine(QWidget* Parent) : QLabel(Parent)
  {
    setTextFormat(Qt::PlainText);
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // QLabel keeps the policy's height-for-width only while it wraps.
    setWordWrap(true);
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int Width) const override
  {
    std::vector<std::unique_ptr<QTextLayout>> lines;
    return static_cast<int>(std::ceil(LayOut(Width, lines)));
  }
  QSize sizeHint() const override { return {0, heightForWidth(kSettingsClientWidth - 2 * kMargin)}; }
  QSize minimumSizeHint() const override { return {0, fontMetrics().lineSpacing()}; }

 protected:
  void paintEvent(QPaintEvent* /*Event*/) override
  {
    std::vector<std::unique_ptr<QTextLayout>> lines;
    LayOut(width(), lines);
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    for (const auto& line : lines) line->draw(&painter, QPointF(0, 0));
  }

 private:
  // Each given line laid out in Width below the one before; the height they take.
  qreal LayOut(int Width, std::vector<std::unique_ptr<QTextLayout>>& Lines) const
  {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(layoutDirection());
    qreal top = 0;
    for (const QString& given : text().split(QLatin1Char('\n'))) {
      Lines.push_back(std::make_unique<QTextLayout>(given, font()));
      QTextLayout& layout = *Lines.back();
      layout.setTextOption(option);
      layout.beginLayout();
      for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
        row.setLeadingIncluded(true);
        row.setLineWidth(Width);
        row.setPosition(QPointF(0, top));
        top += row.height();
      }
      layout.endLayout();
    }
    return top;
  }
};

}  // namespace

TSettingsWindow::TSettingsWindow()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint)
{
  // Before the title: setting it makes the window's interface, which is then kept.
  static const bool factory = (QAccessible::installFactory(SettingsWindowAccessible), true);
  (void)factory;
  setWindowTitle(QString::fromUtf8(kApplicationTitle));
  // No font of our own: the desktop's, whatever it is; the layouts make room for what its texts measure.

  setAccessibleName(windowTitle());
  // Created in tab order, so focus follows the same chain.
  QWidget* previous = nullptr;
  for (const platform::TControlDesign& design : platform::kSettingsControls) {
    QWidget* control = MakeControl(design);
    control->setAccessibleName(QString::fromUtf8(design.AccessibleName));
    // Enter and Esc keep their meaning on every control, whatever the style lets a control do with them.
    if (!design.Click) control->installEventFilter(this);
    if (previous) setTabOrder(previous, control);
    previous = control;
  }

  auto* choices = new QHBoxLayout;
  choices->setSpacing(kSpacing);
  choices->addWidget(IntervalComboBox, 1);
  choices->addWidget(NotificationCheckBox);

  // A push button with a menu: the style gives its arrow room inside the border, as on the other buttons.
  MenuButton = new QPushButton(QStringLiteral("&Menu"), this);
  // Sized as Cancel is: a style may leave such a button room for the default frame.
  MenuButton->setAutoDefault(true);
  MenuButton->setMinimumSize(kButtonSize);
  MenuButton->hide();
  MenuButton->setFocusPolicy(Qt::NoFocus);
  // After the designed chain, so the designed order stays as it is.
  setTabOrder(previous, MenuButton);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(kSpacing);
  buttons->addWidget(MenuButton);
  buttons->addStretch(1);
  buttons->addWidget(CancelBtn);
  buttons->addWidget(SaveBtn);

  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  rows->setSpacing(kSpacing);
  rows->addWidget(DomainTextEdit);
  rows->addWidget(TokenTextEdit);
  rows->addLayout(choices);
  // Height beyond what the controls need goes here, so the buttons keep to the bottom edge.
  rows->addItem(new QSpacerItem(0, kButtonGap - 2 * kSpacing, QSizePolicy::Minimum, QSizePolicy::Expanding));
  rows->addLayout(buttons);
  FitToContents();
}

QWidget* TSettingsWindow::MakeControl(const platform::TControlDesign& Design)
{
  using platform::TControlRole;
  switch (Design.Role) {
    case TControlRole::Save:
    case TControlRole::Cancel: {
      auto* button = new QPushButton(QString::fromUtf8(Design.Caption), this);
      button->setDefault(Design.Default);
      button->setAutoDefault(true);
      button->setMinimumSize(kButtonSize);
      (Design.Role == TControlRole::Save ? SaveBtn : CancelBtn) = button;
      return button;
    }
    case TControlRole::Domain:
    case TControlRole::Token: {
      auto* edit = new QLineEdit(this);
      edit->setPlaceholderText(QString::fromUtf8(Design.Hint));
      if (Design.Masked) edit->setEchoMode(QLineEdit::Password);
      edit->setValidator(new TSingleLineValidator(edit));
      // The edits span the designed width at least, so the window is never narrower than designed.
      edit->setMinimumWidth(kFieldWidth);
      (Design.Role == TControlRole::Domain ? DomainTextEdit : TokenTextEdit) = edit;
      return edit;
    }
    case TControlRole::Notification:
      NotificationCheckBox = new QCheckBox(QString::fromUtf8(Design.Caption), this);
      // Caption on the left, box on the right.
      NotificationCheckBox->setLayoutDirection(Qt::RightToLeft);
      return NotificationCheckBox;
    case TControlRole::Interval:
      IntervalComboBox = new QComboBox(this);
      IntervalComboBox->setEditable(false);
      IntervalComboBox->setPlaceholderText(QString::fromUtf8(Design.Hint));
      IntervalComboBox->setCurrentIndex(-1);
      // Wide enough for its hint and every item it will hold.
      IntervalComboBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
      return IntervalComboBox;
  }
  return nullptr;
}

QWidget* TSettingsWindow::Control(platform::TControlRole Role) const
{
  using platform::TControlRole;
  switch (Role) {
    case TControlRole::Save: return SaveBtn;
    case TControlRole::Domain: return DomainTextEdit;
    case TControlRole::Token: return TokenTextEdit;
    case TControlRole::Notification: return NotificationCheckBox;
    case TControlRole::Interval: return IntervalComboBox;
    case TControlRole::Cancel: return CancelBtn;
  }
  return nullptr;
}

void TSettingsWindow::FitToContents()
{
  // What the texts ask for, never less than the design; not resizable, as designed.
  layout()->activate();
  QSize size = layout()->totalSizeHint().expandedTo(QSize(kSettingsClientWidth, kSettingsClientHeight));
  // The status line takes the width the controls give and as many lines as it then needs.
  if (layout()->hasHeightForWidth())
    size.setHeight(std::max(kSettingsClientHeight, layout()->totalHeightForWidth(size.width())));
  setFixedSize(size);
}

void TSettingsWindow::SetStatusText(const QString& Text)
{
  // There only while it has a text: no empty line, not even to a screen reader.
  if (Text.isEmpty()) {
    if (!StatusLine) return;
    delete std::exchange(StatusLine, nullptr);
  } else {
    if (StatusLine && StatusLine->text() == Text) return;
    if (!StatusLine) {
      StatusLine = new TStatusLine(this);
      layout()->addWidget(StatusLine);
      StatusLine->show();
    }
    StatusLine->setText(Text);
  }
  // At once, not at the next layout pass: a shown window never shows the line cut.
  FitToContents();
}

bool TSettingsWindow::event(QEvent* Event)
{
  const bool handled = QWidget::event(Event);
  // A new font, style, DPI or item list changes what the contents need.
  if (Event->type() == QEvent::LayoutRequest) FitToContents();
  return handled;
}

void TSettingsWindow::changeEvent(QEvent* Event)
{
  QWidget::changeEvent(Event);
  // Wayland never tells a client it left the minimised state; being made active says so.
  if (Event->type() == QEvent::ActivationChange && isActiveWindow() && (windowState() & Qt::WindowMinimized)) {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    return;
  }
  if (Event->type() != QEvent::WindowStateChange || !OnRestore) return;
  const auto* change = static_cast<QWindowStateChangeEvent*>(Event);
  if ((change->oldState() & Qt::WindowMinimized) && !(windowState() & Qt::WindowMinimized)) OnRestore();
}

void TSettingsWindow::closeEvent(QCloseEvent* Event)
{
  // The form decides whether the program ends; the window never closes by itself.
  Event->ignore();
  if (OnCloseRequest) OnCloseRequest();
}

void TSettingsWindow::SetWindowMenu(QMenu* Menu)
{
  WindowMenu_ = Menu;
  MenuButton->setMenu(Menu);
  MenuButton->setVisible(Menu != nullptr);
  // Reached by Tab only while it shows.
  MenuButton->setFocusPolicy(Menu ? Qt::TabFocus : Qt::NoFocus);
}

void TSettingsWindow::contextMenuEvent(QContextMenuEvent* Event)
{
  if (!WindowMenu_) {
    QWidget::contextMenuEvent(Event);
    return;
  }
  WindowMenu_->popup(Event->globalPos());
}

void TSettingsWindow::AfterFirstFrame(std::function<void()> Call)
{
  AfterFirstFrame_ = std::move(Call);
  if (QWindow* handle = windowHandle()) handle->installEventFilter(this);
}

bool TSettingsWindow::eventFilter(QObject* Watched, QEvent* Event)
{
  // The exposed window paints and hands its frame over before the event loop runs again.
  if (Watched == windowHandle() && Event->type() == QEvent::Expose && windowHandle()->isExposed() && AfterFirstFrame_) {
    QTimer::singleShot(0, this, std::exchange(AfterFirstFrame_, {}));
    return false;
  }
  if (Event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(Event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
      keyPressEvent(static_cast<QKeyEvent*>(Event));
      return true;
    }
  }
  return QWidget::eventFilter(Watched, Event);
}

void TSettingsWindow::keyPressEvent(QKeyEvent* Event)
{
  switch (Event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // A focused button takes Enter itself; anywhere else Enter saves.
      if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled()) {
        button->click();
      } else {
        static_cast<QPushButton*>(Control(platform::DefaultControl()))->click();
      }
      return;
    case Qt::Key_Escape:
      static_cast<QPushButton*>(Control(platform::CancelControl()))->click();
      return;
    default:
      QWidget::keyPressEvent(Event);
  }
}

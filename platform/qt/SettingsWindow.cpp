#include "platform/qt/SettingsWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include "platform/AppTitle.h"

namespace {
QFont WindowFont()
{
  // Tahoma as designed; else a sans face of similar width, so the captions fit the fixed layout.
  for (const char* family : {"Tahoma", "Liberation Sans", "Arimo", "Arial", "Nimbus Sans", "Helvetica"}) {
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(11);
    // fontconfig names the face with its foundry, as in "Nimbus Sans [urw]".
    if (QFontInfo(font).family().section(QStringLiteral(" ["), 0, 0) == font.family()) return font;
  }
  QFont fallback;
  fallback.setPixelSize(11);
  return fallback;
}
}  // namespace

TSettingsWindow::TSettingsWindow()
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
  setWindowTitle(QString::fromUtf8(kApplicationTitle));
  setFont(WindowFont());
  setFixedSize(kSettingsClientWidth, kSettingsClientHeight);

  // Created in tab order, so focus follows the same chain.
  SaveBtn = new QPushButton(QStringLiteral("&Save"), this);
  SaveBtn->setGeometry(155, 101, 75, 25);
  SaveBtn->setDefault(true);
  SaveBtn->setAutoDefault(true);

  DomainTextEdit = new QLineEdit(this);
  DomainTextEdit->setGeometry(8, 8, 222, 21);
  DomainTextEdit->setPlaceholderText(QStringLiteral("Domain"));

  TokenTextEdit = new QLineEdit(this);
  TokenTextEdit->setGeometry(8, 35, 222, 21);
  TokenTextEdit->setPlaceholderText(QStringLiteral("Token"));
  TokenTextEdit->setEchoMode(QLineEdit::Password);

  NotificationCheckBox = new QCheckBox(QStringLiteral("Update notification"), this);
  NotificationCheckBox->setGeometry(117, 64, 113, 17);
  // Caption on the left, box on the right.
  NotificationCheckBox->setLayoutDirection(Qt::RightToLeft);

  IntervalComboBox = new QComboBox(this);
  IntervalComboBox->setGeometry(8, 62, 103, 21);
  IntervalComboBox->setEditable(false);
  IntervalComboBox->setPlaceholderText(QStringLiteral("Update interval"));
  IntervalComboBox->setCurrentIndex(-1);

  CancelBtn = new QPushButton(QStringLiteral("&Cancel"), this);
  CancelBtn->setGeometry(74, 101, 75, 25);
  CancelBtn->setAutoDefault(true);

  setTabOrder(SaveBtn, DomainTextEdit);
  setTabOrder(DomainTextEdit, TokenTextEdit);
  setTabOrder(TokenTextEdit, NotificationCheckBox);
  setTabOrder(NotificationCheckBox, IntervalComboBox);
  setTabOrder(IntervalComboBox, CancelBtn);
}

void TSettingsWindow::closeEvent(QCloseEvent* Event)
{
  // The form decides whether the program ends; the window never closes by itself.
  Event->ignore();
  if (OnCloseRequest) OnCloseRequest();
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
        SaveBtn->click();
      }
      return;
    case Qt::Key_Escape:
      CancelBtn->click();
      return;
    default:
      QWidget::keyPressEvent(Event);
  }
}

#pragma once
// The settings window on Qt, built from the shared design.
#include <functional>

#include <QWidget>

#include "platform/FormDesign.h"

// The window grows beyond the designed client size when its texts need more.
using platform::kSettingsClientHeight;
using platform::kSettingsClientWidth;

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

// The settings window's widgets and keyboard rules; what the events do is the host's call.
class TSettingsWindow : public QWidget {
 public:
  TSettingsWindow();

  // The widget that plays Role.
  QWidget* Control(platform::TControlRole Role) const;

  QLineEdit* DomainTextEdit = nullptr;
  QLineEdit* TokenTextEdit = nullptr;
  QComboBox* IntervalComboBox = nullptr;
  QCheckBox* NotificationCheckBox = nullptr;
  QPushButton* SaveBtn = nullptr;
  QPushButton* CancelBtn = nullptr;
  // Without a tray the window offers the tray menu's commands: this button, and a right click.
  QPushButton* MenuButton = nullptr;
  void SetWindowMenu(QMenu* Menu);
  // The status line below the buttons: plain text, lines broken at "\n"; none while the text is empty.
  QLabel* StatusLine = nullptr;
  void SetStatusText(const QString& Text);

  std::function<void()> OnCloseRequest;
  // The window came back from the taskbar.
  std::function<void()> OnRestore;
  // Runs Call once the window, shown now, has drawn its first frame.
  void AfterFirstFrame(std::function<void()> Call);

 protected:
  void changeEvent(QEvent* Event) override;
  bool event(QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  void contextMenuEvent(QContextMenuEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  QWidget* MakeControl(const platform::TControlDesign& Design);
  void FitToContents();

  QMenu* WindowMenu_ = nullptr;
  std::function<void()> AfterFirstFrame_;
};

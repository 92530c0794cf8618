#pragma once
#include <functional>

#include <QWidget>

// The designed client size at 96 DPI; the window grows beyond it when its texts need more.
inline constexpr int kSettingsClientWidth = 238;
inline constexpr int kSettingsClientHeight = 134;

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

// The settings window's widgets and keyboard rules; what the events do is the host's call.
class TSettingsWindow : public QWidget {
 public:
  TSettingsWindow();

  QLineEdit* DomainTextEdit = nullptr;
  QLineEdit* TokenTextEdit = nullptr;
  QComboBox* IntervalComboBox = nullptr;
  QCheckBox* NotificationCheckBox = nullptr;
  QPushButton* SaveBtn = nullptr;
  QPushButton* CancelBtn = nullptr;

  std::function<void()> OnCloseRequest;
  // The window came back from the taskbar.
  std::function<void()> OnRestore;

 protected:
  void changeEvent(QEvent* Event) override;
  bool event(QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  void FitToContents();
};

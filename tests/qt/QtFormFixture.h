#pragma once
// The main window on the Qt backend, in process on the offscreen platform, started as
// the program starts it, with its settings, key and autostart entry in a temporary folder.
#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/MainUnit.h"
#include "platform/ErrorHandler.h"
#include "platform/qt/QtFormHost.h"
#include "platform/qt/SettingsWindow.h"
#include "support/SettingsVariables.h"
#include "support/TempDir.h"

// Whether the desktop has a tray host when the program starts; Watched leaves the answer to the desktop's bus.
enum class TTray { Present, Absent, Watched };

template <TTray Tray>
class TQtFormTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override { Stop(); }

  // The program's start and end, which a test may run again with another settings file.
  void Start()
  {
    setenv("XDG_CONFIG_HOME", (Dir_.Path() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (Dir_.Path() / "data").c_str(), 1);
    ResetSettingsVariables();
    Host_ = std::make_unique<platform::TQtFormHost>();
    if (Tray != TTray::Watched) Host_->AssumeTray(Tray == TTray::Present);
    TMainFormOptions options;
    options.SettingsPath = IniPath();
    options.AutoStartDir = Dir_.Path() / "autostart";
    options.Update = [this](const std::string&, const std::string&) {
      ++Updates_;
      return Outcome_;
    };
    Form_ = std::make_unique<TMainForm>(*Host_, options);
    Host_->Attach(Form_.get());
    platform::CallGuarded(*Host_, [this] { Form_->FormCreate(); });
    // Opens the settings only where no tray holds the icon.
    platform::CallGuarded(*Host_, [this] { Form_->ShowIfNoTray(); });
  }
  void Stop()
  {
    if (!Host_) return;
    Host_->Attach(nullptr);
    Form_.reset();
    Host_.reset();
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
  }

  std::filesystem::path IniPath() const { return Dir_.Path() / "TavikDNSUpdater.ini"; }
  TSettingsWindow& Window()
  {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* window = dynamic_cast<TSettingsWindow*>(w)) return *window;
    throw std::runtime_error("the settings window was never opened");
  }

  TTempDir Dir_;
  std::unique_ptr<platform::TQtFormHost> Host_;
  std::unique_ptr<TMainForm> Form_;
  std::atomic<int> Updates_{0};  // counted on the worker thread
  TUpdateResult Outcome_;  // what each update gives; a failure unless a test says otherwise
};

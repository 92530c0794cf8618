#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>

#include "app/MainUnit.h"
#include "platform/ErrorHandler.h"
#include "platform/qt/QtFormHost.h"
#include "support/CoreDumps.h"
#include "support/ExecutablePath.h"
#include "support/InstanceGuard.h"
#include "support/Locale.h"

namespace {

bool DisplayAvailable()
{
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

int ReportGuardFailure(int& Argc, char** Argv, uint32_t Code)
{
  const std::string message = "CreateMutex error: " + std::to_string(Code);
  std::fprintf(stderr, "%s\n", message.c_str());
  if (DisplayAvailable()) {
    QApplication app(Argc, Argv);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"),
                    QString::fromStdString(platform::ErrorBoxText(message)), QMessageBox::Ok);
    box.setWindowIcon(platform::ApplicationIcon());
    box.exec();
  }
  return 1;
}

// Ends the process without running static destructors: a detached update may
// still be inside the TLS library, and the end must not wait for it.
[[noreturn]] void EndProcess()
{
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv)
{
  // Taken before anything else: a package upgrade may replace the file while we run.
  ExecutablePathAtStart();
  DisableCoreDumps();
  const TInstanceGuard guard = AcquireInstanceGuard(kInstanceGuardName);
  if (guard.State == TGuardState::AlreadyRunning) return 0;
  if (guard.State == TGuardState::Failed) return ReportGuardFailure(argc, argv, guard.ErrorCode);

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("TavikDNSUpdater"));
  QApplication::setQuitOnLastWindowClosed(false);
  QGuiApplication::setDesktopFileName(QStringLiteral("TavikDNSUpdater"));
  // QApplication has run setlocale(LC_ALL, ""); the stamps follow the user's LC_TIME.
  SetCurrentLocaleFormats(ReadUserLocaleFormats());

  platform::TQtFormHost host;
  MainForm = new TMainForm(host);
  host.SetForm(MainForm);
  platform::CallGuarded(host, [] { MainForm->FormCreate(); });
  if (!host.TerminateRequested()) app.exec();

  // The end sequence: no outcome is applied from here on, the settings are written, the icon goes.
  host.Poster()->Close();
  platform::CallGuarded(host, [] { MainForm->FormDestroy(); });
  host.SetTrayVisible(false);
  EndProcess();
}

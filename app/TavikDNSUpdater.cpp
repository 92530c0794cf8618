// The program's start on Linux: the command line, the display check, one copy per session and the Qt main loop.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include "TavikVersion.h"

#include "app/CommandLine.h"
#include "app/MainUnit.h"
#include "app/ProgramEnd.h"
#include "app/SettingsFile.h"
#include "platform/ErrorHandler.h"
#include "platform/qt/QtFormHost.h"
#include "support/CoreDumps.h"
#include "support/ExecutablePath.h"
#include "support/InstanceChannel.h"
#include "support/InstanceGuard.h"
#include "support/Locale.h"
#include "support/LogUtil.h"
#include "support/RegistryAutoStart.h"
#include "support/TokenProtection.h"

namespace {

constexpr int kTrayGraceMSecs = 3000;
// How long a second start waits for the running copy to take its request.
constexpr std::chrono::milliseconds kRequestWait = std::chrono::seconds(5);

constexpr char kNoDisplay[] =
    "Tavik DNS Updater needs a graphical desktop session (no display found).\n"
    "Without a desktop, tavik-dns-update makes an update with the same settings.";
constexpr char kNotTaken[] =
    "Tavik DNS Updater runs already, but the running copy did not take the request. "
    "Wait a moment and try again, or end the other copy.";

bool SocketAnswers(const std::string& Path, bool Abstract)
{
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t offset = Abstract ? 1 : 0;
  if (Path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, Path.data(), Path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + Path.size() + (Abstract ? 0 : 1));
  const bool answers = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  close(fd);
  return answers;
}

// Whether a display server answers where the environment points; without one the toolkit would abort.
bool DisplayAvailable()
{
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  // A platform of its own (offscreen, vnc ...) needs no display server.
  if (chosen && *chosen && !std::strstr(chosen, "xcb") && !std::strstr(chosen, "wayland")) return true;
  if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string path = *wayland == '/' ? wayland : std::string(runtime ? runtime : "") + "/" + wayland;
    if (SocketAnswers(path, false)) return true;
  }
  const char* x11 = std::getenv("DISPLAY");
  if (!x11 || !*x11) return false;
  // A remote display (host:n) is left to the toolkit; a local one is the X server's socket.
  if (*x11 != ':') return true;
  const std::string number(x11 + 1, x11 + 1 + std::strspn(x11 + 1, "0123456789"));
  const std::string socket = "/tmp/.X11-unix/X" + number;
  return !number.empty() && (SocketAnswers(socket, true) || SocketAnswers(socket, false));
}

// --version and --help: the answer on standard output, nothing else touched.
int Answer(TCommand Command)
{
  std::string text = VersionText() + "\n";
  if (Command == TCommand::Help) {
    const std::filesystem::path settings = SettingsFilePath(ExecutablePathAtStart());
    text = HelpText({settings.string(), TokenKeyPath().string(),
                     (AutoStartFolder() / (std::string(kApplicationTitle) + ".desktop")).string(),
                     LogFilePath(settings).string()});
  }
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// What the launcher gave this start to bring a window forward: Wayland's token or X11's startup id.
std::string LauncherToken()
{
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
    if (const char* token = std::getenv(name); token && *token) return token;
  return {};
}

// A start beside a running copy: the copy opens its settings or updates; 0 once it has taken the request.
int HandToRunningCopy(TStartAction Action)
{
  const TInstanceRequest request{
      Action == TStartAction::ForceUpdate ? TInstanceRequestKind::ForceUpdate : TInstanceRequestKind::Show,
      LauncherToken()};
  if (SendInstanceRequestAndWait(kInstanceChannelName, request, kRequestWait)) return 0;
  std::fprintf(stderr, "%s\n", kNotTaken);
  return 1;
}

int ReportGuardFailure(int& Argc, char** Argv, const TInstanceGuard& Guard)
{
  const std::string message = "Cannot lock " + Guard.Path + ": " + std::strerror(static_cast<int>(Guard.ErrorCode));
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

}  // namespace

int main(int argc, char** argv)
{
  // Taken before anything else: a package upgrade may replace the file while we run.
  ExecutablePathAtStart();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const TCommandLine line = ParseCommandLine(args);
  if (line.Command == TCommand::Error) {
    std::fprintf(stderr, "%s\n", line.Error.c_str());
    return 2;
  }
  if (line.Command != TCommand::Run) return Answer(line.Command);
  const TStartAction action = line.Action;
  DisableCoreDumps();
  // Qt sees only the program's name: its own options (-platform, -style ...) are not ours to take.
  char fallbackName[] = "TavikDNSUpdater";
  char* qtArgv[] = {argc > 0 ? argv[0] : fallbackName, nullptr};
  int qtArgc = 1;

  if (!DisplayAvailable()) {
    std::fprintf(stderr, "%s\n", kNoDisplay);
    return 1;
  }

  const TInstanceGuard guard = AcquireInstanceGuard(kInstanceGuardName);
  // Taken or not, this start ends here.
  if (guard.State == TGuardState::AlreadyRunning) return HandToRunningCopy(action);
  if (guard.State == TGuardState::Failed) return ReportGuardFailure(qtArgc, qtArgv, guard);
  // Bound before anything slow, so an early second start's request waits in the queue.
  TInstanceChannel channel;
  channel.Open(kInstanceChannelName);
  SetLogFile(LogFilePath(SettingsFilePath(ExecutablePathAtStart())));

  QApplication app(qtArgc, qtArgv);
  // A tray host shows the application name as the item's title; the display name follows it.
  QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  QApplication::setApplicationVersion(QStringLiteral(TAVIK_VERSION));
  QApplication::setQuitOnLastWindowClosed(false);
  QGuiApplication::setDesktopFileName(QStringLiteral("org.tavikdns.TavikDNSUpdater"));
  // QApplication has run setlocale(LC_ALL, ""); the stamps follow the user's LC_TIME.
  SetCurrentLocaleFormats(ReadUserLocaleFormats());

  platform::TQtFormHost host;
  MainForm = new TMainForm(host);
  host.Attach(MainForm);
  platform::CallGuarded(host, [] { MainForm->FormCreate(); });
  // At login the panel may come up just after the program: its tray gets a moment before the window opens.
  QTimer::singleShot(host.TrayAvailable() ? 0 : kTrayGraceMSecs,
                     [&host] { platform::CallGuarded(host, [] { MainForm->ShowIfNoTray(); }); });
  // The start's own request runs once the loop does, as a second start's would.
  if (action != TStartAction::None) {
    QTimer::singleShot(0, [&host, action] {
      host.InstanceRequest({action == TStartAction::ForceUpdate ? TInstanceRequestKind::ForceUpdate
                                                                 : TInstanceRequestKind::Show,
                            {}});
    });
  }
  std::unique_ptr<QSocketNotifier> requests;
  if (channel.Descriptor() >= 0) {
    requests = std::make_unique<QSocketNotifier>(channel.Descriptor(), QSocketNotifier::Read);
    QObject::connect(requests.get(), &QSocketNotifier::activated, [&channel, &host] {
      for (const TInstanceRequest& request : channel.TakeRequests()) host.InstanceRequest(request);
    });
  }
  if (!host.TerminateRequested()) app.exec();
  FinishProgram(host, [&host] { host.EndProgram(); });
}

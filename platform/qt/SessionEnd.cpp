// The end of the desktop session on Linux: SIGTERM and SIGHUP through a pipe, and the application's quit request.
#include "platform/qt/SessionEnd.h"

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>

namespace {
int SignalPipe[2] = {-1, -1};

void OnSignal(int)
{
  const int savedErrno = errno;
  const char byte = 1;
  // A full pipe already holds a pending request; losing this byte is harmless.
  [[maybe_unused]] const ssize_t n = write(SignalPipe[1], &byte, 1);
  errno = savedErrno;
}
// Qt would close every window on a quit request first, and the settings window's close asks.
class TQuitFilter final : public QObject {
 public:
  explicit TQuitFilter(std::function<void()> OnQuit) : OnQuit_(std::move(OnQuit)) {}
  bool eventFilter(QObject* Watched, QEvent* Event) override
  {
    if (Watched != QCoreApplication::instance() || Event->type() != QEvent::Quit) return false;
    OnQuit_();
    return true;
  }

 private:
  std::function<void()> OnQuit_;
};
}  // namespace

TSessionEndWatcher::TSessionEndWatcher(std::function<void()> OnEnd) : OnEnd_(std::move(OnEnd))
{
  if (SignalPipe[0] < 0 && pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error("Cannot watch for the end of the session");
  Notifier_ = std::make_unique<QSocketNotifier>(SignalPipe[0], QSocketNotifier::Read);
  QObject::connect(Notifier_.get(), &QSocketNotifier::activated, [this] {
    char buffer[64];
    while (read(SignalPipe[0], buffer, sizeof buffer) > 0) {
    }
    if (OnEnd_) OnEnd_();
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  QuitFilter_ = std::make_unique<TQuitFilter>([this] {
    if (OnEnd_) OnEnd_();
  });
  QCoreApplication::instance()->installEventFilter(QuitFilter_.get());
}

// The handler stays: a second signal while the settings are written must not kill the process.
TSessionEndWatcher::~TSessionEndWatcher()
{
  Notifier_.reset();
  QuitFilter_.reset();
}

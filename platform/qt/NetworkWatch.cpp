// Resume and reconnect on Linux: login1's PrepareForSleep and NetworkManager's StateChanged on the system bus.
#include "platform/qt/NetworkWatch.h"

#include <utility>

#include <QDBusConnection>

namespace platform {

namespace {

constexpr char kLogin[] = "org.freedesktop.login1";
constexpr char kLoginPath[] = "/org/freedesktop/login1";
constexpr char kLoginManager[] = "org.freedesktop.login1.Manager";
constexpr char kNetwork[] = "org.freedesktop.NetworkManager";
constexpr char kNetworkPath[] = "/org/freedesktop/NetworkManager";
constexpr uint kConnectedGlobal = 70;  // NM_STATE_CONNECTED_GLOBAL, the highest state

}  // namespace

TNetworkWatch::TNetworkWatch(std::function<void()> OnResume, std::function<void()> OnNetworkUp)
    : OnResume_(std::move(OnResume)), OnNetworkUp_(std::move(OnNetworkUp))
{
}

TNetworkWatch::~TNetworkWatch() { SetWatching(false); }

void TNetworkWatch::SetWatching(bool Watch)
{
  if (Watch == Watching_) return;
  Watching_ = Watch;
  // Each watch starts without a last state, bus or not: a change seen before is no reconnect now.
  if (Watch) LastState_ = 0;
  // Not touched until the option is on: the bus connection is made here, the first time.
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return;
  if (Watch) {
    bus.connect(kLogin, kLoginPath, kLoginManager, QStringLiteral("PrepareForSleep"), this,
                SLOT(PrepareForSleep(bool)));
    bus.connect(kNetwork, kNetworkPath, kNetwork, QStringLiteral("StateChanged"), this, SLOT(StateChanged(uint)));
  } else {
    bus.disconnect(kLogin, kLoginPath, kLoginManager, QStringLiteral("PrepareForSleep"), this,
                   SLOT(PrepareForSleep(bool)));
    bus.disconnect(kNetwork, kNetworkPath, kNetwork, QStringLiteral("StateChanged"), this, SLOT(StateChanged(uint)));
  }
}

void TNetworkWatch::PrepareForSleep(bool Starting)
{
  if (!Starting && Watching_ && OnResume_) OnResume_();
}

void TNetworkWatch::StateChanged(uint State)
{
  const uint previous = LastState_;
  LastState_ = State;
  // The signal comes with each change, so an unknown earlier state was a lower one.
  if (State == kConnectedGlobal && previous != kConnectedGlobal && Watching_ && OnNetworkUp_) OnNetworkUp_();
}

}  // namespace platform

#pragma once
// Resume and reconnect events from the system bus.
#include <cstdint>
#include <functional>

#include <QObject>

namespace platform {

// Resume from sleep (logind's PrepareForSleep(false)) and the network coming
// back (NetworkManager's StateChanged to connected-global), on the system bus.
// Connects only when started; a missing bus or service only means no events.
class TNetworkWatch final : public QObject {
  Q_OBJECT

 public:
  TNetworkWatch(std::function<void()> OnResume, std::function<void()> OnNetworkUp);
  ~TNetworkWatch() override;
  void SetWatching(bool Watch);

 private Q_SLOTS:
  void PrepareForSleep(bool Starting);
  void StateChanged(uint State);

 private:
  std::function<void()> OnResume_;
  std::function<void()> OnNetworkUp_;
  bool Watching_ = false;
  uint LastState_ = 0;  // 0: unknown
};

}  // namespace platform

#pragma once
// The kernel's IPv6 address events, reduced to a change of the address the program publishes.
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace platform {

class TAddressWatch {
 public:
  explicit TAddressWatch(std::function<void()> OnChange);
  ~TAddressWatch();
  TAddressWatch(const TAddressWatch&) = delete;
  TAddressWatch& operator=(const TAddressWatch&) = delete;
  // Opens the kernel's address channel while on; OnChange runs on the main thread for each new address.
  void SetWatching(bool Watch);

 private:
  void Read();

  std::function<void()> OnChange_;
  int Fd_ = -1;
  std::unique_ptr<QSocketNotifier> Notifier_;
  std::optional<std::string> Last_;
};

}  // namespace platform

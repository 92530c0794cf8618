#include "support/LogUtil.h"

#include <atomic>
#include <mutex>

namespace {
std::atomic<bool> SinkSet{false};
std::mutex SinkLock;
std::function<void(std::string_view)>& Sink()
{
  static std::function<void(std::string_view)> sink;
  return sink;
}
}  // namespace

void Log(std::string_view Line) noexcept
{
  if (!SinkSet.load(std::memory_order_acquire)) return;
  std::lock_guard lock(SinkLock);
  try {
    if (Sink()) Sink()(Line);
  } catch (...) {
    // A test sink that throws must not break the caller.
  }
}

void SetLogSinkForTests(std::function<void(std::string_view)> NewSink)
{
  std::lock_guard lock(SinkLock);
  SinkSet.store(static_cast<bool>(NewSink), std::memory_order_release);
  Sink() = std::move(NewSink);
}

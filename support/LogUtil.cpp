#include "support/LogUtil.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace {
using TSink = std::function<void(std::string_view)>;
std::atomic<bool> HaveSink{false};
std::mutex SinkLock;
std::shared_ptr<const TSink>& CurrentSink()
{
  static std::shared_ptr<const TSink> sink;
  return sink;
}
}  // namespace

void Log(std::string_view Line) noexcept
{
  if (!HaveSink.load(std::memory_order_acquire)) return;
  std::shared_ptr<const TSink> sink;
  {
    std::lock_guard lock(SinkLock);
    sink = CurrentSink();
  }
  if (!sink) return;
  try {
    (*sink)(Line);
  } catch (...) {
  }
}

void SetLogSinkForTests(std::function<void(std::string_view)> Sink)
{
  std::lock_guard lock(SinkLock);
  CurrentSink() = Sink ? std::make_shared<const TSink>(std::move(Sink)) : nullptr;
  HaveSink.store(CurrentSink() != nullptr, std::memory_order_release);
}

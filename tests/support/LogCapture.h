/*
 * Installs a log sink for the object's lifetime and copies each line under a mutex, so reading and
 * clearing can go on while other threads log.
 */
#pragma once
// Collects the lines passed to Log while it lives.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/LogUtil.h"

class TLogCapture {
 public:
  TLogCapture()
  {
    SetLogSinkForTests([this](std::string_view Line) {
      std::lock_guard lock(Lock_);
      Lines_.emplace_back(Line);
    });
  }
  ~TLogCapture() { SetLogSinkForTests(nullptr); }
  // The sink holds this object's address, so a copy would receive nothing.
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;

  std::vector<std::string> Lines() const
  {
    std::lock_guard lock(Lock_);
    return Lines_;
  }
  void Clear()
  {
    std::lock_guard lock(Lock_);
    Lines_.clear();
  }

 private:
  mutable std::mutex Lock_;
  std::vector<std::string> Lines_;
};

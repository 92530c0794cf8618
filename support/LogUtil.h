#pragma once
#include <functional>
#include <string_view>

// Every step of interest passes one line here; the line is discarded.
// Safe on any thread; never fails.
void Log(std::string_view Line) noexcept;

// Tests only: receive every line passed to Log; an empty function restores discarding.
void SetLogSinkForTests(std::function<void(std::string_view)> Sink);

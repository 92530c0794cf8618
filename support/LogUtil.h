#pragma once
#include <functional>
#include <string_view>

// Every step of interest passes one line here; the line is discarded.
// Safe on any thread; never fails.
void Log(std::string_view Line) noexcept;

// Tests only: Sink receives every line passed to Log; nullptr removes it. Thread safe.
void SetLogSinkForTests(std::function<void(std::string_view)> Sink);

#pragma once
#include <string_view>

// Every step of interest passes one line here; the line is discarded.
// Safe on any thread; never fails.
void Log(std::string_view Line) noexcept;
